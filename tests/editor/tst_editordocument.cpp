/*
 * Tests EditorDocument and renderEditorDocument together. Items are added to a document over a
 * capture image, the document is rendered, and the output pixels are compared with what each tool
 * should draw. Redaction tests use random noise so that any surviving original pixel can be
 * detected. They show that pixelation keeps only the block means by shuffling pixels within blocks
 * and getting the same output. Other tests cover cropping, undo and redo of each kind of step,
 * step numbering, hit testing, moving and resizing, text and step badges, and output at the
 * capture's own pixel size.
 */
#include "editor/EditorDocument.h"
#include "editor/EditorRenderer.h"

#include <QLineF>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <optional>

using namespace glimra;

namespace {

// Random opaque pixels: any pixel that survives a redaction is told apart from its neighbours.
QImage noise(QSize size, quint32 seed = 7)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Alpha is forced to 255 and only the low 24 bits are random, so every pixel is opaque; a
        // fixed seed makes each run produce the same image.
        for (int x = 0; x < size.width(); ++x)
            row[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

QImage plain(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Sets only the fields these tests vary; the colour defaults to red, the width to 4, and all other
// item fields keep their defaults.
EditorItem makeItem(EditorItemKind kind, QList<QPointF> points, QColor color = Qt::red, qreal width = 4)
{
    EditorItem item;
    item.kind = kind;
    item.points = std::move(points);
    item.color = color;
    item.width = width;
    return item;
}

// The blocks a pixelated span is cut into: equal parts of at least the minimum, or the span.
QList<int> expectedEdges(int start, int length)
{
    // Cuts the span into length / kMinimumRedactionBlock equal blocks, at least one, so a span
    // shorter than the minimum is one block. Edges are start + length*i/count, rounded down, so
    // blocks differ by at most one pixel. For example, 32 pixels in the two blocks that
    // cropThenRedact expects give edges start, start+16, start+32. qint64 keeps length*i from
    // overflowing.
    const int count = std::max(1, length / kMinimumRedactionBlock);
    QList<int> edges;
    for (int i = 0; i <= count; ++i)
        edges << start + int(qint64(length) * i / count);
    return edges;
}

QRgb meanOf(const QImage &image, const QRect &block)
{
    quint64 r = 0, g = 0, b = 0;
    for (int y = block.top(); y <= block.bottom(); ++y)
        for (int x = block.left(); x <= block.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    const quint64 n = quint64(block.width()) * block.height();
    // Each channel mean is rounded to nearest by adding half the pixel count before dividing: a
    // sum of 5 over 2 pixels gives (5+1)/2 = 3.
    return qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n));
}

int channelDistance(QRgb a, QRgb b)
{
    // The largest difference over red, green and blue; alpha is ignored.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

qreal segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const qreal length2 = QPointF::dotProduct(ab, ab);
    // Projects p onto segment ab and clamps the result to the ends; a zero-length segment measures
    // the distance to a.
    const qreal t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    return QLineF(p, a + t * ab).length();
}

qreal pathDistance(QPointF p, const QList<QPointF> &points)
{
    // Starts far above any distance in these images; a single point has no segments and keeps this
    // value.
    qreal best = 1e9;
    for (qsizetype i = 1; i < points.size(); ++i)
        best = std::min(best, segmentDistance(p, points[i - 1], points[i]));
    return best;
}

// What a pixel is expected to be, or nothing where antialiasing decides.
using Expectation = std::function<std::optional<QRgb>(QPointF centre, QRgb original)>;

// Inside ink, outside the original; the pixels within a pixel of an edge are left to antialiasing.
Expectation band(std::function<qreal(QPointF)> distance, qreal halfWidth, QRgb ink)
{
    // Within one pixel either side of the edge at halfWidth the pixel is skipped. For halfWidth 3,
    // distances up to 2 expect ink and distances from 4 expect the original.
    return [=](QPointF c, QRgb original) -> std::optional<QRgb> {
        const qreal d = distance(c);
        if (d <= halfWidth - 1)
            return ink;
        if (d >= halfWidth + 1)
            return original;
        return std::nullopt;
    };
}

} // namespace

class EditorDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void pixelationKeepsNothingButBlockMeans_data();
    void pixelationKeepsNothingButBlockMeans();
    void solidRedactionKeepsNothingButTheFill();
    void redactionCoversWhatWasDrawnUnderIt();
    void cropThenRedact();
    void undoOfARedactionBringsBackTheCapture();
    void everyStepUndoesAndRedoes_data();
    void everyStepUndoesAndRedoes();
    void stepsCountUpInTheOrderPlaced();
    void itemsAreFoundMovedAndResized();
    void toolsMatchTheirExpectedPicture_data();
    void toolsMatchTheirExpectedPicture();
    void textAndStepsDrawTheirWords();
    void writtenAtTheCapturesOwnPixelSize();
};

