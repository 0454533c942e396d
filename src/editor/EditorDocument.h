#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace glimra {

// What an annotation is. Coordinates are the capture's own pixels, whatever the screen's scale.
enum class EditorItemKind {
    Arrow,
    Line,
    Rectangle,
    Ellipse,
    Pen,
    Highlighter,
    Text,
    Step,
    RedactSolid,
    RedactPixelate,
};

struct EditorItem
{
    int id = 0;
    EditorItemKind kind = EditorItemKind::Rectangle;
    QColor color = Qt::red;
    qreal width = 4;
    // Two points for the lines and boxes (start and end of the drag), the whole path for the pen
    // and the highlighter, one for the text's top left and a step's centre.
    QList<QPointF> points;
    QString text;

    // The box the item covers, its stroke included.
    QRectF bounds() const;
    bool isRedaction() const { return kind == EditorItemKind::RedactSolid || kind == EditorItemKind::RedactPixelate; }
};

// A capture being annotated: its pixels stay untouched, the items and the crop are kept apart and
// every change can be undone until the document is rendered.
class EditorDocument
{
public:
    explicit EditorDocument(QImage original = {});

    const QImage &original() const { return m_original; }
    QSize size() const { return m_original.size(); }
    const std::vector<EditorItem> &items() const { return m_state.items; }
    std::optional<QRect> crop() const { return m_state.crop; }
    const EditorItem *item(int id) const;
    // The number a step badge shows: steps count up in the order they were placed.
    int stepNumber(int id) const;

    // Each returns false, changing nothing, for an unknown item or an empty result.
    int add(EditorItem item);
    bool move(int id, QPointF delta);
    bool resize(int id, const QRectF &bounds);
    bool setText(int id, const QString &text);
    bool remove(int id);
    // The area kept, clipped to the capture; an empty one is refused.
    bool setCrop(const QRect &area);
    bool clearCrop();
    // The topmost item under a point, or 0.
    int itemAt(QPointF point) const;

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    bool undo();
    bool redo();
    bool isModified() const { return !m_state.items.empty() || m_state.crop.has_value(); }

private:
    struct State
    {
        std::vector<EditorItem> items;
        std::optional<QRect> crop;
    };
    EditorItem *find(int id);
    void record();

    QImage m_original;
    State m_state;
    std::vector<State> m_undo;
    std::vector<State> m_redo;
    int m_nextId = 1;
};

} // namespace glimra
