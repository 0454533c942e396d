/*
 * Draws the editor's capture at the view model's zoom and turns the left button's presses, drags,
 * releases and double clicks into calls on the view model in capture pixels. It follows the view
 * model's changed and zoomChanged signals, repainting on the first and resizing itself on the
 * second. Painting comes in layers: the rendered picture, then the pending item or redaction box,
 * the dimmed area outside the crop, and last the selection frame with its corner handle.
 */
#include "editor/EditorCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "editor/EditorRenderer.h"

namespace glimra {

EditorCanvas::EditorCanvas(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    // Tells Qt Quick the item fills its area with opaque pixels, so nothing beneath needs to show
    // through.
    setOpaquePainting(true);
}

void EditorCanvas::setViewModel(EditorViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    // Drops only the connections from the previous view model to this canvas.
    if (m_viewModel)
        disconnect(m_viewModel, nullptr, this, nullptr);
    m_viewModel = viewModel;
    if (m_viewModel) {
        connect(m_viewModel, &EditorViewModel::changed, this, [this] { update(); });
        connect(m_viewModel, &EditorViewModel::zoomChanged, this, &EditorCanvas::resizeToZoom);
    }
    resizeToZoom();
    emit viewModelChanged();
}

void EditorCanvas::resizeToZoom()
{
    if (!m_viewModel)
        return;
    const qreal zoom = m_viewModel->zoom();
    // For a 1920×1080 capture at zoom 0.5 the canvas asks for 960×540.
    setImplicitSize(m_viewModel->imageSize().width() * zoom, m_viewModel->imageSize().height() * zoom);
    update();
}

QPointF EditorCanvas::toCapture(QPointF point) const
{
    // At zoom 2, a press at (100, 50) on the canvas lands on capture pixel (50, 25).
    return m_viewModel ? point / m_viewModel->zoom() : point;
}

void EditorCanvas::paint(QPainter *painter)
{
    if (!m_viewModel)
        return;
    const qreal zoom = m_viewModel->zoom();
    // Smoothing only when the picture is shrunk; at zoom 1 and above the capture's pixels stay
    // sharp.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1);
    // Everything after this is drawn in capture pixels, so pen widths are divided by zoom to stay
    // constant on screen.
    painter->scale(zoom, zoom);
    const QImage &picture = m_viewModel->rendered();
    painter->drawImage(QPointF(0, 0), picture);
    if (const auto &pending = m_viewModel->pending()) {
        if (pending->isRedaction()) {
            // Shown as a box while it is dragged: the redaction itself is made once it is placed.
            const QRectF box = QRectF(pending->points.front(), pending->points.back()).normalized();
            painter->fillRect(box, QColor(0, 0, 0, 110));
            painter->setPen(QPen(Qt::white, 1 / zoom, Qt::DashLine));
            painter->drawRect(box);
        } else {
            paintEditorAnnotation(*painter, *pending, m_viewModel->document().stepNumber(0) + 1);
        }
    }
    if (const auto crop = m_viewModel->cropShown()) {
        // What the crop leaves out is dimmed.
        QPainterPath outside;
        // The path holds the whole picture and the crop; under the default odd-even fill only the
        // ring between them is painted.
        outside.addRect(QRectF(QPointF(0, 0), QSizeF(picture.size())));
        outside.addRect(*crop);
        painter->fillPath(outside, QColor(0, 0, 0, 140));
        painter->setPen(QPen(Qt::white, 1 / zoom, Qt::DashLine));
        painter->drawRect(*crop);
    }
    const QRectF selected = m_viewModel->selectionBounds();
    if (!selected.isEmpty()) {
        painter->setPen(QPen(QColor(0x1e, 0x88, 0xe5), 1.5 / zoom, Qt::DashLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(selected);
        // An 8-pixel handle on screen, centred on the selection's bottom right corner.
        const qreal handle = 8 / zoom;
        painter->fillRect(QRectF(selected.bottomRight() - QPointF(handle / 2, handle / 2), QSizeF(handle, handle)),
                          QColor(0x1e, 0x88, 0xe5));
    }
}

void EditorCanvas::mousePressEvent(QMouseEvent *event)
{
    if (!m_viewModel)
        return;
    // A surrounding view that pans must not take the stroke over.
    setKeepMouseGrab(true);
    m_viewModel->press(toCapture(event->position()));
    event->accept();
}

void EditorCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (m_viewModel)
        m_viewModel->drag(toCapture(event->position()));
}

void EditorCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    // Hands the pointer back to surrounding views before the stroke ends.
    setKeepMouseGrab(false);
    if (m_viewModel)
        m_viewModel->release(toCapture(event->position()));
}

void EditorCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click that opens no text for editing goes to the base class.
    if (m_viewModel && m_viewModel->editTextAt(toCapture(event->position())))
        event->accept();
    else
        QQuickPaintedItem::mouseDoubleClickEvent(event);
}

} // namespace glimra