void EditorDocumentTest::pixelationKeepsNothingButBlockMeans_data()
{
    QTest::addColumn<QRectF>("box");
    // Rows cover aligned and odd sizes, a box under the minimum block, a box given from
    // bottom-right to top-left, fractional edges, and a box reaching past the image.
    QTest::newRow("whole blocks") << QRectF(16, 32, 64, 48);
    QTest::newRow("odd size, no thin strip") << QRectF(5, 9, 37, 50);
    QTest::newRow("smaller than a block") << QRectF(20, 20, 9, 40);
    QTest::newRow("dragged up and left") << QRectF(QPointF(90, 70), QPointF(30, 12));
    QTest::newRow("fractional edges") << QRectF(10.4, 10.6, 33.2, 20.1);
    QTest::newRow("past the capture's edge") << QRectF(100, 80, 200, 200);
}

void EditorDocumentTest::pixelationKeepsNothingButBlockMeans()
{
    QFETCH(QRectF, box);
    const QImage original = noise(QSize(128, 96));
    EditorDocument document(original);
    document.add(makeItem(EditorItemKind::RedactPixelate, {box.topLeft(), box.bottomRight()}));
    const QImage written = renderEditorDocument(document);
    QCOMPARE(written.size(), original.size());

    // The expected covered area is the box normalised, grown outward to whole pixels by
    // toAlignedRect, and clipped to the capture.
    const QRect covered = box.normalized().toAlignedRect().intersected(original.rect());
    const auto columns = expectedEdges(covered.left(), covered.width());
    const auto rows = expectedEdges(covered.top(), covered.height());
    int survivors = 0;
    for (qsizetype r = 0; r + 1 < rows.size(); ++r) {
        for (qsizetype c = 0; c + 1 < columns.size(); ++c) {
            const QRect block(QPoint(columns[c], rows[r]), QPoint(columns[c + 1] - 1, rows[r + 1] - 1));
            // No block may be thinner than the minimum unless the whole covered span is.
            QVERIFY(block.width() >= std::min(kMinimumRedactionBlock, covered.width()));
            QVERIFY(block.height() >= std::min(kMinimumRedactionBlock, covered.height()));
            const QRgb mean = meanOf(original, block);
            for (int y = block.top(); y <= block.bottom(); ++y)
                for (int x = block.left(); x <= block.right(); ++x) {
                    QCOMPARE(written.pixel(x, y), mean);
                    // Counts pixels that kept their original value; with noise, a block mean
                    // should almost never equal any single pixel.
                    survivors += written.pixel(x, y) == original.pixel(x, y);
                }
        }
    }
    QCOMPARE(survivors, 0);

    // The same means from other pixels: the same output, so nothing else of them is left.
    QImage shuffled = original;
    // Shuffles pixels only within each block, which keeps every block's mean; the fixed seed makes
    // the shuffle repeatable.
    QRandomGenerator random(99);
    for (qsizetype r = 0; r + 1 < rows.size(); ++r)
        for (qsizetype c = 0; c + 1 < columns.size(); ++c) {
            QList<QRgb> pixels;
            for (int y = rows[r]; y < rows[r + 1]; ++y)
                for (int x = columns[c]; x < columns[c + 1]; ++x)
                    pixels << original.pixel(x, y);
            std::shuffle(pixels.begin(), pixels.end(), random);
            int i = 0;
            for (int y = rows[r]; y < rows[r + 1]; ++y)
                for (int x = columns[c]; x < columns[c + 1]; ++x)
                    shuffled.setPixel(x, y, pixels[i++]);
        }
    // The shuffle must have moved something, or the equal output below would prove nothing.
    QVERIFY(shuffled != original);
    EditorDocument other(shuffled);
    other.add(makeItem(EditorItemKind::RedactPixelate, {box.topLeft(), box.bottomRight()}));
    QCOMPARE(renderEditorDocument(other), written);

    // Outside the box, the capture as it was.
    for (int y = 0; y < original.height(); ++y)
        for (int x = 0; x < original.width(); ++x)
            if (!covered.contains(x, y))
                QCOMPARE(written.pixel(x, y), original.pixel(x, y));
}

