#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace glimra {

struct DisplayInfo
{
    QString name;
    QRectF frame; // desktop coordinates
};

namespace DisplayChoice {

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
