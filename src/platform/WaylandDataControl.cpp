/*
 * Takes ownership of the Wayland clipboard selection through the wlr data-control protocol,
 * without needing a window. connectDisplay binds a seat and the data-control manager. setSelection
 * then offers each representation's MIME type through a new source. Paste requests arrive as send
 * events carrying a pipe, and a self-deleting PipeWriter fills each pipe asynchronously. Events
 * are read when a QSocketNotifier sees the display's socket become readable. Offers from other
 * clients are kept only so they can be destroyed.
 */
#include "platform/WaylandDataControl.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace glimra {

namespace {

// Writes one representation into a paste request's pipe without blocking the event loop; a
// reader that goes away ends it.
class PipeWriter : public QObject
{
public:
    // Takes ownership of the pipe and closes it in the destructor. O_NONBLOCK makes a full pipe
    // return EAGAIN instead of stalling the event loop.
    PipeWriter(int fd, QByteArray data) : m_fd(fd), m_data(std::move(data)), m_notifier(fd, QSocketNotifier::Write)
    {
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        connect(&m_notifier, &QSocketNotifier::activated, this, &PipeWriter::writeSome);
    }
    ~PipeWriter() override { ::close(m_fd); }

private:
    void writeSome()
    {
        constexpr qsizetype kPiece = 64 * 1024;
        // Writes 64 KiB pieces until the data is done or the pipe is full. When it is full, the
        // notifier calls again once the pipe has room.
        while (m_offset < m_data.size()) {
            const ssize_t written = ::write(m_fd, m_data.constData() + m_offset,
                                            size_t(std::min(kPiece, m_data.size() - m_offset)));
            if (written > 0) {
                m_offset += written;
                continue;
            }
            if (written < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // A write of zero or an error such as EPIPE ends the transfer. EPIPE arrives as an
            // error because SIGPIPE is ignored.
            break; // the reader closed its end
        }
        // The notifier is disabled first so it cannot fire again before the deferred deletion
        // runs.
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QByteArray m_data;
    qsizetype m_offset = 0;
    QSocketNotifier m_notifier;
};

} // namespace

struct DataControlCallbacks
{
    // The data pointer is the WaylandDataControl registered with each listener.
    static WaylandDataControl *self(void *data) { return static_cast<WaylandDataControl *>(data); }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        WaylandDataControl *d = self(data);
        // Only the first seat and the first manager announced are bound, both at version 1.
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !d->m_seat)
            d->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !d->m_manager)
            d->m_manager = static_cast<zwlr_data_control_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}

    static void dataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
    {
        self(data)->offered(offer);
    }
    static void selection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
    {
        self(data)->selectionChanged(offer);
    }
    static void finished(void *data, zwlr_data_control_device_v1 *) { self(data)->deviceFinished(); }
    static void primarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *) {}

    static void send(void *data, zwlr_data_control_source_v1 *source, const char *mimeType, int32_t fd)
    {
        self(data)->send(source, mimeType, fd);
    }
    static void cancelled(void *data, zwlr_data_control_source_v1 *source) { self(data)->cancelled(source); }

    // The initialisers follow the protocol's event order, since the listeners are plain structs of
    // function pointers.
    static constexpr wl_registry_listener registryListener{global, globalRemove};
    static constexpr zwlr_data_control_device_v1_listener deviceListener{dataOffer, selection, finished,
                                                                         primarySelection};
    static constexpr zwlr_data_control_source_v1_listener sourceListener{send, cancelled};
};

std::unique_ptr<WaylandDataControl> WaylandDataControl::connectToCompositor()
{
    std::unique_ptr<WaylandDataControl> control(new WaylandDataControl);
    // Fails without a compositor, or when it lacks a seat or data-control support. The half-built
    // object is destroyed, and the destructor checks each handle.
    if (!control->connectDisplay())
        return nullptr;
    return control;
}

bool WaylandDataControl::connectDisplay()
{
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return false;
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &DataControlCallbacks::registryListener, this);
    // The round trip makes sure the registry's globals have been announced before the seat and
    // manager are checked.
    if (wl_display_roundtrip(m_display) < 0 || !m_seat || !m_manager)
        return false;
    // A paste request whose reader quits early must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WaylandDataControl::readEvents);
    return true;
}

