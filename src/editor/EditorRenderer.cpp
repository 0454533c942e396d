/*
 * Turns an editor document into pixels: annotations are drawn with QPainter in the capture's pixel
 * coordinates, while redactions rewrite the image's pixels directly. renderEditorItems converts
 * the capture to a 32-bit format, then walks the items in list order, so each item covers the ones
 * before it; renderEditorDocument applies the crop to that result. editorTextBox and
 * editorStepRadius use the same size formulas as the painting code, so the boxes callers get match
 * the shapes drawn. fillSolid and pixelate write rows through scanLine as QRgb, so they expect a
 * 32-bit image like the one renderEditorItems makes.
 */
#include "editor/EditorRenderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

qreal textPixelSize(qreal width)
{
    // Grows linearly with the stroke width: width 2 gives 18 px, width 4 gives 26 px.
    return 10 + 4 * width;
}

QFont textFont(qreal width, bool bold = false)
{
    QFont font;
    // Rounded and kept at least 1, so setPixelSize never gets zero or a negative size, even for a
    // negative width.
    font.setPixelSize(std::max(1, qRound(textPixelSize(width))));
    font.setBold(bold);
    return font;
}

// Writing on the item's colour: white on dark colours, black on light ones.
QColor contrastingInk(const QColor &background)
{
    // qGray weighs red, green and blue into one grey level from 0 to 255. The palette's blue
    // (0x1e, 0x88, 0xe5) gives 114 and gets white ink; its yellow (0xfd, 0xd8, 0x35) gives 203 and
    // gets black.
    return qGray(background.rgb()) < 150 ? QColor(Qt::white) : QColor(Qt::black);
}

