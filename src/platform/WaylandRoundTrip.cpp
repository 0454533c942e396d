#include "platform/WaylandRoundTrip.h"

#include <QGuiApplication>
#include <QPointer>

#include <wayland-client.h>

#include <thread>

#include <dlfcn.h>

namespace glimra {

namespace {

// Qt's own connection to the compositor. Qt 6.4 has no public way to it: its Wayland plugin's
// native interface hands it out by name (as later Qt versions do publicly).
wl_display *qtDisplay()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    void *library = dlopen("libQt6WaylandClient.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    using NativeResource = void *(*)(void *self, const QByteArray &resource);
    const auto resource = reinterpret_cast<NativeResource>(dlsym(
        library, "_ZN15QtWaylandClient23QWaylandNativeInterface28nativeResourceForIntegrationERK10QByteArray"));
    void *native = QGuiApplication::platformNativeInterface();
    wl_display *display = resource && native ? static_cast<wl_display *>(resource(native, QByteArrayLiteral("wl_display")))
                                             : nullptr;
    dlclose(library);
    return display;
}

} // namespace

std::unique_ptr<WaylandRoundTrip> WaylandRoundTrip::start()
{
    wl_display *display = qtDisplay();
    if (!display)
        return nullptr;
    std::unique_ptr<WaylandRoundTrip> roundTrip(new WaylandRoundTrip);
    // The answer comes to a queue of this thread's own, beside Qt's, in the order of the requests
    // on the connection. A compositor that never answers keeps the thread, not the program.
    std::thread([display, self = QPointer<WaylandRoundTrip>(roundTrip.get())]() mutable {
        wl_event_queue *queue = wl_display_create_queue(display);
        const bool answered = wl_display_roundtrip_queue(display, queue) >= 0;
        wl_event_queue_destroy(queue);
        QMetaObject::invokeMethod(
            qApp, [self = std::move(self), answered] {
                if (self)
                    self->finish(answered);
            },
            Qt::QueuedConnection);
    }).detach();
    return roundTrip;
}

WaylandRoundTrip::~WaylandRoundTrip() = default;

void WaylandRoundTrip::giveUp()
{
    finish(false);
}

void WaylandRoundTrip::finish(bool confirmed)
{
    if (m_finished)
        return;
    m_finished = true;
    m_confirmed = confirmed;
    emit finished();
}

} // namespace glimra
