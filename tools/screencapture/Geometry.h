#pragma once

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
    Rect intersected(const Rect &other) const;
};

} // namespace screencapture