void EditorDocumentTest::solidRedactionKeepsNothingButTheFill()
{
    const QImage original = noise(QSize(64, 64));
    EditorDocument document(original);
    // A translucent colour chosen still covers completely.
    document.add(makeItem(EditorItemKind::RedactSolid, {QPointF(8.5, 4), QPointF(40, 30.2)}, QColor(0, 0, 0, 40)));
    const QImage written = renderEditorDocument(document);
    // Corners at 8.5,4 and 40,30.2 cover pixels 8 to 39 by 4 to 30. The fill comes out opaque
    // black, because the colour's alpha of 40 is not used.
    const QRect covered(QPoint(8, 4), QPoint(39, 30));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            QCOMPARE(written.pixel(x, y), covered.contains(x, y) ? qRgb(0, 0, 0) : original.pixel(x, y));
}

void EditorDocumentTest::redactionCoversWhatWasDrawnUnderIt()
{
    // Text placed first and then redacted is gone too: the block means come from what was drawn.
    const QImage original = plain(QSize(64, 64), Qt::white);
    EditorDocument document(original);
    EditorItem text = makeItem(EditorItemKind::Text, {QPointF(2, 2)}, Qt::black, 2);
    text.text = QStringLiteral("secret");
    document.add(text);
    document.add(makeItem(EditorItemKind::RedactSolid, {QPointF(0, 0), QPointF(64, 64)}, Qt::blue));
    // The fill covers the whole 64 by 64 image, so the output must be entirely blue, with no trace
    // of the text.
    QCOMPARE(renderEditorDocument(document), plain(QSize(64, 64), Qt::blue));
}

void EditorDocumentTest::cropThenRedact()
{
    const QImage original = noise(QSize(100, 80));
    EditorDocument document(original);
    // The crop and the redaction points are both given in capture coordinates, while the output is
    // the cropped image, shifted by 20,10: the redaction lands at 10,10 with size 32 there.
    QVERIFY(document.setCrop(QRect(20, 10, 60, 50)));
    document.add(makeItem(EditorItemKind::RedactPixelate, {QPointF(30, 20), QPointF(62, 52)}));
    const QImage written = renderEditorDocument(document);
    QCOMPARE(written.size(), QSize(60, 50));
    const QImage kept = original.copy(20, 10, 60, 50);
    const QRect covered(10, 10, 32, 32); // in the cropped picture
    int survivors = 0;
    for (int y = 0; y < written.height(); ++y)
        for (int x = 0; x < written.width(); ++x) {
            if (covered.contains(x, y))
                survivors += written.pixel(x, y) == kept.pixel(x, y);
            else
                QCOMPARE(written.pixel(x, y), kept.pixel(x, y));
        }
    QCOMPARE(survivors, 0);
    // 32 pixels: two blocks each way.
    QCOMPARE(written.pixel(10, 10), meanOf(original, QRect(30, 20, 16, 16)));
    QCOMPARE(written.pixel(41, 41), meanOf(original, QRect(46, 36, 16, 16)));
    // A crop past the capture is clipped to it; an empty one is refused.
    QVERIFY(document.setCrop(QRect(90, 70, 50, 50)));
    QCOMPARE(document.crop(), QRect(90, 70, 10, 10));
    QVERIFY(!document.setCrop(QRect(200, 200, 10, 10)));
}

