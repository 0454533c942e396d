/*
 * Shows a frozen screen picture in full-screen windows, one per screen, over which the user picks
 * an area. AreaPickerModel holds the selection, the pointer and the outcome. Each AreaPickerWindow
 * only turns mouse and key events into picture pixels for the model and repaints on its changed
 * signal. pickArea places each screen in the picture, makes a dimmed copy, opens the windows and
 * waits for the model's finished signal. The windows hold the model and both images by reference,
 * so pickArea keeps those alive until the windows are destroyed.
 */
#include "capture/QtAreaPicker.h"

#include <QCoroSignal>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <memory>
#include <vector>

#include "capture/WaylandCaptureService.h"

namespace glimra {

namespace {

// The X11 picker's colours.
const QColor kAccent(47, 140, 255);
const QColor kPanel(24, 24, 27, 235);
const QColor kText(255, 255, 255);
const QColor kSubtleText(190, 190, 198);
const QColor kOffScreen(40, 40, 44);
const QColor kDim(0, 0, 0, 128);
const QColor kGuide(255, 255, 255, 150);

int px(qreal points, qreal scale)
{
    return std::max(1, int(std::lround(points * scale)));
}

QFont pixelFont(int pixels)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    return font;
}

} // namespace

AreaPickerWindow::AreaPickerWindow(AreaPickerModel &model, const QImage &frozen, const QImage &dimmed, QRect part,
                                   AreaPicker::FileArea fileArea)
    : m_model(model), m_frozen(frozen), m_dimmed(dimmed), m_part(part), m_fileArea(std::move(fileArea))
{
    setTitle(QStringLiteral("Glimra capture"));
    setCursor(Qt::CrossCursor);
    // A change made through any screen's window updates the cursor and repaints this one, so all
    // screens show the same state.
    QObject::connect(&model, &AreaPickerModel::changed, this, [this] {
        updateCursor();
        update();
    });
}

QPoint AreaPickerWindow::picturePoint(const QPointF &local) const
{
    // Picture pixels per window unit: with a 3840-pixel part in a 1920-wide window, local x 100.5
    // maps to 201 past the part's left edge. The max keeps a zero-size window from dividing by
    // zero.
    const qreal scaleX = m_part.width() / qreal(std::max(1, width()));
    const qreal scaleY = m_part.height() / qreal(std::max(1, height()));
    return m_part.topLeft() + QPoint(int(std::floor(local.x() * scaleX)), int(std::floor(local.y() * scaleY)));
}

void AreaPickerWindow::updateCursor()
{
    using Part = AreaPickerModel::Part;
    Qt::CursorShape shape = Qt::CrossCursor;
    // While dragging, the shape is never applied, because the test below skips setCursor, so the
    // cursor keeps its shape from the press.
    switch (m_model.dragging() ? Part::none : m_model.partAt(m_model.pointer())) {
    case Part::inside: shape = Qt::SizeAllCursor; break;
    case Part::left:
    case Part::right: shape = Qt::SizeHorCursor; break;
    case Part::top:
    case Part::bottom: shape = Qt::SizeVerCursor; break;
    case Part::topLeft:
    case Part::bottomRight: shape = Qt::SizeFDiagCursor; break;
    case Part::topRight:
    case Part::bottomLeft: shape = Qt::SizeBDiagCursor; break;
    case Part::none: break;
    }
    // Set only on a change, since this runs on every change of the model.
    if (!m_model.dragging() && cursor().shape() != shape)
        setCursor(shape);
}

void AreaPickerWindow::mouseMoveEvent(QMouseEvent *event)
{
    m_model.pointerMoved(picturePoint(event->position()));
}

void AreaPickerWindow::mousePressEvent(QMouseEvent *event)
{
    m_model.buttonPressed(event->button(), picturePoint(event->position()), qint64(event->timestamp()));
}

void AreaPickerWindow::mouseReleaseEvent(QMouseEvent *event)
{
    m_model.buttonReleased(event->button(), picturePoint(event->position()));
}

