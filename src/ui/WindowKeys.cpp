#include "ui/WindowKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

namespace glimra {

bool WindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // A press reaches the window first, then its focused item: seen once, at the window.
    auto *window = qobject_cast<QWindow *>(watched);
    if (!window)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() != Qt::ControlModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_W:
        // After the press is delivered: closing destroys the window the event is still on.
        QTimer::singleShot(0, window, &QWindow::close);
        return true;
    case Qt::Key_Q:
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        return true;
    default:
        return false;
    }
}

} // namespace glimra