void EditorDocumentTest::undoOfARedactionBringsBackTheCapture()
{
    const QImage original = noise(QSize(48, 48));
    EditorDocument document(original);
    document.add(makeItem(EditorItemKind::RedactPixelate, {QPointF(0, 0), QPointF(32, 32)}));
    const QImage redacted = renderEditorDocument(document);
    QVERIFY(redacted != original);
    QVERIFY(document.undo());
    QCOMPARE(renderEditorDocument(document), original);
    // Undoing back to the state the document started in clears the modified flag.
    QVERIFY(!document.isModified());
    QVERIFY(document.redo());
    QCOMPARE(renderEditorDocument(document), redacted);
    // The document itself never holds redacted pixels: its capture is untouched.
    QCOMPARE(document.original(), original);
}

void EditorDocumentTest::everyStepUndoesAndRedoes_data()
{
    QTest::addColumn<QString>("step");
    // Each row names one change made on top of a text item, a rectangle and a crop.
    for (const char *step : {"add", "move", "resize", "text", "remove", "crop", "uncrop"})
        QTest::newRow(step) << QString::fromLatin1(step);
}

void EditorDocumentTest::everyStepUndoesAndRedoes()
{
    QFETCH(QString, step);
    EditorDocument document(noise(QSize(80, 60)));
    EditorItem text = makeItem(EditorItemKind::Text, {QPointF(5, 5)}, Qt::blue);
    text.text = QStringLiteral("one");
    // add returns the new item's id; the "add" row below treats 0 as failure.
    const int textId = document.add(text);
    const int boxId = document.add(makeItem(EditorItemKind::Rectangle, {QPointF(10, 10), QPointF(30, 20)}));
    // The starting crop gives the "crop" row something to change and the "uncrop" row something to
    // clear.
    QVERIFY(document.setCrop(QRect(0, 0, 70, 50)));
    const QImage before = renderEditorDocument(document);

    bool changed = false;
    if (step == "add")
        changed = document.add(makeItem(EditorItemKind::Arrow, {QPointF(1, 1), QPointF(50, 40)})) != 0;
    else if (step == "move")
        changed = document.move(boxId, QPointF(7, 3));
    else if (step == "resize")
        changed = document.resize(boxId, QRectF(0, 0, 60, 40));
    else if (step == "text")
        changed = document.setText(textId, QStringLiteral("two words"));
    else if (step == "remove")
        changed = document.remove(boxId);
    else if (step == "crop")
        changed = document.setCrop(QRect(5, 5, 20, 20));
    else if (step == "uncrop")
        changed = document.clearCrop();
    // Each step must report a change and alter the rendered picture, so a step that quietly does
    // nothing fails here.
    QVERIFY(changed);
    const QImage after = renderEditorDocument(document);
    QVERIFY(after != before);

    QVERIFY(document.undo());
    // Undo must restore the exact earlier picture and redo the exact changed one, with nothing
    // further left to redo.
    QCOMPARE(renderEditorDocument(document), before);
    QVERIFY(document.canRedo());
    QVERIFY(document.redo());
    QCOMPARE(renderEditorDocument(document), after);
    QVERIFY(!document.redo());
    // A new step after an undo drops what could be redone.
    QVERIFY(document.undo());
    document.add(makeItem(EditorItemKind::Line, {QPointF(0, 0), QPointF(9, 9)}));
    QVERIFY(!document.canRedo());
}

void EditorDocumentTest::stepsCountUpInTheOrderPlaced()
{
    EditorDocument document(plain(QSize(200, 100), Qt::white));
    // Numbers count only Step items, in the order they were added; the arrow between them takes no
    // number.
    const int first = document.add(makeItem(EditorItemKind::Step, {QPointF(20, 20)}));
    document.add(makeItem(EditorItemKind::Arrow, {QPointF(0, 0), QPointF(10, 10)}));
    const int second = document.add(makeItem(EditorItemKind::Step, {QPointF(60, 20)}));
    const int third = document.add(makeItem(EditorItemKind::Step, {QPointF(100, 20)}));
    QCOMPARE(document.stepNumber(first), 1);
    QCOMPARE(document.stepNumber(second), 2);
    QCOMPARE(document.stepNumber(third), 3);
    // Deleting one leaves no gap.
    QVERIFY(document.remove(second));
    QCOMPARE(document.stepNumber(third), 2);
    // Undoing the removal puts the step back in its old place, so the later step goes back to 3.
    QVERIFY(document.undo());
    QCOMPARE(document.stepNumber(third), 3);
}

