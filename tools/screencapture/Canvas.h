#pragma once

#include <cstdint>
#include <vector>

#include "Geometry.h"

namespace screencapture {

// Premultiplied ARGB, as X Render composites it.
constexpr uint32_t argb(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue)
{
    const auto scaled = [alpha](uint8_t value) { return uint32_t(value * alpha / 255); };
    return uint32_t(alpha) << 24 | scaled(red) << 16 | scaled(green) << 8 | scaled(blue);
}

// A small picture drawn on the client (labels, the magnifier) and handed to the server whole.
class Canvas
{
public:
    void reset(int width, int height); // transparent

    int width() const { return m_width; }
    int height() const { return m_height; }
    const uint32_t *data() const { return m_pixels.data(); }

    // Source-over with the given coverage (0..255); outside the canvas does nothing.
    void blend(int x, int y, uint32_t colour, uint32_t coverage = 255);
    void fill(const Rect &rect, uint32_t colour);
    // Antialiased corners.
    void fillRounded(const Rect &rect, int radius, uint32_t colour);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels;
};

} // namespace screencapture
