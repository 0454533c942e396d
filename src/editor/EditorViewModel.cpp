/*
 * Turns pointer input in capture pixels into edits of an EditorDocument and holds the view's
 * state: tool, colour, width, zoom, selection and the stroke in progress. press picks a Drag mode
 * from the tool, drag updates m_dragNow and the pending item, and release commits according to
 * that mode. Committed changes go through documentChanged, which drops a vanished selection,
 * renders m_rendered again and emits changed. Text arrives in two steps: press or an edit request
 * emits textRequested and the view answers with placeText, where m_editingText tells a new item
 * from an edit. Done writes on a background task while m_saving holds off a second Done or a
 * Cancel; m_finished ends the session.
 */
#include "editor/EditorViewModel.h"

#include <QFileInfo>
#include <QPointer>
#include <QLineF>

#include <algorithm>
#include <array>

#include "core/AppError.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "editor/EditedCapture.h"
#include "editor/EditorRenderer.h"

namespace glimra {

namespace {

// One row of kTools. chooseToolByKey matches `key` against the upper-cased typed letter.
struct ToolEntry
{
    EditorViewModel::Tool tool;
    const char *name;
    char key;
};

// One table: the toolbar's order, the names screen readers say, the keys.
constexpr std::array<ToolEntry, 12> kTools{{
    {EditorViewModel::Tool::Select, "Select", 'V'},
    {EditorViewModel::Tool::Arrow, "Arrow", 'A'},
    {EditorViewModel::Tool::Line, "Line", 'L'},
    {EditorViewModel::Tool::Rectangle, "Rectangle", 'R'},
    {EditorViewModel::Tool::Ellipse, "Ellipse", 'O'},
    {EditorViewModel::Tool::Pen, "Pen", 'P'},
    {EditorViewModel::Tool::Highlighter, "Highlighter", 'H'},
    {EditorViewModel::Tool::Text, "Text", 'T'},
    {EditorViewModel::Tool::Step, "Numbered step", 'N'},
    {EditorViewModel::Tool::Pixelate, "Pixelate", 'X'},
    {EditorViewModel::Tool::BlackOut, "Black out", 'B'},
    {EditorViewModel::Tool::Crop, "Crop", 'C'},
}};

struct PaletteEntry
{
    QRgb color;
    const char *name;
};

// The first entry is the starting colour, set in the constructor.
const std::array<PaletteEntry, 8> kPalette{{
    {qRgb(0xe5, 0x39, 0x35), "Red"},
    {qRgb(0xfb, 0x8c, 0x00), "Orange"},
    {qRgb(0xfd, 0xd8, 0x35), "Yellow"},
    {qRgb(0x43, 0xa0, 0x47), "Green"},
    {qRgb(0x1e, 0x88, 0xe5), "Blue"},
    {qRgb(0x8e, 0x24, 0xaa), "Purple"},
    {qRgb(0, 0, 0), "Black"},
    {qRgb(0xff, 0xff, 0xff), "White"},
}};
// The widths offered in the view; setStrokeWidth itself accepts anything from 1 to 64.
constexpr std::array<int, 4> kWidths{2, 4, 8, 12};
// Bounds that setZoom clamps to, reached through zoomIn, zoomOut and fit too.
constexpr qreal kMinZoom = 0.05;
constexpr qreal kMaxZoom = 8;
// How near the selection's corner (in screen pixels) a press resizes instead of moving.
constexpr qreal kHandleReach = 10;

// Select and Crop draw no item and yield nullopt, so press handles them before asking for a kind.
std::optional<EditorItemKind> kindOf(EditorViewModel::Tool tool)
{
    using Tool = EditorViewModel::Tool;
    switch (tool) {
    case Tool::Arrow: return EditorItemKind::Arrow;
    case Tool::Line: return EditorItemKind::Line;
    case Tool::Rectangle: return EditorItemKind::Rectangle;
    case Tool::Ellipse: return EditorItemKind::Ellipse;
    case Tool::Pen: return EditorItemKind::Pen;
    case Tool::Highlighter: return EditorItemKind::Highlighter;
    case Tool::Text: return EditorItemKind::Text;
    case Tool::Step: return EditorItemKind::Step;
    case Tool::Pixelate: return EditorItemKind::RedactPixelate;
    case Tool::BlackOut: return EditorItemKind::RedactSolid;
    case Tool::Select:
    case Tool::Crop: break;
    }
    return std::nullopt;
}

QRectF pointsBox(const EditorItem &item)
{
    // Bounds every point, unlike the renderer's box, which uses only the first and last.
    return QPolygonF(item.points).boundingRect();
}

} // namespace

EditorViewModel::EditorViewModel(QImage capture, QString originalPath, Deliver deliver, QObject *parent)
    : EditorViewModel(std::move(capture), std::move(originalPath), std::move(deliver), Options{}, parent)
{
}

EditorViewModel::EditorViewModel(QImage capture, QString originalPath, Deliver deliver, Options options,
                                 QObject *parent)
    : QObject(parent)
    , m_document(std::move(capture))
    , m_originalPath(std::move(originalPath))
    , m_deliver(std::move(deliver))
    , m_options(std::move(options))
    , m_color(QColor(kPalette[0].color))
{
    // Rendered once up front, so the canvas shows the capture before any edit.
    m_rendered = renderEditorItems(m_document);
}

void EditorViewModel::setTool(Tool tool)
{
    if (m_tool == tool)
        return;
    m_tool = tool;
    // Switching tools drops a half-drawn item and ends any drag in progress.
    m_pending.reset();
    m_drag = Drag::None;
    emit toolChanged();
    emit changed();
}

void EditorViewModel::setColor(const QColor &color)
{
    // An invalid colour is ignored, and an equal one emits nothing.
    if (m_color == color || !color.isValid())
        return;
    m_color = color;
    emit colorChanged();
}

void EditorViewModel::setStrokeWidth(int width)
{
    // Out-of-range widths are clamped: 0 becomes 1 and 100 becomes 64.
    width = std::clamp(width, 1, 64);
    if (m_strokeWidth == width)
        return;
    m_strokeWidth = width;
    emit strokeWidthChanged();
}

QVariantList EditorViewModel::tools() const
{
    QVariantList list;
    for (const ToolEntry &entry : kTools)
        list << QVariantMap{{QStringLiteral("tool"), QVariant::fromValue(entry.tool)},
                            {QStringLiteral("name"), QString::fromLatin1(entry.name)},
                            {QStringLiteral("key"), QString(QChar::fromLatin1(entry.key))}};
    return list;
}

QVariantList EditorViewModel::palette() const
{
    QVariantList list;
    for (const PaletteEntry &entry : kPalette)
        list << QVariantMap{{QStringLiteral("color"), QColor(entry.color)}, {QStringLiteral("name"), QString::fromLatin1(entry.name)}};
    return list;
}

QVariantList EditorViewModel::strokeWidths() const
{
    QVariantList list;
    for (int width : kWidths)
        list << width;
    return list;
}

QString EditorViewModel::title() const
{
    return QStringLiteral("Edit %1").arg(QFileInfo(m_originalPath).fileName());
}

void EditorViewModel::setZoom(qreal zoom)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    // The fuzzy compare keeps rounding noise from emitting zoomChanged.
    if (qFuzzyCompare(m_zoom, zoom))
        return;
    m_zoom = zoom;
    emit zoomChanged();
}

