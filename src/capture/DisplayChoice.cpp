#include "capture/DisplayChoice.h"

#include <algorithm>
#include <cmath>

namespace glimra::DisplayChoice {

QList<DisplayInfo> sorted(QList<DisplayInfo> displays)
{
    std::stable_sort(displays.begin(), displays.end(),
                     [](const DisplayInfo &a, const DisplayInfo &b) { return a.frame.left() < b.frame.left(); });
    return displays;
}

QStringList buttonTitles(const QList<DisplayInfo> &sortedDisplays)
{
    QStringList titles;
    for (qsizetype i = 0; i < sortedDisplays.size(); ++i)
        titles.append(QStringLiteral("Display ") + QString::number(i + 1) + QStringLiteral(": ") + sortedDisplays[i].name);
    return titles;
}

QString regionText(const QRectF &frame)
{
    // std::round takes halves away from zero.
    const auto whole = [](qreal value) { return QString::number(static_cast<qint64>(std::round(value))); };
    return whole(frame.x()) + u',' + whole(frame.y()) + u',' + whole(frame.width()) + u',' + whole(frame.height());
}

} // namespace glimra::DisplayChoice
