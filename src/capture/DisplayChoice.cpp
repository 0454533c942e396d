/*
 * Stateless helpers for the display picker. They order displays by their left edge, give each
 * display a readable name, build the button titles and format a frame as the "x,y,w,h" region text
 * that the capture tool takes.
 */
#include "capture/DisplayChoice.h"

#include <algorithm>
#include <cmath>

namespace glimra::DisplayChoice {

QList<DisplayInfo> sorted(QList<DisplayInfo> displays)
{
    // stable_sort keeps displays that share a left edge in their given order, so displays stacked
    // one above the other keep fixed numbers.
    std::stable_sort(displays.begin(), displays.end(),
                     [](const DisplayInfo &a, const DisplayInfo &b) { return a.frame.left() < b.frame.left(); });
    return displays;
}

QStringList names(const QList<DisplayIdentity> &displays)
{
    QStringList result;
    for (const DisplayIdentity &display : displays) {
        const QString make = display.make.trimmed();
        const QString model = display.model.trimmed();
        QString name;
        // For example, make "Dell" with model "Dell U2720Q" gives "Dell U2720Q", and make "LG"
        // with model "27GL850" gives "LG 27GL850".
        if (make.isEmpty() || model.startsWith(make, Qt::CaseInsensitive))
            name = model;
        else if (model.isEmpty() || make.startsWith(model, Qt::CaseInsensitive))
            name = make;
        else
            name = make + u' ' + model;
        // When both make and model are blank, the connector is used as the name.
        result.append(name.isEmpty() ? display.connector : name);
    }
    QStringList distinct = result;
    for (qsizetype i = 0; i < displays.size(); ++i) {
        // A name that is already the connector, or a display with no connector, stays as it is.
        // For example, two "Dell U2720Q" on DP-1 and DP-2 become "Dell U2720Q (DP-1)" and "Dell
        // U2720Q (DP-2)".
        if (result.count(result[i]) > 1 && result[i] != displays[i].connector && !displays[i].connector.isEmpty())
            distinct[i] = result[i] + QStringLiteral(" (") + displays[i].connector + u')';
    }
    return distinct;
}

QStringList buttonTitles(const QList<DisplayInfo> &sortedDisplays)
{
    QStringList titles;
    // The numbers start at 1.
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
