#pragma once

#include <QObject>

namespace glimra {

// Return and the keypad's Enter press the focused button (or switch) as Space does, the way
// desktop programs behave; Qt Quick's buttons answer only Space. A button with the property
// `enterMovesFocus` set passes the focus on instead. Installed on the application.
class EnterPressesButtons : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace glimra