void AreaPickerWindow::keyPressEvent(QKeyEvent *event)
{
    m_model.keyPressed(event->key(), event->modifiers());
}

void AreaPickerWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Everything below is drawn in the picture's pixels. The painter's own viewport is the backing
    // store's device pixels, which a scale factor then enlarges once more: the window's size instead.
    painter.setViewport(QRect(0, 0, width(), height()));
    painter.setWindow(m_part);
    // The whole screen is drawn dimmed first; the area is then drawn again from the frozen
    // picture, so it alone shows at full brightness.
    painter.drawImage(m_part, m_dimmed, m_part);

    const QRect area = m_model.selection();
    const QPoint pointer = m_model.pointer();
    const qreal scale = m_model.scaleAt(pointer);
    if (m_model.hasSelection()) {
        painter.drawImage(area, m_frozen, area);
        // The frame is a band one point wide, drawn as four rectangles just outside the area, so
        // it never covers a pixel that will be captured.
        const int line = px(1, m_model.scaleAt(area.topLeft()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(kAccent);
        const QRect frame = area.adjusted(-line, -line, line, line);
        painter.drawRect(QRect(frame.left(), frame.top(), frame.width(), line));
        painter.drawRect(QRect(frame.left(), area.bottom() + 1, frame.width(), line));
        painter.drawRect(QRect(frame.left(), area.top(), line, area.height()));
        painter.drawRect(QRect(area.right() + 1, area.top(), line, area.height()));
        // Handles appear only when the model reports atRest: eight squares at the corners and edge
        // midpoints, each a white square inset one pixel within an accent border.
        if (m_model.atRest()) {
            const int size = px(7, scale);
            const int xs[] = {area.left(), area.center().x(), area.right()};
            const int ys[] = {area.top(), area.center().y(), area.bottom()};
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    if (row == 1 && column == 1)
                        continue;
                    const QRect handle(xs[column] - size / 2, ys[row] - size / 2, size, size);
                    painter.fillRect(handle, kAccent);
                    painter.fillRect(handle.adjusted(1, 1, -1, -1), Qt::white);
                }
            }
        }
        paintLabel(painter, area);
    } else {
        // With no area yet, crosshair guides span only the monitor under the pointer.
        const QRect monitor = m_model.monitorAt(pointer);
        painter.fillRect(QRect(pointer.x(), monitor.top(), 1, monitor.height()), kGuide);
        painter.fillRect(QRect(monitor.left(), pointer.y(), monitor.width(), 1), kGuide);
    }
    // Drawn last, so the magnifier lies above the frame and the label.
    paintMagnifier(painter);
}

