/*
 * Rasterises into a client-side buffer of premultiplied ARGB pixels, one uint32_t per pixel in
 * row-major order. reset sizes the buffer and clears it to zero, which is transparent. fill and
 * fillRounded clip their rectangle to the canvas and send each pixel through blend, which
 * composites source-over weighted by a coverage value.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>

namespace screencapture {

void Canvas::reset(int width, int height)
{
    m_width = width;
    m_height = height;
    m_pixels.assign(size_t(width) * size_t(height), 0);
}

void Canvas::blend(int x, int y, uint32_t colour, uint32_t coverage)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || coverage == 0)
        return;
    uint32_t &pixel = m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
    const auto channel = [](uint32_t value, int shift) { return (value >> shift) & 0xffu; };
    // Alpha is scaled by coverage like the other channels: alpha 235 at coverage 128 gives
    // 235*128/255 = 117, so the old pixel keeps (255-117)/255 of each channel, alpha included.
    const uint32_t sourceAlpha = channel(colour, 24) * coverage / 255;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t source = channel(colour, shift) * coverage / 255;
        const uint32_t blended = source + channel(pixel, shift) * (255 - sourceAlpha) / 255;
        result |= std::min(blended, 255u) << shift;
    }
    pixel = result;
}

void Canvas::fill(const Rect &rect, uint32_t colour)
{
    const Rect area = rect.intersected({0, 0, m_width, m_height});
    for (int y = area.y; y < area.bottom(); ++y)
        for (int x = area.x; x < area.right(); ++x)
            blend(x, y, colour);
}

void Canvas::fillRounded(const Rect &rect, int radius, uint32_t colour)
{
    radius = std::min({radius, rect.width / 2, rect.height / 2});
    const Rect area = rect.intersected({0, 0, m_width, m_height});
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) {
            // Distance from the nearest corner's centre, for pixels in a corner square.
            const double cx = x < rect.x + radius ? rect.x + radius - (x + 0.5)
                              : x >= rect.right() - radius ? (x + 0.5) - (rect.right() - radius) : 0;
            const double cy = y < rect.y + radius ? rect.y + radius - (y + 0.5)
                              : y >= rect.bottom() - radius ? (y + 0.5) - (rect.bottom() - radius) : 0;
            // Only a pixel inside a corner square has both distances positive. Distances run from
            // pixel centres to the unclipped rect, so a clipped fill keeps its true corners.
            if (cx > 0 && cy > 0) {
                const double outside = std::hypot(cx, cy) - radius;
                // Coverage fades over one pixel across the arc: with radius 5, a pixel centre
                // exactly 5 from the corner centre gets 0.5 × 255 = 127.
                blend(x, y, colour, uint32_t(std::clamp(0.5 - outside, 0.0, 1.0) * 255));
            } else {
                blend(x, y, colour);
            }
        }
    }
}

} // namespace screencapture
