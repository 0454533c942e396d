#include "capture/WaylandCaptureService.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "capture/CaptureSteps.h"
#include "capture/DisplayChoice.h"
#include "capture/MacOSPermissionService.h"
#include "core/Logging.h"
#include "core/PlatformWords.h"
#include "platform/NewFile.h"
#include "platform/ScreenshotPortal.h"
#include "platform/WaylandScreenCopy.h"

#include "PngWriter.h"

namespace glimra {

namespace {

QImage decoded(const QByteArray &picture)
{
    QImage image = QImage::fromData(picture);
    if (image.isNull()) {
        qCCritical(lcCapture, "The screenshot portal's picture cannot be read");
        throw AppError::captureFailed(QStringLiteral("The screenshot portal's picture cannot be read"));
    }
    return image;
}

// The capture tool's encoder, made for speed: a screenshot is written once, then read by people.
QByteArray encoded(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    screencapture::PixelSource source;
    source.data = image.constBits();
    source.stride = int(image.bytesPerLine());
    source.width = image.width();
    source.height = image.height();
    std::vector<uint8_t> png;
    std::string error;
    if (!screencapture::encodePng(source, png, error))
        throw AppError::captureFailed(QStringLiteral("The captured area could not be encoded as PNG"));
    return QByteArray(reinterpret_cast<const char *>(png.data()), qsizetype(png.size()));
}

} // namespace

WaylandCaptureService::WaylandCaptureService(DefaultsStore &defaults, Parts parts)
    : m_defaults(defaults), m_parts(std::move(parts))
{
}

QRect WaylandCaptureService::imageRect(const QRectF &display, const QList<DisplayInfo> &displays, const QSize &imageSize)
{
    QRectF desktop;
    for (const DisplayInfo &info : displays)
        desktop = desktop.united(info.frame);
    if (desktop.isEmpty())
        return QRect(QPoint(0, 0), imageSize);
    const qreal scaleX = imageSize.width() / desktop.width();
    const qreal scaleY = imageSize.height() / desktop.height();
    const QPoint topLeft(int(std::lround((display.left() - desktop.left()) * scaleX)),
                         int(std::lround((display.top() - desktop.top()) * scaleY)));
    const QPoint end(int(std::lround((display.right() - desktop.left()) * scaleX)),
                     int(std::lround((display.bottom() - desktop.top()) * scaleY)));
    return QRect(topLeft, end - QPoint(1, 1)).intersected(QRect(QPoint(0, 0), imageSize));
}

std::optional<QImage> WaylandCaptureService::ownPixels(const QRect &area,
                                                      const QList<WaylandScreenCopy::Picture::Output> &outputs,
                                                      const QSize &pictureSize)
{
    const auto own = ownArea(area, outputs, pictureSize);
    if (!own)
        return std::nullopt;
    return outputs[own->first].image.copy(own->second);
}

std::optional<std::pair<int, QRect>> WaylandCaptureService::ownArea(const QRect &area,
                                                                    const QList<WaylandScreenCopy::Picture::Output> &outputs,
                                                                    const QSize &pictureSize)
{
    QRect desktop;
    for (const WaylandScreenCopy::Picture::Output &output : outputs)
        desktop |= output.place;
    if (outputs.size() < 2 || desktop.isEmpty())
        return std::nullopt;
    const qreal scale = pictureSize.width() / qreal(desktop.width());
    for (int index = 0; index < outputs.size(); ++index) {
        const WaylandScreenCopy::Picture::Output &output = outputs[index];
        const QRectF part(QPointF(output.place.topLeft() - desktop.topLeft()) * scale, QSizeF(output.place.size()) * scale);
        if (!part.contains(QRectF(area)) || part.isEmpty())
            continue;
        // Own pixels per pixel of the picture; the picture's pixel edges never fall inside an own one
        // for a whole-number ratio, and where they do the own pixel is taken whole.
        const qreal own = output.image.width() / part.width();
        const qreal slack = 1e-6;
        const int left = int(std::floor((area.left() - part.left()) * own + slack));
        const int top = int(std::floor((area.top() - part.top()) * own + slack));
        const int right = int(std::ceil((area.left() + area.width() - part.left()) * own - slack));
        const int bottom = int(std::ceil((area.top() + area.height() - part.top()) * own - slack));
        return std::pair(index, QRect(left, top, right - left, bottom - top).intersected(output.image.rect()));
    }
    return std::nullopt;
}

QCoro::Task<WaylandCaptureService::Screen> WaylandCaptureService::takeScreenshot(CaptureMode mode, CancellationToken token)
{
    token.throwIfCancelled();
    // Only the portal's dialog can pick a window.
    bool screenCopy = m_parts.screenCopy && mode != CaptureMode::window;
    if (screenCopy)
        screenCopy = co_await m_parts.screenCopy->isOffered();
    if (screenCopy) {
        WaylandScreenCopy::Picture picture = co_await m_parts.screenCopy->copyScreen();
        token.throwIfCancelled();
        switch (picture.outcome) {
        case WaylandScreenCopy::Picture::Outcome::copied:
            co_return Screen{std::move(picture.image), {}, std::move(picture.outputs)};
        case WaylandScreenCopy::Picture::Outcome::notOffered:
            break;
        case WaylandScreenCopy::Picture::Outcome::failed:
            qCCritical(lcCapture, "Screen copy failed: %s", qUtf8Printable(picture.detail));
            throw AppError::captureFailed(picture.detail);
        }
    }
    QByteArray png = co_await portalScreenshot(mode, token);
    // Read whole even when it is kept as it came: what cannot be read is no capture.
    QImage image = decoded(png);
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        png.clear();
    co_return Screen{std::move(image), std::move(png)};
}

QCoro::Task<QByteArray> WaylandCaptureService::portalScreenshot(CaptureMode mode, CancellationToken token)
{
    ScreenshotPortal &portal = *m_parts.portal;
    ScreenshotPortal::Answer answer;
    {
        // A newer capture or quitting ends the portal's dialog too.
        const CancellationToken::Registration closeRequest = token.onCancel([&portal] { portal.cancel(); });
        // Only a window is the desktop's to choose; everything else is a picture of the whole screen.
        answer = co_await portal.screenshot(mode == CaptureMode::window);
    }
    token.throwIfCancelled();
    switch (answer.outcome) {
    case ScreenshotPortal::Answer::Outcome::saved:
        co_return answer.png;
    case ScreenshotPortal::Answer::Outcome::cancelled:
        qCInfo(lcCapture, "Capture cancelled by user in the screenshot portal");
        throw AppError::cancelled();
    case ScreenshotPortal::Answer::Outcome::refused:
        qCCritical(lcCapture, "Capture blocked by missing screen recording permission");
        qCInfo(lcCapture, "The screenshot portal refused: %s", qUtf8Printable(answer.detail));
        throw AppError::permissionDenied(PermissionState::requiresSystemSettings);
    case ScreenshotPortal::Answer::Outcome::failed:
        break;
    }
    qCCritical(lcCapture, "Screenshot portal failed: %s", qUtf8Printable(answer.detail));
    throw AppError::captureFailed(answer.detail);
}

QCoro::Task<QUrl> WaylandCaptureService::capture(CaptureMode mode, CancellationToken token)
{
    const QString outputPath = newTemporaryCapturePath();
    DisplayPick display;
    if (mode == CaptureMode::fullScreen) {
        display = co_await pickDisplay(*m_parts.platform);
        if (display.cancelled)
            throw AppError::cancelled();
    } else if (mode == CaptureMode::window && !m_parts.portalPicksWindows) {
        qCCritical(lcCapture, "Window capture is not offered by this desktop's screenshot portal");
        throw AppError::captureFailed(words::windowCaptureUnavailable());
    }
    token.throwIfCancelled();

    RestoreAfterCapture hidden(*m_parts.platform);
    co_await hidden.hide(token);
    qCInfo(lcCapture, "Starting capture mode=%s", qUtf8Printable(rawValue(mode)));
    const Screen screen = co_await takeScreenshot(mode, token);
    QByteArray png;
    if (display.chosen) {
        // The output's own pixels where the compositor gave them: the whole desktop's picture is
        // at its finest scale, an output at a smaller one would come out enlarged.
        const auto own = std::find_if(screen.outputs.cbegin(), screen.outputs.cend(), [&](const auto &output) {
            return QRectF(output.place) == display.chosen->frame;
        });
        if (own != screen.outputs.cend())
            png = encoded(own->image);
        else
            png = encoded(screen.image.copy(imageRect(display.chosen->frame, display.displays, screen.image.size())));
    } else if (mode == CaptureMode::selectedArea) {
        const QRect area = co_await chooseArea(screen, token);
        png = areaPixels(screen, area);
    } else {
        png = screen.png.isEmpty() ? encoded(screen.image) : screen.png;
    }
    co_return written(outputPath, png);
}

QCoro::Task<QUrl> WaylandCaptureService::captureAfter(CaptureMode mode, Wait wait, CancellationToken token)
{
    if (mode != CaptureMode::selectedArea)
        co_return co_await CaptureService::captureAfter(mode, std::move(wait), token);
    // The area is chosen over the screen as it is, and taken from the screen as it is after the
    // wait: a menu opened meanwhile is in the picture.
    RestoreAfterCapture hidden(*m_parts.platform);
    co_await hidden.hide(token);
    qCInfo(lcCapture, "Starting capture mode=%s", qUtf8Printable(rawValue(mode)));
    QRect area;
    {
        const Screen frozen = co_await takeScreenshot(mode, token);
        area = co_await chooseArea(frozen, token);
    }
    co_await wait(token);
    token.throwIfCancelled();
    // Whatever showed during the wait leaves the screen before the picture.
    RestoreAfterCapture waitShown(*m_parts.platform);
    co_await waitShown.hide(token);
    token.throwIfCancelled();
    const Screen live = co_await takeScreenshot(mode, token);
    co_return written(newTemporaryCapturePath(), areaPixels(live, area));
}

QCoro::Task<QRect> WaylandCaptureService::chooseArea(const Screen &screen, CancellationToken token)
{
    // The picker tells the size the file will have: an output's own pixels where the area is on one.
    const auto fileArea = [outputs = screen.outputs, size = screen.image.size()](const QRect &area) {
        const auto own = ownArea(area, outputs, size);
        return own ? own->second : area;
    };
    const std::optional<QRect> area = co_await m_parts.picker->pickArea(screen.image, token, fileArea);
    token.throwIfCancelled();
    if (!area || area->isEmpty()) {
        qCInfo(lcCapture, "Capture cancelled by user in the area picker");
        throw AppError::cancelled();
    }
    co_return *area;
}

QByteArray WaylandCaptureService::areaPixels(const Screen &screen, const QRect &area)
{
    // On one output, its own pixels: the picture is at the finest scale of all of them.
    const std::optional<QImage> own = ownPixels(area, screen.outputs, screen.image.size());
    return encoded(own ? *own : screen.image.copy(area));
}

QUrl WaylandCaptureService::written(const QString &outputPath, const QByteArray &png)
{
    const QString error = writeNewFile(outputPath, png);
    if (!error.isEmpty()) {
        qCCritical(lcCapture, "Temporary capture file could not be written: %s", qUtf8Printable(error));
        throw AppError::captureFailed(error);
    }
    qCInfo(lcCapture, "Capture succeeded tempPath=%s", qUtf8Printable(outputPath));
    return QUrl::fromLocalFile(outputPath);
}

QCoro::Task<PermissionState> WaylandCaptureService::checkPermission()
{
    // A compositor that copies its screen for clients lets us read it without the portal.
    bool readable = false;
    if (m_parts.screenCopy)
        readable = co_await m_parts.screenCopy->isOffered();
    if (!readable)
        readable = co_await m_parts.portal->isAvailable();
    const PermissionState state = MacOSPermissionService::currentState(m_defaults, readable);
    qCDebug(lcCapture, "checkPermission \u2192 %s", qUtf8Printable(caseName(state)));
    co_return state;
}

} // namespace glimra
