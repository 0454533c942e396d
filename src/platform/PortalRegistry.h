#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>

namespace glimra {

// The host portal's Registry (org.freedesktop.host.portal.Registry, xdg-desktop-portal 1.19.4 and
// later): how a program outside a sandbox tells the portal its app ID. The portal fixes a
// connection's app ID at its first portal call, so Register must come before any other; older
// portals lack it and take the ID from the systemd scope instead. Main thread.
namespace PortalRegistry {

inline const QString interfaceName = QStringLiteral("org.freedesktop.host.portal.Registry");
inline const QString glimraAppId = QStringLiteral("com.glimra.app");

enum class Outcome {
    registered,
    // No portal, or a portal without the Registry: nothing was called.
    notOffered,
    // The portal refused the ID (it had one for this connection already, say).
    refused,
};

// Registers appId once for each portal instance on this connection (a portal that restarts
// knows nothing of the last one); the callers before the answer all wait for the same one.
QCoro::Task<Outcome> registerOnce(QDBusConnection bus, QString appId);

} // namespace PortalRegistry

} // namespace glimra
