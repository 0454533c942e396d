#pragma once

#include "Geometry.h"

namespace screencapture {

// The area being chosen, in whole pixels: both corner pixels belong to it, so a drag from one
// pixel to another takes both, and a drag from corner to corner takes the whole screen.
class Selection
{
public:
    // What a press at a point would take hold of.
    enum class Part { none, inside, left, right, top, bottom, topLeft, topRight, bottomLeft, bottomRight };

    explicit Selection(const Rect &bounds) : m_bounds(bounds) {}

    bool exists() const { return m_exists; }
    bool dragging() const { return m_drag != Drag::none; }
    Rect rect() const;
    // The corner that follows the pointer and the arrow keys.
    int cornerX() const { return m_cornerX; }
    int cornerY() const { return m_cornerY; }

    Part partAt(int x, int y, int margin) const;

    // Button 1 went down: grabs an edge, a corner or the inside, else begins a new area (which
    // replaces the old one only once the pointer leaves the pixel it was pressed on).
    void press(int x, int y, int margin);
    void move(int x, int y);
    void release(int x, int y);

    // A selection of the one pixel, from the keyboard.
    void start(int x, int y);
    // Moves the free corner; the corner stays on the screen.
    void nudge(int dx, int dy);

private:
    enum class Drag { none, create, resize, move };

    int clampX(int x) const;
    int clampY(int y) const;

    Rect m_bounds;
    bool m_exists = false;
    int m_anchorX = 0, m_anchorY = 0, m_cornerX = 0, m_cornerY = 0;
    Drag m_drag = Drag::none;
    bool m_followX = true, m_followY = true; // a side held follows the pointer on one axis only
    int m_pressX = 0, m_pressY = 0;
    bool m_left = false; // the pointer left the pixel it was pressed on
    Rect m_moveStart;
};

} // namespace screencapture
