#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "capture/AreaPicker.h"
#include "capture/CapturePlatform.h"
#include "core/Services.h"
#include "platform/WaylandScreenCopy.h"

namespace glimra {

class DefaultsStore;
class ScreenshotPortal;
class WaylandScreenCopy;

// Takes screenshots on a Wayland desktop, which lets a program read the screen in two ways: the
// compositor's screen-copy protocol where it offers one to clients (wlroots desktops: at once, in
// memory), else the desktop portal (GNOME, KDE: through the portal's file). The whole screen
// without asking, an area through our own picker over that picture, a window through the
// portal's own dialog where the desktop's dialog can pick one.
class WaylandCaptureService : public CaptureService
{
public:
    struct Parts
    {
        std::shared_ptr<CapturePlatform> platform;
        std::shared_ptr<ScreenshotPortal> portal;
        std::shared_ptr<AreaPicker> picker;
        // None: the portal alone.
        std::shared_ptr<WaylandScreenCopy> screenCopy;
        // Whether the desktop's interactive screenshot lets the user pick a window.
        bool portalPicksWindows = false;
    };

    WaylandCaptureService(DefaultsStore &defaults, Parts parts);

    QCoro::Task<QUrl> capture(CaptureMode mode, CancellationToken token) override;
    // An area is chosen first and taken after the wait; the rest waits first.
    QCoro::Task<QUrl> captureAfter(CaptureMode mode, Wait wait, CancellationToken token) override;
    QCoro::Task<PermissionState> checkPermission() override;

    // The pixels of a display in a picture that covers all of them (desktop coordinates scaled
    // by the picture's size).
    static QRect imageRect(const QRectF &display, const QList<DisplayInfo> &displays, const QSize &imageSize);
    // An area of the desktop's picture (of the given size) in the own pixels of the output that
    // holds all of it, every pixel it touches; none where it spans outputs or there is one output.
    static std::optional<QImage> ownPixels(const QRect &area, const QList<WaylandScreenCopy::Picture::Output> &outputs,
                                           const QSize &pictureSize);
    // Where ownPixels takes them from: the output's index and the rectangle in its own pixels.
    static std::optional<std::pair<int, QRect>> ownArea(const QRect &area, const QList<WaylandScreenCopy::Picture::Output> &outputs,
                                                        const QSize &pictureSize);

private:
    struct Screen
    {
        QImage image;
        QByteArray png; // the portal's file as it came, where it came as a PNG
        // Each output in its own pixels where the compositor copied them one by one.
        QList<WaylandScreenCopy::Picture::Output> outputs;
    };
    QCoro::Task<Screen> takeScreenshot(CaptureMode mode, CancellationToken token);
    QCoro::Task<QByteArray> portalScreenshot(CaptureMode mode, CancellationToken token);
    // Throws cancelled when the user chose none.
    QCoro::Task<QRect> chooseArea(const Screen &screen, CancellationToken token);
    static QByteArray areaPixels(const Screen &screen, const QRect &area);
    static QUrl written(const QString &outputPath, const QByteArray &png);

    DefaultsStore &m_defaults;
    Parts m_parts;
};

} // namespace glimra