void EditorViewModel::fit(qreal width, qreal height)
{
    const QSize size = imageSize();
    if (size.isEmpty() || width <= 0 || height <= 0)
        return;
    // Example: a 3840×2160 capture in a 1920×1080 view gives 0.5. A capture smaller than the view
    // stays at 1.
    setZoom(std::min({1.0, width / size.width(), height / size.height()}));
}

bool EditorViewModel::chooseToolByKey(const QString &key)
{
    if (key.size() != 1)
        return false;
    // A lower-case 'a' matches 'A'. A character outside Latin-1 becomes 0 and matches no entry.
    const char typed = key.at(0).toUpper().toLatin1();
    for (const ToolEntry &entry : kTools) {
        if (entry.key == typed) {
            setTool(entry.tool);
            return true;
        }
    }
    return false;
}

void EditorViewModel::press(QPointF point)
{
    m_dragStart = m_dragNow = point;
    m_drag = Drag::None;
    if (m_tool == Tool::Select) {
        const QRectF selected = selectionBounds();
        // The reach is in capture pixels: 10 screen pixels at zoom 0.5 span 20 capture pixels.
        const qreal reach = kHandleReach / m_zoom;
        // Only the selection's bottom-right corner resizes; a press anywhere else selects again.
        if (m_selected && QLineF(point, selected.bottomRight()).length() <= reach) {
            m_drag = Drag::Resize;
        } else {
            // itemAt gives 0 where nothing is hit, and 0 means no selection.
            m_selected = m_document.itemAt(point);
            m_drag = m_selected ? Drag::Move : Drag::None;
        }
        emit changed();
        return;
    }
    if (m_tool == Tool::Crop) {
        m_drag = Drag::Crop;
        return;
    }
    if (m_tool == Tool::Text) {
        // Zero marks a new text, so placeText adds an item instead of editing one.
        m_editingText = 0;
        emit textRequested(point, QString());
        return;
    }
    EditorItem item;
    // Select, Crop and Text returned above, so each remaining tool maps to a kind.
    item.kind = *kindOf(m_tool);
    // Black out is always black, whatever colour is chosen.
    item.color = m_tool == Tool::BlackOut ? QColor(Qt::black) : m_color;
    item.width = m_strokeWidth;
    item.points = {point};
    if (m_tool == Tool::Step) {
        // A click places a badge: the next number.
        m_selected = m_document.add(item);
        documentChanged();
        return;
    }
    if (m_tool != Tool::Pen && m_tool != Tool::Highlighter)
        item.points << point;
    m_pending = item;
    m_drag = Drag::Draw;
    emit changed();
}