WaylandDataControl::~WaylandDataControl()
{
    // Offers already read from the socket exist as objects only once their events are handled.
    if (m_display && wl_display_get_error(m_display) == 0)
        wl_display_dispatch_pending(m_display);
    // Children are destroyed before the manager, seat and registry. The flush sends the destroy
    // requests before the connection closes.
    for (zwlr_data_control_offer_v1 *offer : std::as_const(m_offers))
        zwlr_data_control_offer_v1_destroy(offer);
    if (m_source)
        zwlr_data_control_source_v1_destroy(m_source);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager)
        zwlr_data_control_manager_v1_destroy(m_manager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
}

void WaylandDataControl::readEvents()
{
    // Reads only what is there: a wake-up whose events a round trip already took must not block.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
    pollfd ready{wl_display_get_fd(m_display), POLLIN, 0};
    // A zero timeout only checks for readiness. Without data, the prepared read is cancelled, as
    // the library requires.
    if (poll(&ready, 1, 0) > 0)
        wl_display_read_events(m_display);
    else
        wl_display_cancel_read(m_display);
    // A lost connection stays lost; setSelection reports it.
    if (wl_display_dispatch_pending(m_display) < 0)
        m_notifier->setEnabled(false);
}

bool WaylandDataControl::setSelection(const QList<Representation> &representations)
{
    // Returns false at once once the connection has failed.
    if (wl_display_get_error(m_display) != 0)
        return false;
    // The device is created on the first call and reused until the compositor finishes it.
    if (!m_device) {
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        zwlr_data_control_device_v1_add_listener(m_device, &DataControlCallbacks::deviceListener, this);
    }
    zwlr_data_control_source_v1 *source = zwlr_data_control_manager_v1_create_data_source(m_manager);
    zwlr_data_control_source_v1_add_listener(source, &DataControlCallbacks::sourceListener, this);
    for (const Representation &representation : representations)
        zwlr_data_control_source_v1_offer(source, representation.mimeType.constData());
    zwlr_data_control_device_v1_set_selection(m_device, source);
    // The source the compositor had before is told "cancelled" and goes then.
    m_source = source;
    m_representations = representations;
    if (wl_display_roundtrip(m_display) < 0)
        return false;
    // A round trip stops at its own answer: a paste request read with it would wait for the next
    // wake-up of the socket, which may never come.
    wl_display_dispatch_pending(m_display);
    // If the compositor already cancelled the new source during dispatch, for example because
    // another client took the selection, m_source is null and this returns false.
    return m_source == source;
}

void WaylandDataControl::send(zwlr_data_control_source_v1 *source, const char *mimeType, int fd)
{
    // Only the current source with a MIME type it offered gets data. Any other request has its
    // pipe closed, so the reader sees end of file.
    if (source == m_source) {
        for (const Representation &representation : std::as_const(m_representations)) {
            if (representation.mimeType == mimeType) {
                new PipeWriter(fd, representation.data);
                return;
            }
        }
    }
    ::close(fd);
}

void WaylandDataControl::cancelled(zwlr_data_control_source_v1 *source)
{
    // A stale source is destroyed without touching the current one or its data.
    if (source == m_source) {
        m_source = nullptr;
        m_representations.clear();
    }
    zwlr_data_control_source_v1_destroy(source);
}

void WaylandDataControl::offered(zwlr_data_control_offer_v1 *offer)
{
    m_offers.append(offer);
}

void WaylandDataControl::selectionChanged(zwlr_data_control_offer_v1 *offer)
{
    // Nothing here reads the clipboard: every offer but the current one can go.
    for (zwlr_data_control_offer_v1 *old : std::as_const(m_offers)) {
        if (old != offer)
            zwlr_data_control_offer_v1_destroy(old);
    }
    m_offers.clear();
    // The offer is null when the selection is cleared, and then nothing is kept.
    if (offer)
        m_offers.append(offer);
}

void WaylandDataControl::deviceFinished()
{
    // The device is rebuilt by the next setSelection.
    zwlr_data_control_device_v1_destroy(m_device);
    m_device = nullptr;
}

} // namespace glimra
