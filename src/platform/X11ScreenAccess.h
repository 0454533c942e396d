#pragma once

namespace glimra {

// Whether this process may read the screen: the X server hands out a pixel of the root window.
// False without a reachable X display (a pure Wayland session).
bool x11ScreenReadable();

} // namespace glimra
