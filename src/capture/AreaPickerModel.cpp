#include "capture/AreaPickerModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace glimra {

AreaPickerModel::AreaPickerModel(QList<Monitor> monitors, QPoint pointer, QObject *parent)
    : QObject(parent), m_monitors(std::move(monitors))
{
    for (const Monitor &monitor : std::as_const(m_monitors))
        m_bounds = m_bounds.united(monitor.geometry);
    m_pointer = clamped(pointer);
}

QPoint AreaPickerModel::clamped(QPoint position) const
{
    return QPoint(std::clamp(position.x(), m_bounds.left(), m_bounds.right()),
                  std::clamp(position.y(), m_bounds.top(), m_bounds.bottom()));
}

const AreaPickerModel::Monitor &AreaPickerModel::monitorAt(QPoint position) const
{
    const Monitor *nearest = &m_monitors.constFirst();
    qint64 best = -1;
    for (const Monitor &monitor : m_monitors) {
        if (monitor.geometry.contains(position))
            return monitor;
        const QPoint inside = QPoint(std::clamp(position.x(), monitor.geometry.left(), monitor.geometry.right()),
                                     std::clamp(position.y(), monitor.geometry.top(), monitor.geometry.bottom()));
        const qint64 distance = qint64((inside - position).manhattanLength());
        if (best < 0 || distance < best) {
            best = distance;
            nearest = &monitor;
        }
    }
    return *nearest;
}

int AreaPickerModel::scaled(qreal points) const
{
    return std::max(1, int(std::lround(points * monitorAt(m_pointer).scale)));
}

QRect AreaPickerModel::selection() const
{
    if (!m_exists)
        return {};
    return QRect(QPoint(std::min(m_anchor.x(), m_corner.x()), std::min(m_anchor.y(), m_corner.y())),
                 QPoint(std::max(m_anchor.x(), m_corner.x()), std::max(m_anchor.y(), m_corner.y())));
}