void EditorViewModel::drag(QPointF point)
{
    m_dragNow = point;
    if (m_drag == Drag::Draw && m_pending) {
        if (m_pending->kind == EditorItemKind::Pen || m_pending->kind == EditorItemKind::Highlighter) {
            // A repeated position is skipped, so the stroke has no duplicate consecutive points.
            if (m_pending->points.back() != point)
                m_pending->points << point;
        } else {
            m_pending->points.back() = point;
        }
    }
    // Only an active drag repaints, so plain pointer moves do not emit changed.
    if (m_drag != Drag::None)
        emit changed();
}

void EditorViewModel::release(QPointF point)
{
    // The release position becomes the drag's last point before anything is committed.
    drag(point);
    // The mode is cleared before the commit, so selectionBounds no longer adds the drag offset
    // once the document has moved the item.
    const Drag finished = std::exchange(m_drag, Drag::None);
    const QPointF delta = m_dragNow - m_dragStart;
    switch (finished) {
    case Drag::None:
        return;
    case Drag::Draw: {
        EditorItem item = std::move(*m_pending);
        m_pending.reset();
        // A click without a drag makes no line or box; a pen's dot is kept.
        const bool dot = item.points.size() == 1;
        // Any two-point item spanning under 2 px both ways is dropped, e.g. a press at (10,10)
        // released at (11,11).
        if ((dot && item.kind != EditorItemKind::Pen && item.kind != EditorItemKind::Highlighter)
            || (!dot && pointsBox(item).width() < 2 && pointsBox(item).height() < 2 && item.points.size() == 2)) {
            emit changed();
            return;
        }
        m_selected = m_document.add(std::move(item));
        break;
    }
    case Drag::Move:
        // The whole offset from press to release, applied once.
        m_document.move(m_selected, delta);
        break;
    case Drag::Resize: {
        const EditorItem *item = m_document.item(m_selected);
        if (!item)
            break;
        // Single-point items such as text and steps use their bounds(); the others use the box of
        // their points. The top-left stays put and the bottom-right moves by the drag.
        const QRectF from = item->points.size() == 1 ? item->bounds() : pointsBox(*item);
        m_document.resize(m_selected, QRectF(from.topLeft(), from.bottomRight() + delta));
        break;
    }
    case Drag::Crop:
        // Grown to whole pixels, so a fractional drag still covers every pixel it touches.
        m_document.setCrop(QRectF(m_dragStart, m_dragNow).normalized().toAlignedRect());
        break;
    }
    documentChanged();
}

void EditorViewModel::placeText(QPointF point, const QString &text)
{
    // m_editingText is cleared whatever follows. If the edited item is gone, for example undone
    // meanwhile, the text is added as a new item at point.
    if (const int editing = std::exchange(m_editingText, 0); m_document.item(editing)) {
        // Words taken away leave no empty box behind.
        const bool changedWords = text.trimmed().isEmpty() ? m_document.remove(editing) : m_document.setText(editing, text);
        if (changedWords)
            documentChanged();
        return;
    }
    // Whitespace alone adds nothing.
    if (text.trimmed().isEmpty())
        return;
    EditorItem item;
    item.kind = EditorItemKind::Text;
    item.color = m_color;
    item.width = m_strokeWidth;
    item.points = {point};
    item.text = text;
    m_selected = m_document.add(std::move(item));
    documentChanged();
}

bool EditorViewModel::editSelectedText()
{
    const EditorItem *item = m_document.item(m_selected);
    // Refused while Done is writing or after the session ended.
    if (!item || item->kind != EditorItemKind::Text || m_saving || m_finished)
        return false;
    m_editingText = m_selected;
    // The field starts at the item's anchor point, holding its current words.
    emit textRequested(item->points.value(0), item->text);
    return true;
}

bool EditorViewModel::editTextAt(QPointF point)
{
    const int found = m_document.itemAt(point);
    const EditorItem *item = m_document.item(found);
    if (!item || item->kind != EditorItemKind::Text)
        return false;
    // The press of the double click may have begun a drag or asked for a new text.
    m_drag = Drag::None;
    m_pending.reset();
    m_selected = found;
    emit changed();
    return editSelectedText();
}

