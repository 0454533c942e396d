#include "platform/DisplayServer.h"

namespace glimra {

DisplayServer detectDisplayServer(const QProcessEnvironment &environment)
{
    const QString chosen = environment.value(QStringLiteral("GLIMRA_DISPLAY_SERVER")).trimmed().toLower();
    if (chosen == u"x11")
        return DisplayServer::x11;
    if (chosen == u"wayland")
        return DisplayServer::wayland;

    const QString session = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
    if (session == u"wayland")
        return DisplayServer::wayland;
    if (session == u"x11")
        return DisplayServer::x11;
    // A login over a text console or SSH says "tty"; a desktop started by hand says nothing.
    return environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ? DisplayServer::x11
                                                                          : DisplayServer::wayland;
}

QString displayServerName(DisplayServer server)
{
    return server == DisplayServer::wayland ? QStringLiteral("wayland") : QStringLiteral("x11");
}

} // namespace glimra
