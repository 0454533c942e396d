#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

#include "Geometry.h"
#include "Selection.h"

namespace glimra {

// What the area picker over a frozen screen does with the user's input, in the frozen picture's
// pixels: glimra-screencapture's X11 picker's own selection and placement rules, and its keys. A
// drag makes an area
// (both corner pixels belong to it); an area at rest is moved from inside and resized at its
// edges and corners; Enter or a double click takes it; Escape or a right click cancels. Enter
// without an area starts one at the pointer, and the arrows (Shift: ten pixels) move the pointer
// or the area's free corner, so that the keyboard alone can choose. A Wayland client cannot move
// the real pointer: the keyboard moves the picker's own.
class AreaPickerModel : public QObject
{
    Q_OBJECT

public:
    struct Monitor
    {
        QRect geometry; // in the picture's pixels
        qreal scale = 1; // the picture's pixels per point there
    };
    enum class Outcome { choosing, confirmed, cancelled };
    using Part = screencapture::Selection::Part;

    static constexpr int doubleClickMilliseconds = 400;
    static constexpr int magnifierCells = 15; // odd: the pointer's pixel sits in the middle

    AreaPickerModel(QList<Monitor> monitors, QPoint pointer, QObject *parent = nullptr);

    void pointerMoved(QPoint position);
    void buttonPressed(Qt::MouseButton button, QPoint position, qint64 milliseconds);
    void buttonReleased(Qt::MouseButton button, QPoint position);
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);
    void cancel();

    Outcome outcome() const { return m_outcome; }
    // The area taken, once confirmed.
    QRect result() const { return m_outcome == Outcome::confirmed ? selection() : QRect(); }

    QPoint pointer() const { return m_pointer; }
    bool hasSelection() const { return m_selection.exists(); }
    QRect selection() const;
    bool dragging() const { return m_selection.dragging(); }
    // A finished area waiting for Enter: handles and the hint show.
    bool atRest() const { return hasSelection() && !dragging(); }
    Part partAt(QPoint position) const;

    // The scale of the monitor that holds the point.
    qreal scaleAt(QPoint position) const;
    QRect monitorAt(QPoint position) const;
    // Where the size label goes: below the area, else above it, else inside its top edge; always
    // wholly on the monitor that shows most of the area.
    QRect labelRect(QSize size, int gap) const;
    // Where the magnifier goes: below right of the pointer, flipped where the monitor ends.
    QRect magnifierRect(QSize size, int gap) const;

signals:
    void changed();
    void finished();

private:
    QPoint clamped(QPoint position) const;
    int scaled(qreal points) const;
    void finish(Outcome outcome);

    std::vector<screencapture::Monitor> m_monitors;
    QRect m_bounds;
    QPoint m_pointer;
    Outcome m_outcome = Outcome::choosing;
    screencapture::Selection m_selection;
    qint64 m_lastPress = -1000000;
    QPoint m_lastPressAt{-1000, -1000};
};

} // namespace glimra
