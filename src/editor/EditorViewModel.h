#pragma once

#include <QColor>
#include <QImage>
#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "editor/EditorDocument.h"

namespace glimra {

// The editor window's logic: the tool in hand, pointer strokes in the capture's pixels turned into
// items, selection, undo, and Done (the edited copy written beside the original, then handed on)
// or Cancel (nothing written).
class EditorViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the shell with the capture to edit")
    Q_PROPERTY(Tool tool READ tool WRITE setTool NOTIFY toolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(QVariantList palette READ palette CONSTANT)
    Q_PROPERTY(QVariantList strokeWidths READ strokeWidths CONSTANT)
    Q_PROPERTY(QSize imageSize READ imageSize CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(qreal zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Done is writing the copy: a second Done, and Cancel, wait for it.
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    enum class Tool { Select, Arrow, Line, Rectangle, Ellipse, Pen, Highlighter, Text, Step, Pixelate, BlackOut, Crop };
    Q_ENUM(Tool)

    // Takes the written picture's path (a new capture to deliver): the copy's, or the original's
    // when it was written over.
    using Deliver = std::function<void(const QString &path)>;

    struct Options
    {
        // Done writes over the original instead of a copy beside it.
        bool replaceOriginal = false;
        // Cancel, or Done with nothing changed: nothing was written.
        std::function<void()> cancelled;
    };

    EditorViewModel(QImage capture, QString originalPath, Deliver deliver, QObject *parent = nullptr);
    EditorViewModel(QImage capture, QString originalPath, Deliver deliver, Options options, QObject *parent = nullptr);

    Tool tool() const { return m_tool; }
    void setTool(Tool tool);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    int strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(int width);
    // Each tool's name (as screen readers say it) and its one-key shortcut.
    QVariantList tools() const;
    // The colours with their names.
    QVariantList palette() const;
    QVariantList strokeWidths() const;
    QSize imageSize() const { return m_document.size(); }
    QString title() const;
    bool canUndo() const { return m_document.canUndo(); }
    bool canRedo() const { return m_document.canRedo(); }
    bool hasSelection() const { return m_selected != 0; }
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);
    QString error() const { return m_error; }
    bool saving() const { return m_saving; }

    // The pointer in the capture's pixels.
    Q_INVOKABLE void press(QPointF point);
    Q_INVOKABLE void drag(QPointF point);
    Q_INVOKABLE void release(QPointF point);
    // A text typed where the text tool was pressed; an empty one is no item. While a text item's
    // words are being edited, they become its words instead (none: the item goes), one undoable step.
    Q_INVOKABLE void placeText(QPointF point, const QString &text);
    // The selected text item's words to edit (Enter); false when no text item is selected.
    Q_INVOKABLE bool editSelectedText();
    // A double click: the text item there is selected and its words edited; false when none is there.
    Q_INVOKABLE bool editTextAt(QPointF point);
    // The text field was closed without its words (Escape).
    Q_INVOKABLE void textEntryClosed() { m_editingText = 0; }
    // A tool's key, as typed (upper or lower case); false for a key that is none.
    Q_INVOKABLE bool chooseToolByKey(const QString &key);
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void zoomIn() { setZoom(m_zoom * 1.25); }
    Q_INVOKABLE void zoomOut() { setZoom(m_zoom / 1.25); }
    // The zoom at which the whole capture fits a view of that size (never above 1).
    Q_INVOKABLE void fit(qreal width, qreal height);
    // The window's first frame with the capture, for the benchmark (a debug line).
    Q_INVOKABLE void notePainted();
    Q_INVOKABLE void done();
    Q_INVOKABLE void cancel();

    const EditorDocument &document() const { return m_document; }
    // The capture with the placed items, crop not applied: what the canvas shows under the stroke.
    const QImage &rendered() const { return m_rendered; }
    // The item being drawn, not placed yet.
    const std::optional<EditorItem> &pending() const { return m_pending; }
    // The selected item's box, moved along while it is being dragged.
    QRectF selectionBounds() const;
    // The crop being dragged, else the document's.
    std::optional<QRectF> cropShown() const;

signals:
    void toolChanged();
    void colorChanged();
    void strokeWidthChanged();
    void zoomChanged();
    void errorChanged();
    void savingChanged();
    // The document, the stroke under way or the selection changed: the canvas paints again.
    void changed();
    // The text tool was pressed there, or a text item's words are edited: the view asks for the
    // words, starting from these.
    void textRequested(QPointF point, const QString &text);
    // Done went through or Cancel: the window goes.
    void finished();

private:
    enum class Drag { None, Draw, Move, Resize, Crop };
    void documentChanged();
    void setError(const QString &error);
    // Done's work: drawn, encoded and written on a worker, then handed on.
    QCoro::Task<> save();

    EditorDocument m_document;
    QString m_originalPath;
    Deliver m_deliver;
    Options m_options;
    QImage m_rendered;
    Tool m_tool = Tool::Arrow;
    QColor m_color;
    int m_strokeWidth = 4;
    qreal m_zoom = 1;
    QString m_error;
    std::optional<EditorItem> m_pending;
    int m_selected = 0;
    // The text item whose words the view's field edits; 0 for a new one.
    int m_editingText = 0;
    Drag m_drag = Drag::None;
    QPointF m_dragStart;
    QPointF m_dragNow;
    bool m_finished = false;
    bool m_saving = false;
};

} // namespace glimra
