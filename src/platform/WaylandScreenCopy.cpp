/*
 * Copies the next frame of every Wayland output through wlr-screencopy on a connection of its own,
 * then joins the frames into one desktop picture. A Session owns that connection and every object
 * bound on it. The registry and output listeners fill one Output entry per wl_output with its
 * place, size, transform and scale, and the frame listeners record the buffer the compositor wants
 * and whether the copy is ready or failed. copyScreenNow asks for every frame at once, waits until
 * each is described, gives each a shared-memory buffer, asks for the copies and waits again, all
 * under one deadline. The public methods run that blocking work on a worker thread and remember in
 * m_offered whether the protocol exists.
 */
#include "platform/WaylandScreenCopy.h"

#include <QCoroFuture>
#include <QFuture>
#include <QList>
#include <QPainter>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <optional>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace glimra {

namespace {

using Clock = std::chrono::steady_clock;

// A compositor that shows no frame (outputs switched off) must not keep a capture for ever.
constexpr std::chrono::seconds kFrameTimeout{5};

// One output and its single capture. Its address is the user data of its output, xdg-output and
// frame listeners, so it must never move: Session keeps outputs in a std::list, whose emplace_back
// leaves earlier elements in place.
struct Output
{
    wl_output *output = nullptr;
    zxdg_output_v1 *xdgOutput = nullptr;
    // Set by the wl_output geometry event and again by xdg-output; the xdg-output object is
    // created later, so when both arrive its logical position is the one kept.
    QPoint position;            // on the desktop, in desktop units
    QSize logicalSize;          // on the desktop; empty without xdg-output
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t scale = 1;

    // width, height, stride and format come from the first shared-memory buffer the compositor
    // offers for this frame.
    zwlr_screencopy_frame_v1 *frame = nullptr;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    bool shmOffered = false;
    bool described = false;     // every buffer type told (buffer_done, or buffer before version 3)
    bool copying = false;
    bool ready = false;
    bool failed = false;
    bool yInverted = false;
    wl_buffer *buffer = nullptr;
    // MAP_FAILED means not mapped, so the Session destructor knows whether to munmap.
    void *data = MAP_FAILED;
    size_t size = 0;
};

// Owner of the connection and of everything bound on it, so any early return from copyScreenNow
// releases all of it.
struct Session
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_shm *shm = nullptr;
    zwlr_screencopy_manager_v1 *manager = nullptr;
    uint32_t managerVersion = 0;
    zxdg_output_manager_v1 *xdgOutputs = nullptr;
    std::list<Output> outputs;

    // Children go before their parents: buffers and mappings, then frames and outputs, then the
    // globals, and the display is disconnected last.
    ~Session()
    {
        for (Output &output : outputs) {
            if (output.buffer)
                wl_buffer_destroy(output.buffer);
            if (output.data != MAP_FAILED)
                munmap(output.data, output.size);
            if (output.frame)
                zwlr_screencopy_frame_v1_destroy(output.frame);
            if (output.xdgOutput)
                zxdg_output_v1_destroy(output.xdgOutput);
            if (output.output)
                wl_output_destroy(output.output);
        }
        if (xdgOutputs)
            zxdg_output_manager_v1_destroy(xdgOutputs);
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }
};

Output &outputOf(void *data)
{
    return *static_cast<Output *>(data);
}

void outputGeometry(void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char *,
                    const char *, int32_t transform)
{
    outputOf(data).position = QPoint(x, y);
    outputOf(data).transform = transform;
}
void outputMode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {}
void outputDone(void *, wl_output *) {}
// Never below 1, because copyScreenNow divides the frame's pixel size by it.
void outputScale(void *data, wl_output *, int32_t factor)
{
    outputOf(data).scale = std::max(1, factor);
}
void outputText(void *, wl_output *, const char *) {}
// Bound at version 2: the name and description (version 4) never come.
constexpr wl_output_listener outputListener{outputGeometry, outputMode, outputDone, outputScale, outputText, outputText};