AreaPickerModel::Part AreaPickerModel::partAt(QPoint p) const
{
    if (!m_exists)
        return Part::none;
    const QRect r = selection();
    const int margin = scaled(6);
    if (p.x() < r.left() - margin || p.x() > r.right() + margin || p.y() < r.top() - margin
        || p.y() > r.bottom() + margin)
        return Part::none;
    const auto near = [margin](int value, int edge) { return std::abs(value - edge) <= margin; };
    const bool left = near(p.x(), r.left()), right = near(p.x(), r.right()) && !left;
    const bool top = near(p.y(), r.top()), bottom = near(p.y(), r.bottom()) && !top;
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

void AreaPickerModel::finish(Outcome outcome)
{
    if (m_outcome != Outcome::choosing)
        return;
    m_outcome = outcome;
    emit changed();
    emit finished();
}

void AreaPickerModel::cancel()
{
    finish(Outcome::cancelled);
}

void AreaPickerModel::press(QPoint position)
{
    m_pressed = position;
    m_leftPressedPixel = false;
    const Part part = partAt(position);
    if (part == Part::none) {
        m_drag = Drag::create;
        return;
    }
    if (part == Part::inside) {
        m_drag = Drag::move;
        m_moveStart = selection();
        return;
    }
    // The held side or corner becomes the free corner; the opposite one stays put.
    const QRect r = selection();
    const bool grabsLeft = part == Part::left || part == Part::topLeft || part == Part::bottomLeft;
    const bool grabsTop = part == Part::top || part == Part::topLeft || part == Part::topRight;
    m_followX = part != Part::top && part != Part::bottom;
    m_followY = part != Part::left && part != Part::right;
    m_anchor = QPoint(grabsLeft ? r.right() : r.left(), grabsTop ? r.bottom() : r.top());
    m_corner = QPoint(grabsLeft ? r.left() : r.right(), grabsTop ? r.top() : r.bottom());
    m_drag = Drag::resize;
}

void AreaPickerModel::move(QPoint position)
{
    switch (m_drag) {
    case Drag::none:
        break;
    case Drag::create:
        // A new area replaces the old one only once the pointer leaves the pixel it was pressed on.
        m_leftPressedPixel = m_leftPressedPixel || position != m_pressed;
        if (!m_leftPressedPixel)
            break;
        m_exists = true;
        m_anchor = m_pressed;
        m_corner = position;
        break;
    case Drag::resize:
        if (m_followX)
            m_corner.setX(position.x());
        if (m_followY)
            m_corner.setY(position.y());
        break;
    case Drag::move: {
        const int left = std::clamp(m_moveStart.left() + position.x() - m_pressed.x(), m_bounds.left(),
                                    m_bounds.right() + 1 - m_moveStart.width());
        const int top = std::clamp(m_moveStart.top() + position.y() - m_pressed.y(), m_bounds.top(),
                                   m_bounds.bottom() + 1 - m_moveStart.height());
        m_anchor = QPoint(left, top);
        m_corner = m_anchor + QPoint(m_moveStart.width() - 1, m_moveStart.height() - 1);
        break;
    }
    }
}

void AreaPickerModel::release(QPoint position)
{
    move(position);
    m_drag = Drag::none;
    m_followX = m_followY = true;
}

void AreaPickerModel::nudge(int dx, int dy)
{
    m_corner = clamped(m_corner + QPoint(dx, dy));
    m_pointer = m_corner;
}

void AreaPickerModel::pointerMoved(QPoint position)
{
    if (m_outcome != Outcome::choosing)
        return;
    m_pointer = clamped(position);
    move(m_pointer);
    emit changed();
}

void AreaPickerModel::buttonPressed(Qt::MouseButton button, QPoint position, qint64 milliseconds)
{
    if (m_outcome != Outcome::choosing)
        return;
    m_pointer = clamped(position);
    if (button == Qt::RightButton) {
        cancel();
        return;
    }
    if (button != Qt::LeftButton)
        return;
    const int slop = scaled(4);
    const bool doubleClick = milliseconds - m_lastPress <= doubleClickMilliseconds
                             && std::abs(m_pointer.x() - m_lastPressAt.x()) <= slop
                             && std::abs(m_pointer.y() - m_lastPressAt.y()) <= slop;
    m_lastPress = milliseconds;
    m_lastPressAt = m_pointer;
    if (doubleClick && m_exists) {
        finish(Outcome::confirmed);
        return;
    }
    press(m_pointer);
    emit changed();
}

void AreaPickerModel::buttonReleased(Qt::MouseButton button, QPoint position)
{
    if (m_outcome != Outcome::choosing || button != Qt::LeftButton)
        return;
    m_pointer = clamped(position);
    release(m_pointer);
    emit changed();
}

void AreaPickerModel::keyPressed(int key, Qt::KeyboardModifiers modifiers)
{
    if (m_outcome != Outcome::choosing)
        return;
    const int step = modifiers.testFlag(Qt::ShiftModifier) ? 10 : 1;
    int dx = 0, dy = 0;
    switch (key) {
    case Qt::Key_Escape:
        cancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!m_exists) {
            m_exists = true;
            m_anchor = m_corner = m_pointer;
            emit changed();
        } else {
            finish(Outcome::confirmed);
        }
        return;
    case Qt::Key_Left: dx = -step; break;
    case Qt::Key_Right: dx = step; break;
    case Qt::Key_Up: dy = -step; break;
    case Qt::Key_Down: dy = step; break;
    default: return;
    }
    if (m_exists && !dragging()) {
        nudge(dx, dy);
    } else {
        m_pointer = clamped(m_pointer + QPoint(dx, dy));
        move(m_pointer);
    }
    emit changed();
}

QRect AreaPickerModel::labelRect(QSize size, int gap) const
{
    const QRect area = selection();
    // The monitor that shows most of the area.
    const Monitor *best = &monitorAt(area.center());
    qint64 bestArea = -1;
    for (const Monitor &monitor : m_monitors) {
        const QRect shown = monitor.geometry.intersected(area);
        const qint64 shownArea = qint64(shown.width()) * shown.height();
        if (shownArea > bestArea) {
            bestArea = shownArea;
            best = &monitor;
        }
    }
    const QRect screen = best->geometry;
    int y = area.bottom() + 1 + gap;
    if (y + size.height() > screen.bottom() + 1)
        y = area.top() - gap - size.height();
    if (y < screen.top())
        y = area.top() + gap;
    const int x = std::clamp(area.left(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

QRect AreaPickerModel::magnifierRect(QSize size, int gap) const
{
    const QRect screen = monitorAt(m_pointer).geometry;
    int x = m_pointer.x() + gap;
    int y = m_pointer.y() + gap;
    if (x + size.width() > screen.right() + 1)
        x = m_pointer.x() - gap - size.width();
    if (y + size.height() > screen.bottom() + 1)
        y = m_pointer.y() - gap - size.height();
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

} // namespace glimra
