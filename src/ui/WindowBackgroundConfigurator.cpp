#include "ui/WindowBackgroundConfigurator.h"

#include <QQuickWindow>

namespace glimra {

WindowBackgroundConfigurator::WindowBackgroundConfigurator(QQuickItem *parent) : QQuickItem(parent) {}

void WindowBackgroundConfigurator::setHidesWindowControls(bool hides)
{
    if (hides == m_hidesWindowControls)
        return;
    m_hidesWindowControls = hides;
    configure();
    emit hidesWindowControlsChanged();
}

void WindowBackgroundConfigurator::setBackgroundColor(const QColor &color)
{
    if (color == m_backgroundColor)
        return;
    m_backgroundColor = color;
    configure();
    emit backgroundColorChanged();
}

void WindowBackgroundConfigurator::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        configure();
}

void WindowBackgroundConfigurator::configure()
{
    // Presses reach the background only where no control takes them; they move an undecorated
    // window and pass through otherwise.
    setAcceptedMouseButtons(m_hidesWindowControls ? Qt::LeftButton : Qt::NoButton);
    QQuickWindow *target = window();
    if (!target)
        return;
    if (m_backgroundColor.isValid())
        target->setColor(m_backgroundColor);
    // The window manager redraws the frame of the shown window when the hint changes.
    target->setFlag(Qt::FramelessWindowHint, m_hidesWindowControls);
}

void WindowBackgroundConfigurator::mousePressEvent(QMouseEvent *event)
{
    QQuickWindow *target = window();
    if (!m_hidesWindowControls || !target) {
        event->ignore();
        return;
    }
    m_dragStart = {event->globalPosition().toPoint(), target->position()};
    target->startSystemMove();
    event->accept();
}

void WindowBackgroundConfigurator::mouseMoveEvent(QMouseEvent *event)
{
    // Motion still arriving means the window manager did not take the move over (some cannot
    // while the press's pointer grab is held): follow the pointer here instead.
    if (!m_dragStart || !window())
        return;
    window()->setPosition(m_dragStart->window + event->globalPosition().toPoint() - m_dragStart->pointer);
}

void WindowBackgroundConfigurator::mouseReleaseEvent(QMouseEvent *)
{
    m_dragStart.reset();
}

} // namespace glimra
