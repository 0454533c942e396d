#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace glimra {

// The kind of desktop session the program talks to; chosen once at start.
enum class DisplayServer { x11, wayland };

// GLIMRA_DISPLAY_SERVER ("x11" or "wayland") when set to one of those; otherwise Wayland when
// XDG_SESSION_TYPE says "wayland", or when it names no session type and WAYLAND_DISPLAY is set;
// otherwise X11.
DisplayServer detectDisplayServer(const QProcessEnvironment &environment);

// "x11" or "wayland".
QString displayServerName(DisplayServer server);

} // namespace glimra
