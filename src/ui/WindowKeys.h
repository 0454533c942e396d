#pragma once

#include <QObject>

namespace glimra {

// The keys every desktop window answers: Ctrl+W closes the window that has the keyboard, Ctrl+Q
// quits the program. Installed on the application; a control that takes the press first (a
// shortcut field while it records) keeps it.
class WindowKeys : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace glimra
