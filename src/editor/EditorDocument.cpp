/*
 * Holds an annotated capture as the untouched original picture plus a state of items and an
 * optional crop, with whole-state snapshots for undo and redo. Each change checks its input first,
 * then calls record to push a copy of the current state and clear redo, then changes the state, so
 * a refused call leaves the history as it was. Items get ids counting up from 1, and 0 stands for
 * no item. Hit testing and bounds use the item's kind: thin strokes by distance to their segments,
 * boxes and badges by the box they cover.
 */
#include "editor/EditorDocument.h"

#include "editor/EditorRenderer.h"

#include <QLineF>
#include <QPolygonF>

#include <algorithm>

namespace glimra {

namespace {

QRectF pointsBox(const QList<QPointF> &points)
{
    return QPolygonF(points).boundingRect();
}

// Distance from a point to a segment, for picking thin items.
qreal segmentDistance(QPointF p, QPointF a, QPointF b)
{
    // Projects p onto the segment and clamps to its ends: for a = (0, 0), b = (10, 0) and p = (15,
    // 3), t is 1.5, clamped to 1, giving the distance to (10, 0), about 5.83.
    const QPointF ab = b - a;
    const qreal length2 = QPointF::dotProduct(ab, ab);
    // A segment of zero length measures to its start.
    const qreal t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    return QLineF(p, a + t * ab).length();
}

bool hits(const EditorItem &item, QPointF p)
{
    // Thin items are picked within their stroke width, never less than 6 pixels.
    const qreal slack = std::max<qreal>(item.width, 6);
    switch (item.kind) {
    case EditorItemKind::Line:
    case EditorItemKind::Arrow:
    case EditorItemKind::Pen:
    case EditorItemKind::Highlighter:
        if (item.points.size() == 1)
            return QLineF(p, item.points[0]).length() <= slack;
        // An item with no points runs no segment and is never hit.
        for (qsizetype i = 1; i < item.points.size(); ++i)
            if (segmentDistance(p, item.points[i - 1], item.points[i]) <= slack)
                return true;
        return false;
    case EditorItemKind::Rectangle:
    case EditorItemKind::Ellipse:
    case EditorItemKind::Text:
    case EditorItemKind::Step:
    case EditorItemKind::RedactSolid:
    case EditorItemKind::RedactPixelate:
        return item.bounds().contains(p);
    }
    return false;
}

} // namespace

QRectF EditorItem::bounds() const
{
    // An item without points covers nothing.
    if (points.isEmpty())
        return {};
    switch (kind) {
    case EditorItemKind::Text:
        return editorTextBox(*this);
    case EditorItemKind::Step: {
        const qreal r = editorStepRadius(width);
        return QRectF(points[0] - QPointF(r, r), QSizeF(2 * r, 2 * r));
    }
    case EditorItemKind::RedactSolid:
    case EditorItemKind::RedactPixelate:
        return pointsBox(points).normalized();
    case EditorItemKind::Arrow: {
        // Arrows get a wider margin, twice the width and at least 8 pixels, to take in the head.
        const qreal m = std::max<qreal>(width * 2, 8);
        return pointsBox(points).adjusted(-m, -m, m, m);
    }
    default: {
        // Half the stroke on each side plus one pixel.
        const qreal m = width / 2 + 1;
        return pointsBox(points).adjusted(-m, -m, m, m);
    }
    }
}

EditorDocument::EditorDocument(QImage original)
    : m_original(std::move(original))
{
    // Annotations are placed in the capture's pixels, whatever scale it was taken at.
    m_original.setDevicePixelRatio(1);
}

const EditorItem *EditorDocument::item(int id) const
{
    for (const auto &item : m_state.items)
        if (item.id == id)
            return &item;
    return nullptr;
}

EditorItem *EditorDocument::find(int id)
{
    // Shares the const lookup so both forms search the same way.
    return const_cast<EditorItem *>(std::as_const(*this).item(id));
}

int EditorDocument::stepNumber(int id) const
{
    // A step's number is its position among the Step items in list order, from 1: with steps of
    // ids 3 and 7 and a rectangle between, step 7 shows 2. Removing a step renumbers the later
    // ones, and an id that is no step in the list gives 0.
    int number = 0;
    for (const auto &item : m_state.items) {
        if (item.kind != EditorItemKind::Step)
            continue;
        ++number;
        if (item.id == id)
            return number;
    }
    return 0;
}

void EditorDocument::record()
{
    // A full copy of the state; any new change after an undo drops what could be redone.
    m_undo.push_back(m_state);
    m_redo.clear();
}

int EditorDocument::add(EditorItem item)
{
    if (item.points.isEmpty())
        return 0;
    record();
    // Ids are never handed out twice, even after an undo removes the item that had one.
    item.id = m_nextId++;
    m_state.items.push_back(std::move(item));
    return m_state.items.back().id;
}

bool EditorDocument::move(int id, QPointF delta)
{
    // A drag that moved nothing is refused and so adds no undo step.
    if (!find(id) || delta.isNull())
        return false;
    record();
    for (auto &p : find(id)->points)
        p += delta;
    return true;
}

bool EditorDocument::resize(int id, const QRectF &wanted)
{
    const EditorItem *current = item(id);
    const QRectF to = wanted.normalized();
    if (!current || to.isEmpty())
        return false;
    record();
    EditorItem &target = *find(id);
    if (target.points.size() == 1) {
        if (target.kind == EditorItemKind::Step) {
            target.points[0] = to.center();
            // The badge's width follows the box: a 60×40 box gives (20 − 12) / 2 = 4, and never
            // below 1.
            target.width = std::max<qreal>(1, (std::min(to.width(), to.height()) / 2 - 12) / 2);
        } else {
            // A single-point item other than a step, such as text, only moves its top left; its
            // size is left as it was.
            target.points[0] = to.topLeft();
        }
        return true;
    }
    // Points keep their place inside the box; the drag's direction (an arrow's head) is kept.
    const QRectF from = pointsBox(target.points);
    for (auto &p : target.points) {
        // Each point keeps its fraction of the old box: a point at (10, 0) in (0, 0)–(10, 10),
        // fitted into (20, 20)–(40, 60), goes to (40, 20). A flat box puts its points on the
        // middle of the new one.
        const qreal fx = from.width() > 0 ? (p.x() - from.left()) / from.width() : 0.5;
        const qreal fy = from.height() > 0 ? (p.y() - from.top()) / from.height() : 0.5;
        p = QPointF(to.left() + fx * to.width(), to.top() + fy * to.height());
    }
    return true;
}

bool EditorDocument::setText(int id, const QString &text)
{
    EditorItem *target = find(id);
    // Setting the same text is refused, adding no undo step.
    if (!target || target->kind != EditorItemKind::Text || target->text == text)
        return false;
    record();
    find(id)->text = text;
    return true;
}

bool EditorDocument::remove(int id)
{
    if (!find(id))
        return false;
    record();
    std::erase_if(m_state.items, [id](const EditorItem &item) { return item.id == id; });
    return true;
}

bool EditorDocument::setCrop(const QRect &area)
{
    // A QRect(-10, -10, 50, 50) on a 100×100 capture is kept as 40×40 from (0, 0); an area wholly
    // outside, or the crop already set, is refused.
    const QRect kept = area.normalized().intersected(QRect(QPoint(0, 0), size()));
    if (kept.isEmpty() || kept == m_state.crop)
        return false;
    record();
    m_state.crop = kept;
    return true;
}

bool EditorDocument::clearCrop()
{
    if (!m_state.crop)
        return false;
    record();
    m_state.crop.reset();
    return true;
}

int EditorDocument::itemAt(QPointF point) const
{
    // Searches from the end, since later items are painted over earlier ones.
    for (auto it = m_state.items.rbegin(); it != m_state.items.rend(); ++it)
        if (hits(*it, point))
            return it->id;
    return 0;
}

bool EditorDocument::undo()
{
    if (m_undo.empty())
        return false;
    // The current state goes onto redo and the last snapshot becomes current; redo does the mirror
    // image.
    m_redo.push_back(std::move(m_state));
    m_state = std::move(m_undo.back());
    m_undo.pop_back();
    return true;
}

bool EditorDocument::redo()
{
    if (m_redo.empty())
        return false;
    m_undo.push_back(std::move(m_state));
    m_state = std::move(m_redo.back());
    m_redo.pop_back();
    return true;
}

} // namespace glimra
