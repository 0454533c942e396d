/*
 * Keeps the area as an anchor pixel and a free corner pixel, both inside the bounds, and derives
 * the rectangle from them. A pointer drag is press, any number of move calls, then release. press
 * picks the kind of drag through partAt, move applies it, and release applies the last position
 * and ends the drag. start and nudge serve the keyboard, setting and moving the same two points.
 */
#include "Selection.h"

#include <algorithm>
#include <cstdlib>

namespace screencapture {

Rect Selection::rect() const
{
    if (!m_exists)
        return {};
    const int left = std::min(m_anchorX, m_cornerX);
    const int top = std::min(m_anchorY, m_cornerY);
    // Both corner pixels are included, hence the +1. Example: anchor 10,10 and corner 5,20 give
    // 5,10,6,11.
    return {left, top, std::abs(m_cornerX - m_anchorX) + 1, std::abs(m_cornerY - m_anchorY) + 1};
}

int Selection::clampX(int x) const
{
    // Clamping to the last column, right() - 1, keeps every stored point on a pixel inside the
    // bounds.
    return std::clamp(x, m_bounds.x, m_bounds.right() - 1);
}

int Selection::clampY(int y) const
{
    return std::clamp(y, m_bounds.y, m_bounds.bottom() - 1);
}

Selection::Part Selection::partAt(int x, int y, int margin) const
{
    if (!m_exists)
        return Part::none;
    const Rect r = rect();
    const auto near = [margin](int value, int edge) { return std::abs(value - edge) <= margin; };
    const bool withinX = x >= r.x - margin && x <= r.right() - 1 + margin;
    const bool withinY = y >= r.y - margin && y <= r.bottom() - 1 + margin;
    if (!withinX || !withinY)
        return Part::none;
    // On a selection narrower than two margins both sides are near, and the left side wins; the
    // top likewise wins over the bottom. Corners are checked before sides.
    const bool left = near(x, r.x), right = near(x, r.right() - 1) && !left;
    const bool top = near(y, r.y), bottom = near(y, r.bottom() - 1) && !top;
    if (top)
        return left ? Part::topLeft : right ? Part::topRight : Part::top;
    if (bottom)
        return left ? Part::bottomLeft : right ? Part::bottomRight : Part::bottom;
    if (left)
        return Part::left;
    if (right)
        return Part::right;
    return Part::inside;
}

void Selection::press(int x, int y, int margin)
{
    x = clampX(x);
    y = clampY(y);
    m_pressX = x;
    m_pressY = y;
    m_left = false;
    const Part part = partAt(x, y, margin);
    // Outside the grab margin a new area is begun, but the old one stays until move sees the
    // pointer leave this pixel.
    if (part == Part::none) {
        m_drag = Drag::create;
        return;
    }
    if (part == Part::inside) {
        m_drag = Drag::move;
        // A move shifts this snapshot by the pointer's travel from the press point.
        m_moveStart = rect();
        return;
    }
    // The held side or corner becomes the free corner; the opposite one stays put.
    const Rect r = rect();
    const bool grabsLeft = part == Part::left || part == Part::topLeft || part == Part::bottomLeft;
    const bool grabsTop = part == Part::top || part == Part::topLeft || part == Part::topRight;
    m_followX = part != Part::top && part != Part::bottom;
    m_followY = part != Part::left && part != Part::right;
    // Example: grabbing the left side of columns 10..19 puts the anchor at 19 and frees column 10.
    m_anchorX = grabsLeft ? r.right() - 1 : r.x;
    m_cornerX = grabsLeft ? r.x : r.right() - 1;
    m_anchorY = grabsTop ? r.bottom() - 1 : r.y;
    m_cornerY = grabsTop ? r.y : r.bottom() - 1;
    m_drag = Drag::resize;
}

void Selection::move(int x, int y)
{
    x = clampX(x);
    y = clampY(y);
    switch (m_drag) {
    case Drag::none:
        break;
    case Drag::create:
        // Once set, the flag stays set, so coming back to the pressed pixel gives a one-pixel area
        // rather than none.
        m_left = m_left || x != m_pressX || y != m_pressY;
        if (!m_left)
            break;
        m_exists = true;
        m_anchorX = m_pressX;
        m_anchorY = m_pressY;
        m_cornerX = x;
        m_cornerY = y;
        break;
    case Drag::resize:
        if (m_followX)
            m_cornerX = x;
        if (m_followY)
            m_cornerY = y;
        break;
    case Drag::move: {
        // Clamping the top-left corner keeps the whole area inside the bounds. Example: bounds
        // 0..1920 and width 200 starting at 1700, dragged 100 to the right, land at 1720.
        const int left = std::clamp(m_moveStart.x + x - m_pressX, m_bounds.x, m_bounds.right() - m_moveStart.width);
        const int top = std::clamp(m_moveStart.y + y - m_pressY, m_bounds.y, m_bounds.bottom() - m_moveStart.height);
        m_anchorX = left;
        m_anchorY = top;
        m_cornerX = left + m_moveStart.width - 1;
        m_cornerY = top + m_moveStart.height - 1;
        break;
    }
    }
}

void Selection::release(int x, int y)
{
    move(x, y);
    m_drag = Drag::none;
    // The flags are restored so a later drag starts with both axes following the pointer.
    m_followX = m_followY = true;
}

void Selection::start(int x, int y)
{
    m_exists = true;
    m_anchorX = m_cornerX = clampX(x);
    m_anchorY = m_cornerY = clampY(y);
}

void Selection::nudge(int dx, int dy)
{
    // Only the free corner moves, so the area can shrink through the anchor and grow on its other
    // side.
    m_cornerX = clampX(m_cornerX + dx);
    m_cornerY = clampY(m_cornerY + dy);
}

} // namespace screencapture
