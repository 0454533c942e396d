#pragma once

#include <QList>
#include <QRect>
#include <QString>

namespace glimra {

// One monitor as the X server arranges it: its name and the rectangle of the root window it shows,
// in the server's own pixels (no toolkit scaling).
struct X11Monitor
{
    QString name;
    QRect pixels;
};

// The X server's monitors (RandR 1.5), in the server's order; empty without a reachable X display,
// without RandR 1.5, or where the server has more than one X screen.
QList<X11Monitor> x11Monitors();

} // namespace glimra
