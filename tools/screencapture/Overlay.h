#pragma once

#include <optional>
#include <string>

#include "X11Screen.h"

namespace screencapture {

enum class PickMode { area, window };

struct PickResult
{
    bool cancelled = false;
    bool failed = false;
    std::string error;
    Rect rect;
};

// Freezes the screen, shows it full-screen and lets the user choose an area or a window; the
// screen's pixels are then the screen's last grab.
PickResult pick(X11Screen &screen, PickMode mode);

} // namespace screencapture
