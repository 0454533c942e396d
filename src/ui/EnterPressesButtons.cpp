#include "ui/EnterPressesButtons.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace glimra {

bool EnterPressesButtons::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Shift+Return and the like stay free for whatever else wants them.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !watched->inherits("QQuickAbstractButton"))
        return false;
    // A field that Space starts again (a shortcut being recorded) takes Return as "done, next".
    if (watched->property("enterMovesFocus").toBool()) {
        auto *item = static_cast<QQuickItem *>(watched);
        if (key->type() == QEvent::KeyPress)
            if (QQuickItem *next = item->nextItemInFocusChain(true); next && next != item)
                next->forceActiveFocus(Qt::TabFocusReason);
        return true;
    }
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(watched, &space);
    // A button that does not take Space lets Return go on to its parents.
    event->setAccepted(space.isAccepted());
    return space.isAccepted();
}

} // namespace glimra
