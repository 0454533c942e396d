#pragma once

#include <QImage>
#include <QPointer>
#include <QRasterWindow>

#include "capture/AreaPicker.h"
#include "capture/AreaPickerModel.h"

namespace glimra {

// One screen's part of the area picker: the frozen picture, dimmed outside the area, with the
// area's frame and handles, its size label and the magnifier, drawn like glimra-screencapture's
// X11 picker. It draws the model and hands it the input; nothing else.
class AreaPickerWindow : public QRasterWindow
{
public:
    // part: the screen's rectangle in the picture's pixels.
    AreaPickerWindow(AreaPickerModel &model, const QImage &frozen, const QImage &dimmed, QRect part,
                     AreaPicker::FileArea fileArea);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPoint picturePoint(const QPointF &local) const;
    void updateCursor();
    void paintLabel(QPainter &painter, const QRect &area);
    void paintMagnifier(QPainter &painter);

    AreaPickerModel &m_model;
    const QImage &m_frozen;
    const QImage &m_dimmed;
    QRect m_part;
    AreaPicker::FileArea m_fileArea;
};

// The picker as Qt windows covering every screen, one each.
class QtAreaPicker : public AreaPicker
{
public:
    QCoro::Task<std::optional<QRect>> pickArea(QImage frozenScreen, CancellationToken token, FileArea fileArea = {}) override;
};

} // namespace glimra