void xdgPosition(void *data, zxdg_output_v1 *, int32_t x, int32_t y)
{
    outputOf(data).position = QPoint(x, y);
}
void xdgSize(void *data, zxdg_output_v1 *, int32_t width, int32_t height)
{
    outputOf(data).logicalSize = QSize(width, height);
}
void xdgDone(void *, zxdg_output_v1 *) {}
void xdgName(void *, zxdg_output_v1 *, const char *) {}
void xdgDescription(void *, zxdg_output_v1 *, const char *) {}
constexpr zxdg_output_v1_listener xdgOutputListener{xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

// Before version 3 the first of these events also ends the description (see allDescribed).
void frameBuffer(void *data, zwlr_screencopy_frame_v1 *, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t stride)
{
    Output &output = outputOf(data);
    // The first shared-memory format offered is the compositor's own: copied without conversion.
    if (output.shmOffered)
        return;
    output.shmOffered = true;
    output.format = format;
    output.width = width;
    output.height = height;
    output.stride = stride;
}
void frameFlags(void *data, zwlr_screencopy_frame_v1 *, uint32_t flags)
{
    outputOf(data).yInverted = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}
void frameReady(void *data, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t)
{
    outputOf(data).ready = true;
}
void frameFailed(void *data, zwlr_screencopy_frame_v1 *)
{
    outputOf(data).failed = true;
}
void frameDamage(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t, uint32_t) {}
void frameDmabuf(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) {}
void frameBufferDone(void *data, zwlr_screencopy_frame_v1 *)
{
    outputOf(data).described = true;
}
constexpr zwlr_screencopy_frame_v1_listener frameListener{frameBuffer, frameFlags,  frameReady,     frameFailed,
                                                          frameDamage, frameDmabuf, frameBufferDone};

// Binds only the first shm, screen-copy manager and xdg-output manager announced, but every
// wl_output. Versions are capped at what the listeners here handle: screen copy 3, xdg-output 2,
// wl_output 2, shm 1.
void registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    Session &session = *static_cast<Session *>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && !session.shm) {
        session.shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && !session.manager) {
        // Kept because it decides whether buffer_done will mark the end of a frame's description.
        session.managerVersion = std::min(version, 3u);
        session.manager = static_cast<zwlr_screencopy_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, session.managerVersion));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !session.xdgOutputs) {
        session.xdgOutputs = static_cast<zxdg_output_manager_v1 *>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        Output &output = session.outputs.emplace_back();
        output.output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(output.output, &outputListener, &output);
    }
}
// A removed global is not tracked; an output already listed stays in the capture.
void registryGlobalRemove(void *, wl_registry *, uint32_t) {}
constexpr wl_registry_listener registryListener{registryGlobal, registryGlobalRemove};