void EditorDocumentTest::itemsAreFoundMovedAndResized()
{
    EditorDocument document(plain(QSize(200, 200), Qt::white));
    const int line = document.add(makeItem(EditorItemKind::Line, {QPointF(10, 10), QPointF(110, 10)}));
    const int box = document.add(makeItem(EditorItemKind::Rectangle, {QPointF(50, 50), QPointF(150, 150)}));
    // Hit testing finds the line one pixel off its path and the rectangle anywhere inside its box,
    // and gives 0 where no item is.
    QCOMPARE(document.itemAt(QPointF(60, 11)), line);
    QCOMPARE(document.itemAt(QPointF(100, 100)), box);
    QCOMPARE(document.itemAt(QPointF(5, 190)), 0);
    QVERIFY(document.move(line, QPointF(0, 30)));
    QCOMPARE(document.itemAt(QPointF(60, 40)), line);
    // Moving adds the offset to every point.
    QCOMPARE(document.item(line)->points, (QList<QPointF>{QPointF(10, 40), QPointF(110, 40)}));
    // Resizing keeps the drag's direction: an arrow drawn right to left still points left.
    const int arrow = document.add(makeItem(EditorItemKind::Arrow, {QPointF(100, 180), QPointF(20, 160)}));
    QVERIFY(document.resize(arrow, QRectF(0, 0, 40, 10)));
    // The points' bounding box is mapped onto the target rectangle. The start, at the right and
    // bottom of the drag, goes to 40,10, and the end goes to 0,0.
    QCOMPARE(document.item(arrow)->points, (QList<QPointF>{QPointF(40, 10), QPointF(0, 0)}));
    // A zero-size target is refused, as are ids that no item has and setText on an item that is
    // not text.
    QVERIFY(!document.resize(arrow, QRectF(5, 5, 0, 0)));
    QVERIFY(!document.move(12345, QPointF(1, 1)));
    QVERIFY(!document.remove(12345));
    QVERIFY(!document.setText(box, QStringLiteral("not a text")));
}

void EditorDocumentTest::toolsMatchTheirExpectedPicture_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("tolerance");

    QTest::newRow("line") << int(EditorItemKind::Line) << QList<QPointF>{{10, 15}, {110, 70}} << 6.0 << 2;
    QTest::newRow("rectangle") << int(EditorItemKind::Rectangle) << QList<QPointF>{{100, 70}, {20, 12}} << 4.0 << 2;
    // The box is 60 by 60, which matches the radius of 30 that the ellipse expectation uses below.
    QTest::newRow("ellipse (a circle)") << int(EditorItemKind::Ellipse) << QList<QPointF>{{30, 10}, {90, 70}} << 4.0 << 2;
    QTest::newRow("pen") << int(EditorItemKind::Pen) << QList<QPointF>{{10, 10}, {40, 60}, {70, 15}, {100, 60}} << 5.0 << 2;
    // The path crosses itself: a highlighter is no darker there.
    QTest::newRow("highlighter") << int(EditorItemKind::Highlighter)
                                 << QList<QPointF>{{10, 40}, {100, 40}, {100, 10}, {55, 10}, {55, 70}} << 4.0 << 3;
    QTest::newRow("arrow") << int(EditorItemKind::Arrow) << QList<QPointF>{{10, 40}, {110, 40}} << 4.0 << 2;
}

