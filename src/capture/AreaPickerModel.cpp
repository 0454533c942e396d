/*
 * Turns pointer, button and key events into the area picker's state: the pointer, the selection
 * and the outcome, all in the frozen picture's pixels. Every input handler returns at once when
 * the outcome is no longer choosing, and each change emits changed. finish sets the outcome only
 * once and then emits finished. Selection geometry, hit testing and the placement of the label and
 * magnifier come from screencapture, with QRect converted to and from its Rect.
 */
#include "capture/AreaPickerModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace glimra {

namespace {

screencapture::Rect toRect(const QRect &rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

QRect fromRect(const screencapture::Rect &rect)
{
    return QRect(rect.x, rect.y, rect.width, rect.height);
}

// A default QRect is null, so the first union yields that monitor's rectangle; with no monitors
// the result stays null.
QRect boundsOf(const QList<AreaPickerModel::Monitor> &monitors)
{
    QRect bounds;
    for (const AreaPickerModel::Monitor &monitor : monitors)
        bounds = bounds.united(monitor.geometry);
    return bounds;
}

} // namespace

// m_bounds is declared before m_selection, so it is already set when the selection is built from
// it.
AreaPickerModel::AreaPickerModel(QList<Monitor> monitors, QPoint pointer, QObject *parent)
    : QObject(parent), m_bounds(boundsOf(monitors)), m_selection(toRect(m_bounds))
{
    for (const Monitor &monitor : monitors)
        m_monitors.push_back({{}, toRect(monitor.geometry), monitor.scale});
    m_pointer = clamped(pointer);
}

// right() and bottom() are inclusive, so bounds of 1920 by 1080 at the origin keep x in 0 to 1919
// and y in 0 to 1079.
QPoint AreaPickerModel::clamped(QPoint position) const
{
    return QPoint(std::clamp(position.x(), m_bounds.left(), m_bounds.right()),
                  std::clamp(position.y(), m_bounds.top(), m_bounds.bottom()));
}

qreal AreaPickerModel::scaleAt(QPoint position) const
{
    return screencapture::monitorAt(m_monitors, position.x(), position.y()).scale;
}

QRect AreaPickerModel::monitorAt(QPoint position) const
{
    return fromRect(screencapture::monitorAt(m_monitors, position.x(), position.y()).geometry);
}

// Turns points into pixels at the pointer's monitor, never less than one: 6 points at scale 2 give
// 12, and 0.3 at scale 1 still gives 1.
int AreaPickerModel::scaled(qreal points) const
{
    return std::max(1, int(std::lround(points * scaleAt(m_pointer))));
}

QRect AreaPickerModel::selection() const
{
    return m_selection.exists() ? fromRect(m_selection.rect()) : QRect();
}

AreaPickerModel::Part AreaPickerModel::partAt(QPoint position) const
{
    return m_selection.partAt(position.x(), position.y(), scaled(6));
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

void AreaPickerModel::pointerMoved(QPoint position)
{
    if (m_outcome != Outcome::choosing)
        return;
    m_pointer = clamped(position);
    m_selection.move(m_pointer.x(), m_pointer.y());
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
    // m_lastPress starts far in the past, so the first press never counts as a double click. At
    // scale 1, a press at 1000 ms and another at 1300 ms three pixels away count as one.
    const bool doubleClick = milliseconds - m_lastPress <= doubleClickMilliseconds
                             && std::abs(m_pointer.x() - m_lastPressAt.x()) <= slop
                             && std::abs(m_pointer.y() - m_lastPressAt.y()) <= slop;
    m_lastPress = milliseconds;
    m_lastPressAt = m_pointer;
    // A double click without an area falls through to a plain press.
    if (doubleClick && m_selection.exists()) {
        finish(Outcome::confirmed);
        return;
    }
    m_selection.press(m_pointer.x(), m_pointer.y(), scaled(6));
    emit changed();
}

void AreaPickerModel::buttonReleased(Qt::MouseButton button, QPoint position)
{
    if (m_outcome != Outcome::choosing || button != Qt::LeftButton)
        return;
    m_pointer = clamped(position);
    m_selection.release(m_pointer.x(), m_pointer.y());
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
        // Without an area, Enter starts one at the pointer, so the keyboard alone can choose.
        if (!m_selection.exists()) {
            m_selection.start(m_pointer.x(), m_pointer.y());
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
    // An area at rest is nudged, and the pointer follows its corner; otherwise the pointer moves,
    // clamped, and the selection follows it as it would a mouse move.
    if (m_selection.exists() && !m_selection.dragging()) {
        m_selection.nudge(dx, dy);
        m_pointer = QPoint(m_selection.cornerX(), m_selection.cornerY());
    } else {
        m_pointer = clamped(m_pointer + QPoint(dx, dy));
        m_selection.move(m_pointer.x(), m_pointer.y());
    }
    emit changed();
}

QRect AreaPickerModel::labelRect(QSize size, int gap) const
{
    return fromRect(screencapture::labelPlacement(m_monitors, toRect(selection()), size.width(), size.height(), gap));
}

QRect AreaPickerModel::magnifierRect(QSize size, int gap) const
{
    return fromRect(screencapture::magnifierPlacement(m_monitors, m_pointer.x(), m_pointer.y(), size.width(),
                                                      size.height(), gap));
}

} // namespace glimra
