#pragma once

#include <memory>

#include "capture/AreaPicker.h"
#include "capture/CapturePlatform.h"
#include "core/Services.h"

namespace glimra {

class DefaultsStore;
class ScreenshotPortal;

// Takes screenshots through the desktop portal, the only way into the screen of a Wayland
// desktop: the whole screen without asking where the portal allows it, an area through our own
// picker over the portal's picture, a window through the portal's own dialog where the desktop's
// dialog can pick one.
class WaylandCaptureService : public CaptureService
{
public:
    struct Parts
    {
        std::shared_ptr<CapturePlatform> platform;
        std::shared_ptr<ScreenshotPortal> portal;
        std::shared_ptr<AreaPicker> picker;
        // Whether the desktop's interactive screenshot lets the user pick a window.
        bool portalPicksWindows = false;
    };

    WaylandCaptureService(DefaultsStore &defaults, Parts parts);

    QCoro::Task<QUrl> capture(CaptureMode mode, CancellationToken token) override;
    QCoro::Task<PermissionState> checkPermission() override;

    // The pixels of a display in a picture that covers all of them (desktop coordinates scaled
    // by the picture's size).
    static QRect imageRect(const QRectF &display, const QList<DisplayInfo> &displays, const QSize &imageSize);

private:
    QCoro::Task<QByteArray> takeScreenshot(CaptureMode mode, CancellationToken token);

    DefaultsStore &m_defaults;
    Parts m_parts;
};

} // namespace glimra