void AreaPickerWindow::paintLabel(QPainter &painter, const QRect &area)
{
    const qreal scale = m_model.scaleAt(area.center());
    // fileArea, when given, turns the area into the saved file's pixels, so the label reads in
    // file pixels rather than picture pixels.
    const QRect inFile = m_fileArea ? m_fileArea(area) : area;
    const QString size = QString::number(inFile.width()) + QStringLiteral(" \u00d7 ") + QString::number(inFile.height());
    const QString position = QString::number(inFile.left()) + QStringLiteral(", ") + QString::number(inFile.top());
    const QString hint = m_model.atRest() ? QStringLiteral("Enter or double-click to capture") : QString();

    const QFont big = pixelFont(px(13, scale));
    const QFont small = pixelFont(px(11, scale));
    const QFontMetrics bigMetrics(big), smallMetrics(small);
    const int gap = px(10, scale), padding = px(6, scale);
    int width = bigMetrics.horizontalAdvance(size) + gap + bigMetrics.horizontalAdvance(position);
    if (!hint.isEmpty())
        width = std::max(width, smallMetrics.horizontalAdvance(hint));
    width += 2 * padding;
    // Measured from the text: at scale 1 with a 16-pixel first line and a 13-pixel hint line, the
    // height is 12 + 16 + 2 + 13 = 43.
    const int height = 2 * padding + bigMetrics.height() + (hint.isEmpty() ? 0 : px(2, scale) + smallMetrics.height());

    // The model picks where the measured label goes.
    const QRect label = m_model.labelRect(QSize(width, height), px(8, scale));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPanel);
    painter.drawRoundedRect(label, px(5, scale), px(5, scale));
    const int baseline = label.top() + padding + bigMetrics.ascent();
    painter.setFont(big);
    painter.setPen(kText);
    painter.drawText(label.left() + padding, baseline, size);
    painter.setPen(kSubtleText);
    // The position follows the size on the same baseline, one gap to its right.
    painter.drawText(label.left() + padding + bigMetrics.horizontalAdvance(size) + gap, baseline, position);
    if (!hint.isEmpty()) {
        painter.setFont(small);
        // The hint's baseline sits below the first line's descent, plus a 2-point gap and the
        // small font's ascent.
        painter.drawText(label.left() + padding,
                         baseline + bigMetrics.descent() + px(2, scale) + smallMetrics.ascent(), hint);
    }
    // Antialiasing is turned off again so the rectangles drawn next keep sharp pixel edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void AreaPickerWindow::paintMagnifier(QPainter &painter)
{
    const QPoint pointer = m_model.pointer();
    const qreal scale = m_model.scaleAt(pointer);
    const int cells = AreaPickerModel::magnifierCells;
    // Each picture pixel becomes a square zoom pixels wide, so the grid is cells × zoom pixels
    // wide.
    const int zoom = px(8, scale), border = px(2, scale), grid = cells * zoom;
    const QFont font = pixelFont(px(12, scale));
    const QFontMetrics metrics(font);
    const int textHeight = metrics.height() + px(6, scale);
    const QRect box = m_model.magnifierRect(QSize(grid + 2 * border, grid + 2 * border + textHeight), px(20, scale));

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPanel);
    painter.drawRoundedRect(box, px(6, scale), px(6, scale));
    painter.setRenderHint(QPainter::Antialiasing, false);

    const QRect inner(box.left() + border, box.top() + border, grid, grid);
    // The pointer's pixel is at offset cells / 2 in this square; that is the cell outlined further
    // down.
    const QRect source(pointer - QPoint(cells / 2, cells / 2), QSize(cells, cells));
    painter.fillRect(inner, kOffScreen);
    // Only pixels inside the picture are drawn; cells beyond its edge keep the kOffScreen fill.
    const QRect shown = source.intersected(m_frozen.rect());
    // Maps picture pixels to their magnified rectangle: with zoom 8, a pixel two columns right of
    // source's left starts 16 pixels right of inner's left.
    const auto cellRect = [&](const QRect &pixels) {
        return QRect(inner.left() + (pixels.left() - source.left()) * zoom,
                     inner.top() + (pixels.top() - source.top()) * zoom, pixels.width() * zoom, pixels.height() * zoom);
    };
    // Outside the area as dim as on the overlay, so the magnifier shows what is in.
    painter.drawImage(cellRect(shown), m_model.hasSelection() ? m_dimmed : m_frozen, shown);
    const QRect area = m_model.selection();
    if (m_model.hasSelection() && shown.intersects(area))
        painter.drawImage(cellRect(shown.intersected(area)), m_frozen, shown.intersected(area));
    // Thin dark lines between cells let single pixels be counted.
    for (int i = 1; i < cells; ++i) {
        painter.fillRect(QRect(inner.left() + i * zoom, inner.top(), 1, grid), QColor(0, 0, 0, 50));
        painter.fillRect(QRect(inner.left(), inner.top() + i * zoom, grid, 1), QColor(0, 0, 0, 50));
    }
    // The area's edges lie on the lines between pixels.
    if (m_model.hasSelection()) {
        // The frame is drawn only if some of it falls inside the grid, and it is clipped to the
        // grid so it cannot spill onto the panel.
        const QRect edges = cellRect(QRect(area.topLeft(), area.size())).intersected(inner);
        if (!edges.isEmpty()) {
            painter.save();
            painter.setClipRect(inner);
            painter.setPen(QPen(kAccent, px(1, scale)));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(cellRect(area));
            painter.restore();
        }
    }
    // The pointer's pixel, outlined dark and light so it shows on any colour.
    const QRect cell(inner.left() + (cells / 2) * zoom, inner.top() + (cells / 2) * zoom, zoom, zoom);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::black);
    painter.drawRect(cell);
    painter.setPen(Qt::white);
    painter.drawRect(cell.adjusted(1, 1, -1, -1));

    painter.setFont(font);
    painter.setPen(kText);
    // The pointer is mapped as a 1×1 rectangle through the same fileArea as the label, so both
    // give the same coordinates.
    const QPoint inFile = m_fileArea ? m_fileArea(QRect(pointer, QSize(1, 1))).topLeft() : pointer;
    painter.drawText(QRect(box.left(), inner.bottom() + 1, box.width(), textHeight), Qt::AlignCenter,
                     QString::number(inFile.x()) + QStringLiteral(", ") + QString::number(inFile.y()));
}

