#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace screencapture {

// Device pixels on the X screen; x, y is the top-left pixel.
struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; } // one past the last column
    int bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < right() && py < bottom(); }
    Rect intersected(const Rect &other) const;
    Rect united(const Rect &other) const; // bounding box; an empty side is ignored
    Rect adjusted(int left, int top, int right, int bottom) const;
    bool operator==(const Rect &) const = default;
};

// One monitor of the X screen, with the scale the desktop's toolkits draw at there.
struct Monitor
{
    std::string name;
    Rect geometry;
    double scale = 1.0;
};

// Beyond any real display: a larger scale setting is ignored rather than trusted.
constexpr double kMaxScaleSetting = 16.0;

// A monitor's factor from a per-monitor setting as desktops hand it to Qt programs
// (QT_SCREEN_SCALE_FACTORS): "name=factor;..." by monitor name, or "factor;..." by position.
// 1 when the setting says nothing usable about the monitor.
double monitorScaleSetting(std::string_view setting, std::string_view name, size_t index);

// The monitor that holds the point, else the nearest one; the list must not be empty.
const Monitor &monitorAt(const std::vector<Monitor> &monitors, int x, int y);

// The monitor that shows most of the rectangle (the nearest one when none shows any of it).
const Monitor &monitorOf(const std::vector<Monitor> &monitors, const Rect &rect);

// Where a label of the given size goes beside a selection: below it, else above it, else inside
// its top edge; always wholly on the monitor that shows most of the selection.
Rect labelPlacement(const std::vector<Monitor> &monitors, const Rect &selection, int width, int height, int gap);

// Where a magnifier of the given size goes near the pointer: below right of it, flipped to the other
// side where the monitor ends; always wholly on the pointer's monitor and never over the pointer.
Rect magnifierPlacement(const std::vector<Monitor> &monitors, int pointerX, int pointerY, int width, int height,
                        int gap);

// The same area as the rectangles, as rectangles that do not overlap (what X clip lists require).
std::vector<Rect> disjointUnion(const std::vector<Rect> &rects);

// The parts of a that lie outside b (at most four rectangles).
std::vector<Rect> subtracted(const Rect &a, const Rect &b);

} // namespace screencapture
