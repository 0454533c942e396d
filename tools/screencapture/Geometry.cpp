/*
 * Computes the overlap of two rectangles; when they are disjoint, the width or height is clamped
 * to zero, giving an empty Rect.
 */
#include "Geometry.h"

#include <algorithm>

namespace screencapture {

Rect Rect::intersected(const Rect &other) const
{
    const int left = std::max(x, other.x);
    const int top = std::max(y, other.y);
    const int r = std::min(right(), other.right());
    const int b = std::min(bottom(), other.bottom());
    return {left, top, std::max(0, r - left), std::max(0, b - top)};
}

} // namespace screencapture