QCoro::Task<std::optional<QRect>> QtAreaPicker::pickArea(QImage frozenScreen, CancellationToken token, FileArea fileArea)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Every screen's name and geometry, so that imageRect can place each screen inside the frozen
    // picture.
    QList<DisplayInfo> displays;
    for (QScreen *screen : screens)
        displays.append({screen->name(), QRectF(screen->geometry())});

    QList<AreaPickerModel::Monitor> monitors;
    for (QScreen *screen : screens) {
        const QRect part = WaylandCaptureService::imageRect(QRectF(screen->geometry()), displays, frozenScreen.size());
        // The scale is picture pixels per screen unit: a 2880-pixel part on a 1440-wide screen
        // gives 2.0. It sets the size of the frame, handles and text on that monitor.
        monitors.append({part, part.width() / qreal(std::max(1, screen->geometry().width()))});
    }
    // Keeps the monitor list non-empty so that constFirst below is valid.
    if (monitors.isEmpty())
        monitors.append({frozenScreen.rect(), 1.0});
    QImage dimmed = frozenScreen.convertToFormat(QImage::Format_RGB32);
    // The painter is a temporary, so its drawing is finished by the end of this statement, before
    // any window uses the image.
    QPainter(&dimmed).fillRect(dimmed.rect(), kDim);

    // A Wayland client cannot ask where the pointer is: start in the middle of the first screen.
    AreaPickerModel model(monitors, monitors.constFirst().geometry.center());
    std::vector<std::unique_ptr<AreaPickerWindow>> windows;
    for (int i = 0; i < screens.size(); ++i) {
        // Window i and monitor i come from the same screen, since both lists follow the order of
        // screens.
        auto window = std::make_unique<AreaPickerWindow>(model, frozenScreen, dimmed, monitors[i].geometry, fileArea);
        window->setScreen(screens[i]);
        window->setGeometry(screens[i]->geometry());
        window->showFullScreen();
        windows.push_back(std::move(window));
    }
    // The first window is activated so that key presses reach the model.
    if (!windows.empty())
        windows.front()->requestActivate();

    // Waits only while the model is still choosing, since a finished signal that was already sent
    // would not come again.
    if (model.outcome() == AreaPickerModel::Outcome::choosing) {
        // Cancelling the token while this wait is under way calls model.cancel().
        const CancellationToken::Registration closePicker = token.onCancel([&model] { model.cancel(); });
        co_await qCoro(&model, &AreaPickerModel::finished);
    }
    // The windows are destroyed here, while the model and the images they refer to still exist.
    windows.clear();
    // Any outcome other than confirmed, such as a cancel, gives no area.
    if (model.outcome() != AreaPickerModel::Outcome::confirmed)
        co_return std::nullopt;
    co_return model.result();
}

} // namespace glimra
