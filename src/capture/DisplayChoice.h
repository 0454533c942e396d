#pragma once

#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace glimra {

struct DisplayInfo
{
    QString name;
    QRectF frame; // desktop coordinates
    // The display's own pixels on the X screen, where the display server told them; empty otherwise.
    QRect pixels{};
};

// What the desktop tells of a display: its maker, its model and the connector it hangs on.
struct DisplayIdentity
{
    QString make;
    QString model;
    QString connector;
};

namespace DisplayChoice {

// Each display's name in the choice: make and model (the model alone where it repeats the make),
// the connector where both are empty; where two displays would share a name, each gets its
// connector in parentheses, so that same-model monitors can be told apart.
QStringList names(const QList<DisplayIdentity> &displays);

// Left to right by the left edge of the frame.
QList<DisplayInfo> sorted(QList<DisplayInfo> displays);
// "Display 1: name", ... in the order given.
QStringList buttonTitles(const QList<DisplayInfo> &sortedDisplays);
// "x,y,w,h", each rounded to the nearest whole number, halves away from zero.
QString regionText(const QRectF &frame);

inline const QString message = QStringLiteral("Choose display to capture");
inline const QString informativeText = QStringLiteral("Displays are ordered left to right.");

} // namespace DisplayChoice

} // namespace glimra