void EditorDocumentTest::toolsMatchTheirExpectedPicture()
{
    QFETCH(int, kind);
    QFETCH(QList<QPointF>, points);
    QFETCH(qreal, width);
    QFETCH(int, tolerance);
    // A seed other than the default, so this picture differs from the noise in the other tests.
    const QImage original = noise(QSize(120, 80), 3);
    const QColor color(30, 200, 60);
    const auto item = makeItem(EditorItemKind(kind), points, color, width);
    EditorDocument document(original);
    document.add(item);
    const QImage written = renderEditorDocument(document);

    const QRgb ink = color.rgb();
    Expectation expect;
    switch (EditorItemKind(kind)) {
    case EditorItemKind::Line:
    case EditorItemKind::Pen:
        // A line and a pen stroke are both a band of half the width around the polyline.
        expect = band([points](QPointF c) { return pathDistance(c, points); }, width / 2, ink);
        break;
    case EditorItemKind::Rectangle: {
        const QRectF box = QRectF(points[0], points[1]).normalized();
        // Square corners: the outline is the box grown by half the stroke less the box shrunk by it.
        expect = band([box](QPointF c) {
            // The result is positive outside the box and negative inside, and its size measures
            // the distance to the outline from either side. Outside a corner only the farther axis
            // counts, which gives the square corners.
            const qreal outside = std::max({box.left() - c.x(), c.x() - box.right(), box.top() - c.y(), c.y() - box.bottom()});
            return std::abs(outside);
        }, width / 2, ink);
        break;
    }
    case EditorItemKind::Ellipse: {
        const QPointF centre = QRectF(points[0], points[1]).center();
        expect = band([centre](QPointF c) { return std::abs(QLineF(c, centre).length() - 30); }, width / 2, ink);
        break;
    }
    case EditorItemKind::Highlighter: {
        // The highlighter is expected as the ink at alpha 102 of 255 blended once over the
        // original, even where the path crosses itself. It is three times the width across: width
        // * 1.5 each side of the path.
        const qreal a = 102 / 255.0;
        const auto blend = [a, color](QRgb o) {
            // Each channel is original*(1-a) + ink*a; an original red of 0 under ink red 30 gives
            // round(30*0.4) = 12.
            return qRgb(qRound(qRed(o) * (1 - a) + color.red() * a), qRound(qGreen(o) * (1 - a) + color.green() * a),
                        qRound(qBlue(o) * (1 - a) + color.blue() * a));
        };
        expect = [=](QPointF c, QRgb o) -> std::optional<QRgb> {
            const qreal d = pathDistance(c, points);
            if (d <= width * 1.5 - 1)
                return blend(o);
            if (d >= width * 1.5 + 1)
                return o;
            return std::nullopt;
        };
        break;
    }
    case EditorItemKind::Arrow: {
        // The head is four times the width long but at least 14; width 4 gives 16.
        const qreal head = std::max<qreal>(width * 4, 14);
        expect = [=](QPointF c, QRgb o) -> std::optional<QRgb> {
            // The shaft up to the head, then the head: a triangle from its base to the tip.
            const QPointF tip = points[1];
            const qreal along = c.x() - (tip.x() - head);
            // In the head, the half-width shrinks linearly from head/2 at its base to 0 at the
            // tip; along the shaft it is half the stroke width.
            const qreal halfAt = along >= 0 ? (head - along) * 0.5 : width / 2;
            const qreal off = std::abs(c.y() - tip.y());
            // Pixels beyond the ends of the arrow, or more than a pixel past its widest part at
            // that x, are expected unchanged.
            if (c.x() < points[0].x() - width || c.x() > tip.x() + 1 || off > std::max(halfAt, width / 2) + 1)
                return o;
            // The shaft is expected inked only up to half the head's length before the tip and at
            // least a pixel inside its edges; pixels between these zones are skipped.
            const bool onShaft = c.x() >= points[0].x() + 1 && c.x() <= tip.x() - head * 0.5 - 1 && off <= width / 2 - 1;
            const bool inHead = along >= 1 && off <= halfAt - 1.2;
            if (onShaft || inHead)
                return ink;
            return std::nullopt;
        };
        break;
    }
    default:
        QFAIL("no expectation for this tool");
    }

    int checked = 0;
    for (int y = 0; y < written.height(); ++y)
        for (int x = 0; x < written.width(); ++x) {
            // Each pixel is judged at its centre, x + 0.5 and y + 0.5.
            const auto want = expect(QPointF(x + 0.5, y + 0.5), original.pixel(x, y));
            if (!want)
                continue;
            ++checked;
            if (channelDistance(written.pixel(x, y), *want) > tolerance)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                     .arg(x).arg(y).arg(written.pixel(x, y), 8, 16).arg(*want, 8, 16)));
        }
    // More than 80 percent of pixels must have been checked, so an expectation that skips too much
    // cannot pass.
    QVERIFY(checked > written.width() * written.height() * 8 / 10);
}