QPen strokePen(const EditorItem &item, const QColor &color)
{
    // A width below 1, zero included, is raised to 1, so the stroke is never invisible.
    QPen pen(color, std::max<qreal>(item.width, 1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

QPainterPath polyline(const QList<QPointF> &points)
{
    // points.value(0) yields a default (0,0) point on an empty list, so the path then has a start
    // and no segments.
    QPainterPath path(points.value(0));
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    return path;
}

QRectF dragBox(const EditorItem &item)
{
    // Only the first and last points count, and normalized() keeps the size positive when the drag
    // went up or left. The list must not be empty, because front() and back() are used.
    return QRectF(item.points.front(), item.points.back()).normalized();
}

// Split [start, start + length) into parts of at least `block` (one part where it is shorter).
std::vector<int> blockEdges(int start, int length, int block)
{
    // Worked example: length 40 with block 16 gives count 2 and edges start, start+20, start+40.
    // Length 10 gives count 1, a single part of 10.
    const int count = std::max(1, length / std::max(1, block));
    std::vector<int> edges;
    edges.reserve(count + 1);
    for (int i = 0; i <= count; ++i)
        edges.push_back(start + int(qint64(length) * i / count));
    return edges;
}

void paintArrow(QPainter &painter, const EditorItem &item)
{
    const QPointF from = item.points.front();
    const QPointF tip = item.points.back();
    const QLineF shaft(from, tip);
    // Below one pixel the shaft has no usable direction to divide by, so nothing is drawn.
    if (shaft.length() < 1)
        return;
    // The head is never under 14 px. Width 4 gives 16, and width 2 stays at 14.
    const qreal head = std::max<qreal>(item.width * 4, 14);
    // Unit vector from tail to tip; `across` below is its perpendicular, used to spread the head's
    // base.
    const QPointF along = (tip - from) / shaft.length();
    const QPointF across(-along.y(), along.x());
    // The head's depth is capped at the shaft length, so on a short arrow the base never lands
    // behind the tail.
    const QPointF base = tip - along * std::min(head, shaft.length());
    painter.setPen(QPen(item.color, std::max<qreal>(item.width, 1), Qt::SolidLine, Qt::RoundCap));
    // The shaft stops inside the head, so its round end does not stick out of the tip.
    painter.drawLine(from, tip - along * std::min(head * 0.5, shaft.length()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(item.color);
    // Isosceles head: the tip plus two base corners, each half a head length to either side of the
    // shaft.
    painter.drawPolygon(QPolygonF{tip, base + across * head * 0.5, base - across * head * 0.5});
}

} // namespace

qreal editorStepRadius(qreal width)
{
    // Width 4 gives a radius of 20, so the badge is 40 px across.
    return 12 + 2 * width;
}

QRectF editorTextBox(const EditorItem &item)
{
    if (item.points.isEmpty())
        return {};
    const QFontMetricsF metrics(textFont(item.width));
    // Width 4: 26 / 3 ≈ 8.67, which rounds to a padding of 9 on every side.
    const qreal padding = std::round(textPixelSize(item.width) / 3);
    // An empty text is measured as a space, so the box still has one line's height.
    const QString shown = item.text.isEmpty() ? QStringLiteral(" ") : item.text;
    // The 1e6 square is large enough that the text is not wrapped; the bounding rect covers every
    // line.
    const QRectF text = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, shown);
    // The box's top-left is the item's first point, and it grows right and down by the text plus
    // padding on both sides.
    return QRectF(item.points[0], QSizeF(text.width() + 2 * padding, text.height() + 2 * padding));
}

void paintEditorAnnotation(QPainter &painter, const EditorItem &item, int stepNumber)
{
    // Redactions are never drawn here; they change pixels through applyRedaction.
    if (item.points.isEmpty() || item.isRedaction())
        return;
    // Saved here and restored at the end, so the pen, brush, font and hints set below do not leak
    // into the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setBrush(Qt::NoBrush);
    switch (item.kind) {
    case EditorItemKind::Arrow:
        paintArrow(painter, item);
        break;
    case EditorItemKind::Line:
        painter.setPen(strokePen(item, item.color));
        painter.drawLine(item.points.front(), item.points.back());
        break;
    case EditorItemKind::Rectangle: {
        QPen pen = strokePen(item, item.color);
        // A miter join keeps the rectangle's corners square instead of rounded.
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.drawRect(dragBox(item));
        break;
    }
    case EditorItemKind::Ellipse:
        painter.setPen(strokePen(item, item.color));
        painter.drawEllipse(dragBox(item));
        break;
    case EditorItemKind::Pen:
        painter.setPen(strokePen(item, item.color));
        // A pen click leaves a single point, which the round cap draws as a dot.
        if (item.points.size() == 1)
            painter.drawPoint(item.points[0]);
        else
            painter.drawPath(polyline(item.points));
        break;
    case EditorItemKind::Highlighter: {
        // One path, filled once: where the stroke crosses itself it is no darker.
        QColor ink = item.color;
        // An alpha of 102 out of 255 is about 40% opacity.
        ink.setAlpha(102);
        QPainterPathStroker stroker;
        // Three times the stroke width, and at least 3 px.
        stroker.setWidth(std::max<qreal>(item.width * 3, 3));
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        QPainterPath path = item.points.size() == 1 ? QPainterPath(item.points[0]) : polyline(item.points);
        // A tiny segment gives the stroker something to outline, so a single click yields a round
        // dot.
        if (item.points.size() == 1)
            path.lineTo(item.points[0] + QPointF(0.01, 0));
        // simplified() merges overlapping parts of the outline into one area, so filling it paints
        // each pixel once.
        QPainterPath area = stroker.createStroke(path).simplified();
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPath(area);
        break;
    }
    case EditorItemKind::Text: {
        const QRectF box = editorTextBox(item);
        // Same formula as editorTextBox, so the text sits inside the background that box
        // describes.
        const qreal padding = std::round(textPixelSize(item.width) / 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(item.color);
        // Corner radius is half the padding: 4.5 px at width 4.
        painter.drawRoundedRect(box, padding / 2, padding / 2);
        painter.setPen(contrastingInk(item.color));
        painter.setFont(textFont(item.width));
        painter.drawText(box.adjusted(padding, padding, -padding, -padding), Qt::AlignLeft | Qt::AlignTop, item.text);
        break;
    }
    case EditorItemKind::Step: {
        const qreal r = editorStepRadius(item.width);
        // The circle is centred on the item's first point.
        const QRectF circle(item.points[0] - QPointF(r, r), QSizeF(2 * r, 2 * r));
        painter.setPen(Qt::NoPen);
        painter.setBrush(item.color);
        painter.drawEllipse(circle);
        QFont font;
        // The digits' pixel size equals the radius: 20 px bold at width 4.
        font.setPixelSize(std::max(1, qRound(r)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(contrastingInk(item.color));
        painter.drawText(circle, Qt::AlignCenter, QString::number(stepNumber));
        break;
    }
    // Listed so the switch covers every kind; these kinds returned early above.
    case EditorItemKind::RedactSolid:
    case EditorItemKind::RedactPixelate:
        break;
    }
    painter.restore();
}

void fillSolid(QImage &image, const QRect &box, const QColor &color)
{
    // Clipped to the image, so a box that runs off the edge only changes pixels inside it.
    const QRect area = box.intersected(image.rect());
    if (area.isEmpty())
        return;
    QColor opaque = color;
    // Alpha is forced to 255, so the cover hides what lies under it even for a translucent colour.
    opaque.setAlpha(255);
    const QRgb value = opaque.rgba();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // QRect::right() is inclusive, so the end pointer is right() + 1.
        std::fill(row + area.left(), row + area.right() + 1, value);
    }
}

void pixelate(QImage &image, const QRect &box, int block)
{
    const QRect area = box.intersected(image.rect());
    if (area.isEmpty())
        return;
    // A smaller requested block is raised to the minimum.
    block = std::max(block, kMinimumRedactionBlock);
    const auto columns = blockEdges(area.left(), area.width(), block);
    const auto rows = blockEdges(area.top(), area.height(), block);
    for (size_t r = 0; r + 1 < rows.size(); ++r) {
        for (size_t c = 0; c + 1 < columns.size(); ++c) {
            // Each block's channel sums are kept in 64 bits, so large blocks cannot overflow.
            quint64 sum[4] = {0, 0, 0, 0};
            for (int y = rows[r]; y < rows[r + 1]; ++y) {
                const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = columns[c]; x < columns[c + 1]; ++x) {
                    sum[0] += qRed(row[x]);
                    sum[1] += qGreen(row[x]);
                    sum[2] += qBlue(row[x]);
                    sum[3] += qAlpha(row[x]);
                }
            }
            // Pixel count of this block. Each part is at least one pixel wide, so n is never zero.
            const quint64 n = quint64(rows[r + 1] - rows[r]) * quint64(columns[c + 1] - columns[c]);
            // Adding n/2 rounds to nearest: sums 5 over n = 2 give (5 + 1) / 2 = 3.
            const auto mean = [n](quint64 s) { return int((s + n / 2) / n); };
            const QRgb value = qRgba(mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3]));
            // The block is written only after all of it has been read, and blocks do not overlap,
            // so every mean uses original pixels only.
            for (int y = rows[r]; y < rows[r + 1]; ++y) {
                auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
                std::fill(row + columns[c], row + columns[c + 1], value);
            }
        }
    }
}

void applyRedaction(QImage &image, const EditorItem &item)
{
    if (item.points.isEmpty())
        return;
    // Every pixel the box touches, even in part, is covered.
    const QRect box = dragBox(item).toAlignedRect();
    if (item.kind == EditorItemKind::RedactSolid)
        fillSolid(image, box, item.color);
    else if (item.kind == EditorItemKind::RedactPixelate)
        pixelate(image, box);
}

QImage renderEditorItems(const EditorDocument &document)
{
    // Both formats are 32 bits per pixel, which the QRgb row casts in fillSolid and pixelate rely
    // on.
    QImage canvas = document.original().convertToFormat(
        document.original().hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Ratio 1 makes painter coordinates equal capture pixels.
    canvas.setDevicePixelRatio(1);
    // Items in the order they were placed: a redaction covers what lies under it, annotations too.
    for (const auto &item : document.items()) {
        if (item.isRedaction()) {
            applyRedaction(canvas, item);
            continue;
        }
        // A painter lives for one annotation only, so no painter is active when a later redaction
        // writes pixels directly.
        QPainter painter(&canvas);
        paintEditorAnnotation(painter, item, document.stepNumber(item.id));
    }
    return canvas;
}

QImage renderEditorDocument(const EditorDocument &document)
{
    QImage canvas = renderEditorItems(document);
    // The crop applies only to the final picture; renderEditorItems keeps the full capture for the
    // editing canvas.
    if (const auto crop = document.crop())
        canvas = canvas.copy(*crop);
    return canvas;
}

} // namespace glimra
