#pragma once

#include <memory>

#include "core/Services.h"

namespace glimra {

class DefaultsStore;
class ScreenshotPortal;

// On Wayland the screen is the desktop portal's to give: granted while a screenshot portal
// answers; asking is a screenshot request, for which the portal shows its own permission dialog
// where the desktop has one.
class WaylandPermissionService : public PermissionService
{
public:
    WaylandPermissionService(DefaultsStore &defaults, std::shared_ptr<ScreenshotPortal> portal);

    QCoro::Task<PermissionState> checkScreenRecording() override;
    QCoro::Task<PermissionState> requestScreenRecording() override;
    QCoro::Task<> openSystemSettings() override;

private:
    DefaultsStore &m_defaults;
    std::shared_ptr<ScreenshotPortal> m_portal;
};

} // namespace glimra
