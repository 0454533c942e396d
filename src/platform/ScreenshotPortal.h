#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDBusConnection>
#include <QPointer>
#include <QString>

namespace glimra {

class PortalRequest;

// The desktop portal's screenshot interface (org.freedesktop.portal.Screenshot), the one way an
// ordinary client may read the screen of a Wayland desktop.
class ScreenshotPortal
{
public:
    struct Answer
    {
        enum class Outcome { saved, cancelled, refused, failed };
        Outcome outcome = Outcome::failed;
        QByteArray png;  // saved: the image; the portal's file is gone
        QString detail;  // refused, failed: what the portal or the bus said
    };

    explicit ScreenshotPortal(QDBusConnection bus = QDBusConnection::sessionBus());
    ~ScreenshotPortal();

    // One screenshot of every output; interactive lets the desktop ask the user what to take.
    // The portal may show a dialog of its own either way (a first request asks for permission).
    QCoro::Task<Answer> screenshot(bool interactive);
    // Ends the request under way, if any; its answer is cancelled.
    void cancel();
    // Whether a portal with the screenshot interface answers on the bus.
    QCoro::Task<bool> isAvailable();

    // Whether the desktop's interactive screenshot dialog lets the user pick one window (GNOME's and
    // KDE's do; wlroots desktops' portal only drags out an area). XDG_CURRENT_DESKTOP's value.
    static bool interactivePicksWindows(const QString &currentDesktops);

    // The portal writes its file where its backend likes, possibly a fixed name in /tmp that any
    // user can read or plant: take the bytes only from a regular file of this user, then remove it.
    static Answer takeFile(const QString &path);

private:
    QDBusConnection m_bus;
    QPointer<PortalRequest> m_pending;
};

} // namespace glimra
