#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;
class QSocketNotifier;

namespace glimra {

// The compositor's clipboard set the way a clipboard manager sets it, through the wlr
// data-control protocol: no key press or click in a window of ours is needed, so a capture
// started from the command line or a desktop shortcut can fill the clipboard too. A connection
// of its own to the compositor, beside Qt's; it serves paste requests on the Qt event loop for
// as long as the selection stays ours. Main thread.
class WaylandDataControl : public QObject
{
    Q_OBJECT

public:
    struct Representation
    {
        QByteArray mimeType;
        QByteArray data;
    };

    // None without a Wayland display, or when the compositor offers no data-control (GNOME).
    static std::unique_ptr<WaylandDataControl> connectToCompositor();
    ~WaylandDataControl() override;

    // Replaces the clipboard with one item in these representations; true once the compositor
    // has taken it (a round trip later), false when it did not or the connection is lost.
    bool setSelection(const QList<Representation> &representations);

private:
    WaylandDataControl() = default;
    bool connectDisplay();
    void readEvents();
    void send(zwlr_data_control_source_v1 *source, const char *mimeType, int fd);
    void cancelled(zwlr_data_control_source_v1 *source);
    void offered(zwlr_data_control_offer_v1 *offer);
    void selectionChanged(zwlr_data_control_offer_v1 *offer);
    void deviceFinished();

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    zwlr_data_control_source_v1 *m_source = nullptr;
    QList<Representation> m_representations;
    QList<zwlr_data_control_offer_v1 *> m_offers;
    QSocketNotifier *m_notifier = nullptr;

    friend struct DataControlCallbacks;
};

} // namespace glimra