// Handles events until the condition holds; false when the connection fails or the time is up.
template<typename Condition>
bool dispatchUntil(wl_display *display, Condition done, Clock::time_point deadline)
{
    // If prepare_read fails, events are already queued, so they are dispatched before the socket
    // is read. A flush returning EAGAIN only means the socket is full, so the loop still waits.
    // Every exit after a successful prepare cancels the read so that libwayland stays consistent.
    // A signal (EINTR) retries with the remaining time. For example, with 300 ms left, poll waits
    // at most 300 ms; once nothing is left, polled is 0 and the loop gives up.
    while (!done()) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{wl_display_get_fd(display), POLLIN, 0};
        const int polled = left.count() > 0 ? poll(&ready, 1, int(left.count())) : 0;
        if (polled <= 0) {
            wl_display_cancel_read(display);
            if (polled < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

// The two format families differ only in the order of red and blue in memory. Formats outside this
// list are not read.
std::optional<QImage::Format> imageFormat(uint32_t format)
{
    // Screens are opaque: an alpha channel, where one is offered, carries nothing.
    switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
        return QImage::Format_RGB32;
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
        return QImage::Format_RGBX8888;
    default:
        return std::nullopt;
    }
}

// The buffer as the output shows it: the compositor copies the output's pixels as they are laid
// out for the display device, before its rotation or flip.
QImage shown(const Output &output, QImage pixels)
{
    if (output.yInverted)
        pixels.mirror(false, true);
    // The compositor flips the output's content (for the flipped transforms), then turns it
    // counter-clockwise: undone in the opposite order.
    const int32_t quarterTurns = output.transform % WL_OUTPUT_TRANSFORM_FLIPPED;
    if (quarterTurns != 0)
        pixels = pixels.transformed(QTransform().rotate(90.0 * quarterTurns));
    if (output.transform >= WL_OUTPUT_TRANSFORM_FLIPPED)
        pixels.mirror(true, false);
    return pixels;
}

WaylandScreenCopy::Picture failed(const QString &detail)
{
    WaylandScreenCopy::Picture picture;
    picture.outcome = WaylandScreenCopy::Picture::Outcome::failed;
    picture.detail = detail;
    return picture;
}

// Connected, with what the compositor offers; false when it offers no screen copy.
bool connectSession(Session &session)
{
    // A null name connects to the display named in the environment. Without one there is no
    // connection, and the caller reports notOffered.
    session.display = wl_display_connect(nullptr);
    if (!session.display)
        return false;
    session.registry = wl_display_get_registry(session.display);
    wl_registry_add_listener(session.registry, &registryListener, &session);
    // After one round trip every global has been announced and bound. The outputs' own description
    // events may still be pending; dispatchUntil in copyScreenNow handles them.
    return wl_display_roundtrip(session.display) >= 0 && session.manager && session.shm;
}

// Blocking from start to finish, so it runs only on a worker thread. Any failure returns at once,
// and the Session destructor releases everything made so far.
WaylandScreenCopy::Picture copyScreenNow()
{
    WaylandScreenCopy::Picture notOffered;
    notOffered.outcome = WaylandScreenCopy::Picture::Outcome::notOffered;
    Session session;
    if (!connectSession(session))
        return notOffered;
    if (session.outputs.empty())
        return failed(QStringLiteral("The compositor has no output to capture"));

    // Each output's place, then the next frame of each, all at once.
    for (Output &output : session.outputs) {
        if (session.xdgOutputs) {
            output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(session.xdgOutputs, output.output);
            zxdg_output_v1_add_listener(output.xdgOutput, &xdgOutputListener, &output);
        }
        // An overlay_cursor of 0 leaves the pointer out of the picture.
        output.frame = zwlr_screencopy_manager_v1_capture_output(session.manager, 0, output.output);
        zwlr_screencopy_frame_v1_add_listener(output.frame, &frameListener, &output);
    }
    // One deadline covers both waits: five seconds in all, not five for each.
    const Clock::time_point deadline = Clock::now() + kFrameTimeout;
    const bool bufferDoneEvent = session.managerVersion >= 3;
    const auto allDescribed = [&] {
        return std::all_of(session.outputs.begin(), session.outputs.end(), [&](const Output &output) {
            // An output whose frame failed counts as done, so one failure cannot hold up the wait
            // for the rest; it is reported just below.
            return output.failed || (bufferDoneEvent ? output.described : output.shmOffered);
        });
    };
    if (!dispatchUntil(session.display, allDescribed, deadline))
        return failed(QStringLiteral("The compositor did not describe the screen's frame"));

    for (Output &output : session.outputs) {
        if (output.failed)
            return failed(QStringLiteral("The compositor could not copy the screen"));
        if (!output.shmOffered || !imageFormat(output.format))
            return failed(QStringLiteral("The compositor offers no pixel format this program reads"));
        // For example, 1920 pixels at 4 bytes each with no padding give a stride of 7680, and with
        // 1080 rows that is 8,294,400 bytes.
        output.size = size_t(output.stride) * output.height;
        const int fd = memfd_create("glimra-screen", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(output.size)) != 0) {
            if (fd >= 0)
                close(fd);
            return failed(QStringLiteral("No memory for the screen's picture"));
        }
        output.data = mmap(nullptr, output.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        wl_shm_pool *pool = wl_shm_create_pool(session.shm, fd, int32_t(output.size));
        // The mapping and the pool each keep the memory alive, so the descriptor can be closed
        // here. Likewise the buffer outlives the pool destroyed just below.
        close(fd);
        if (output.data == MAP_FAILED) {
            wl_shm_pool_destroy(pool);
            return failed(QStringLiteral("No memory for the screen's picture"));
        }
        output.buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(output.width), int32_t(output.height),
                                                  int32_t(output.stride), output.format);
        wl_shm_pool_destroy(pool);
        zwlr_screencopy_frame_v1_copy(output.frame, output.buffer);
    }
    const auto allCopied = [&] {
        return std::all_of(session.outputs.begin(), session.outputs.end(),
                           [](const Output &output) { return output.ready || output.failed; });
    };
    if (!dispatchUntil(session.display, allCopied, deadline))
        return failed(QStringLiteral("The compositor did not copy the screen in time"));

    // One picture of the desktop, at the finest scale of its outputs.
    QList<std::pair<QRect, QImage>> parts;
    QList<WaylandScreenCopy::Picture::Output> outputs;
    QRect desktop;
    int scale = 1;
    for (const Output &output : session.outputs) {
        if (output.failed)
            return failed(QStringLiteral("The compositor could not copy the screen"));
        // This QImage only borrows the mapped memory, which the Session destructor unmaps, so the
        // pixels are copied before use.
        const QImage pixels(static_cast<const uchar *>(output.data), int(output.width), int(output.height),
                            qsizetype(output.stride), *imageFormat(output.format));
        QImage image = shown(output, pixels.copy());
        // Without an xdg-output size, the logical size comes from the pixels (already turned by
        // shown) divided by the scale. For example, 3840x2160 at scale 2 gives 1920x1080.
        const QSize logical = output.logicalSize.isValid() && !output.logicalSize.isEmpty()
                                  ? output.logicalSize
                                  : image.size() / output.scale;
        parts.append({QRect(output.position, logical), std::move(image)});
        // Frames read as RGBX8888 are converted too, so every output image is RGB32.
        outputs.append({parts.constLast().first, parts.constLast().second.convertToFormat(QImage::Format_RGB32)});
        desktop |= QRect(output.position, logical);
        scale = std::max(scale, output.scale);
    }
    WaylandScreenCopy::Picture picture;
    picture.outcome = WaylandScreenCopy::Picture::Outcome::copied;
    picture.outputs = outputs;
    // A single output is returned at its own pixel size, with no drawing.
    if (parts.size() == 1) {
        picture.image = parts.constFirst().second.convertToFormat(QImage::Format_RGB32);
        return picture;
    }
    // The canvas is the union of all output rectangles at the largest scale, and gaps between
    // outputs stay black. For example, a scale-1 output at (0,0) and a scale-2 output at (1920,0),
    // each 1920x1080 logical, make a 3840x1080 desktop drawn at 7680x2160. The first output's
    // 1920x1080 frame is smooth-scaled into 3840x2160, and the second lands at x = 1920 * 2 =
    // 3840.
    picture.image = QImage(desktop.size() * scale, QImage::Format_RGB32);
    picture.image.fill(Qt::black);
    QPainter painter(&picture.image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const auto &[place, image] : std::as_const(parts)) {
        const QRect target((place.topLeft() - desktop.topLeft()) * scale, place.size() * scale);
        painter.drawImage(target, image);
    }
    return picture;
}

} // namespace

QCoro::Task<bool> WaylandScreenCopy::isOffered()
{
    // Only the first call opens a connection, which is closed as soon as the question is answered.
    // Later calls return the cached answer.
    if (!m_offered) {
        auto ask = [] {
            Session session;
            return connectSession(session);
        };
        // Off the GUI thread: the compositor may take its time. Named lambdas: GCC 12 destroys one
        // written inside the awaited expression twice.
        QFuture<bool> asked = QtConcurrent::run(std::move(ask));
        m_offered = co_await asked;
    }
    co_return *m_offered;
}

QCoro::Task<WaylandScreenCopy::Picture> WaylandScreenCopy::copyScreen()
{
    auto copy = [] { return copyScreenNow(); };
    QFuture<Picture> copied = QtConcurrent::run(std::move(copy));
    Picture picture = co_await copied;
    // A capture also answers the question: notOffered and copied update the cache, while failed
    // leaves it as it was.
    if (picture.outcome == Picture::Outcome::notOffered)
        m_offered = false;
    else if (picture.outcome == Picture::Outcome::copied)
        m_offered = true;
    co_return picture;
}

} // namespace glimra