void EditorDocumentTest::textAndStepsDrawTheirWords()
{
    const QImage original = plain(QSize(240, 100), QColor(200, 200, 200));
    EditorDocument document(original);
    EditorItem text = makeItem(EditorItemKind::Text, {QPointF(10, 10)}, QColor(20, 20, 120), 3);
    text.text = QStringLiteral("Click here");
    const int textId = document.add(text);
    const int stepId = document.add(makeItem(EditorItemKind::Step, {QPointF(200, 60)}, Qt::red, 4));
    const QImage written = renderEditorDocument(document);

    // The text's background holds the item's colour round its edge, white letters inside.
    const QRect box = document.item(textId)->bounds().toRect();
    // bounds() gives the text box in image coordinates, and it must be large enough to hold the
    // words.
    QVERIFY(box.width() > 60 && box.height() > 20);
    // One pixel inside the top edge at mid-width, and two pixels in from the left edge at
    // mid-height, are solid item colour.
    QCOMPARE(written.pixel(box.left() + box.width() / 2, box.top() + 1), QColor(20, 20, 120).rgb());
    QCOMPARE(written.pixel(box.left() + 2, box.top() + box.height() / 2), QColor(20, 20, 120).rgb());
    int white = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            white += written.pixel(x, y) == qRgb(255, 255, 255);
    QVERIFY2(white > 20, qPrintable(QString::number(white)));
    // Three pixels past the box's bottom-right corner, the background is untouched.
    QCOMPARE(written.pixel(box.right() + 3, box.bottom() + 3), original.pixel(0, 0));

    // The badge: a disc of the colour with its number in white, nothing outside the disc.
    const qreal r = editorStepRadius(4);
    QCOMPARE(document.item(stepId)->bounds(), QRectF(200 - r, 60 - r, 2 * r, 2 * r));
    // Three pixels inside the disc's left edge is the badge colour, and two pixels outside it is
    // the background.
    QCOMPARE(written.pixel(qRound(200 - r + 3), 60), QColor(Qt::red).rgb());
    QCOMPARE(written.pixel(qRound(200 - r - 2), 60), original.pixel(0, 0));
    int letters = 0;
    // Counts white pixels in a 17 by 17 square about the centre, where the badge's number, 1 for
    // the only step, is drawn.
    for (int y = 60 - 8; y <= 60 + 8; ++y)
        for (int x = 200 - 8; x <= 200 + 8; ++x)
            letters += written.pixel(x, y) == qRgb(255, 255, 255);
    QVERIFY2(letters > 8, qPrintable(QString::number(letters)));
}

void EditorDocumentTest::writtenAtTheCapturesOwnPixelSize()
{
    // A capture of a screen at twice the scale: drawn and written in its own pixels, not halved.
    QImage original = plain(QSize(400, 300), Qt::white);
    // With a device pixel ratio of 2 the image stays 400 by 300 pixels, and item points are given
    // in those pixels.
    original.setDevicePixelRatio(2);
    EditorDocument document(original);
    document.add(makeItem(EditorItemKind::Rectangle, {QPointF(100, 100), QPointF(300, 200)}, Qt::black, 2));
    const QImage written = renderEditorDocument(document);
    QCOMPARE(written.size(), QSize(400, 300));
    // The output carries ratio 1, so its size in pixels is also its logical size.
    QCOMPARE(written.devicePixelRatio(), 1.0);
    // The 2-wide black outline covers pixel row 100, and three rows below it, inside the box, is
    // still white.
    QCOMPARE(written.pixel(200, 100), qRgb(0, 0, 0));
    QCOMPARE(written.pixel(200, 103), qRgb(255, 255, 255));
}

QTEST_MAIN(EditorDocumentTest)
#include "tst_editordocument.moc"
