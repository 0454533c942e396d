#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Geometry.h"

namespace screencapture {

// A region as given to -R: x, y, width and height in desktop coordinates.
struct RegionRequest
{
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// Parses "x,y,width,height": whole numbers without blanks, each within 32 bits, the width and
// height at least 1. Nullopt with a reason otherwise.
std::optional<RegionRequest> parseRegion(std::string_view text, std::string &error);

// The region in device pixels (desktop coordinates times scale), cut to the screen. Nullopt with a
// reason when nothing of it lies on the screen.
std::optional<Rect> regionOnScreen(const RegionRequest &region, double scale, const Rect &screen, std::string &error);

} // namespace screencapture