void EditorViewModel::deleteSelected()
{
    // Zero means no selection; a failed remove re-renders nothing.
    if (m_selected && m_document.remove(m_selected))
        documentChanged();
}

void EditorViewModel::undo()
{
    // A half-drawn stroke is dropped, so it cannot be committed on top of the undone state.
    m_pending.reset();
    if (m_document.undo())
        documentChanged();
}

void EditorViewModel::redo()
{
    if (m_document.redo())
        documentChanged();
}

QRectF EditorViewModel::selectionBounds() const
{
    const EditorItem *item = m_document.item(m_selected);
    if (!item)
        return {};
    QRectF box = item->bounds();
    // While dragging, the box previews the same offset that release applies: moved as a whole, or
    // grown from the bottom-right corner.
    if (m_drag == Drag::Move)
        box.translate(m_dragNow - m_dragStart);
    else if (m_drag == Drag::Resize)
        box.setBottomRight(box.bottomRight() + (m_dragNow - m_dragStart));
    return box.normalized();
}

std::optional<QRectF> EditorViewModel::cropShown() const
{
    // The live crop is shown while it is being dragged.
    if (m_drag == Drag::Crop)
        return QRectF(m_dragStart, m_dragNow).normalized();
    if (const auto crop = m_document.crop())
        return QRectF(*crop);
    return std::nullopt;
}

void EditorViewModel::documentChanged()
{
    // An undo or delete may have removed the selected item; the selection is then cleared.
    if (!m_document.item(m_selected))
        m_selected = 0;
    // The whole picture is rendered again on every change.
    m_rendered = renderEditorItems(m_document);
    emit changed();
}

void EditorViewModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void EditorViewModel::notePainted()
{
    qCDebug(lcApp, "Editor window painted size=%dx%d", imageSize().width(), imageSize().height());
}

void EditorViewModel::done()
{
    if (m_finished || m_saving)
        return;
    // Nothing changed: nothing new to share, the capture went out already.
    if (!m_document.isModified()) {
        // m_finished and m_saving are both false here, so cancel goes through and runs the
        // cancelled callback.
        cancel();
        return;
    }
    m_saving = true;
    emit savingChanged();
    // m_saving stays true until save() finishes and clears it.
    runDetached(save(), "edited capture");
}

QCoro::Task<> EditorViewModel::save()
{
    // Tells whether this object was destroyed while the write ran in the background.
    QPointer<EditorViewModel> self(this);
    // Copied before the suspension, so they stay usable after this object is gone.
    const Deliver deliver = m_deliver;
    const std::function<void()> cancelled = m_options.cancelled;
    // A 4K capture takes about a second to draw, encode and write: the window stays responsive.
    auto write = [document = m_document, original = m_originalPath, replace = m_options.replaceOriginal] {
        // The lambda holds a copy of the document taken at Done, so edits made afterwards do not
        // change what is written. When writing over the original, the original's path is the one
        // delivered.
        if (!replace)
            return writeEditedCopy(renderEditorDocument(document), original);
        writeOverOriginal(renderEditorDocument(document), original);
        return original;
    };
    QString path;
    std::optional<AppError> failure;
    try {
        path = co_await runInBackground(std::move(write));
    } catch (const AppError &error) {
        // Only AppError is caught; the failure is handled after the catch block.
        failure = error;
    }
    if (failure) {
        // The window stays with every item: nothing of the work is lost.
        qCCritical(lcApp, "Edited capture not written: %s", qUtf8Printable(failure->detail()));
        if (!self) {
            // No window is left to try again from: nothing was written.
            if (cancelled)
                cancelled();
            co_return;
        }
        // Saving is cleared so Done can be tried again.
        self->m_saving = false;
        emit self->savingChanged();
        // Shown as the error's description, a colon, then its detail.
        self->setError(failure->errorDescription() + QStringLiteral(": ") + failure->detail());
        co_return;
    }
    qCInfo(lcApp, "Edited capture written path=%s", qUtf8Printable(path));
    // Done was chosen: the copy goes out even if its window was closed meanwhile.
    if (deliver)
        deliver(path);
    // Delivery has already happened above; only the window's own state needs the object.
    if (!self)
        co_return;
    self->m_saving = false;
    // Finished, so any later Done or Cancel returns at once.
    self->m_finished = true;
    emit self->savingChanged();
    emit self->finished();
}

void EditorViewModel::cancel()
{
    // A Cancel while saving is ignored, so the write finishes and delivers.
    if (m_finished || m_saving)
        return;
    m_finished = true;
    // The callback runs before finished is emitted.
    if (m_options.cancelled)
        m_options.cancelled();
    emit finished();
}

} // namespace glimra
