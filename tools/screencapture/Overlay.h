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

// Shows the frozen screen full-screen and lets the user drag an area or click a window.
PickResult pick(X11Screen &screen, PickMode mode);

} // namespace screencapture
