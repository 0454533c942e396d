#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "editor/EditorViewModel.h"

namespace glimra {

// Paints the capture with its items at the view model's zoom and hands the pointer to it in the
// capture's pixels. The placed items come from the view model's rendered picture; only the
// stroke under way is drawn here, so a long pen stroke on a large capture stays fluid.
class EditorCanvas : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(glimra::EditorViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)

public:
    explicit EditorCanvas(QQuickItem *parent = nullptr);

    EditorViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(EditorViewModel *viewModel);
    void paint(QPainter *painter) override;

signals:
    void viewModelChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QPointF toCapture(QPointF point) const;
    void resizeToZoom();

    QPointer<EditorViewModel> m_viewModel;
};

} // namespace glimra
