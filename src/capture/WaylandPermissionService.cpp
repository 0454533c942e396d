/*
 * Answers the screen-recording permission questions from the screenshot portal alone. Checking
 * asks whether the portal is available and lets MacOSPermissionService::currentState turn that,
 * with the stored defaults, into a state. Requesting records in the defaults that a request was
 * made, then asks the portal for a whole-screen screenshot and maps only a saved answer to
 * granted.
 */
#include "capture/WaylandPermissionService.h"

#include "capture/MacOSPermissionService.h"
#include "core/Logging.h"
#include "platform/DefaultsStore.h"
#include "platform/ScreenshotPortal.h"

namespace glimra {

WaylandPermissionService::WaylandPermissionService(DefaultsStore &defaults, std::shared_ptr<ScreenshotPortal> portal)
    : m_defaults(defaults), m_portal(std::move(portal))
{
}

QCoro::Task<PermissionState> WaylandPermissionService::checkScreenRecording()
{
    const bool portal = co_await m_portal->isAvailable();
    const PermissionState state = MacOSPermissionService::currentState(m_defaults, portal);
    qCDebug(lcPermission, "checkScreenRecording \u2192 %s", qUtf8Printable(caseName(state)));
    co_return state;
}

QCoro::Task<PermissionState> WaylandPermissionService::requestScreenRecording()
{
    qCInfo(lcPermission, "Requesting screen recording permission");
    // The flag is stored before the portal answers, so it stays set even when the request is then
    // cancelled, refused or fails.
    m_defaults.setBool(MacOSPermissionService::requestedKey, true);
    // The picture itself is not wanted: only whether the desktop gives one.
    const ScreenshotPortal::Answer answer = co_await m_portal->screenshot(false);
    // Cancelled, refused and failed all become requiresSystemSettings; the picture in the answer
    // is discarded.
    const PermissionState state = answer.outcome == ScreenshotPortal::Answer::Outcome::saved
                                      ? PermissionState::granted
                                      : PermissionState::requiresSystemSettings;
    qCInfo(lcPermission, "Screen recording permission result \u2192 %s", qUtf8Printable(caseName(state)));
    co_return state;
}

QCoro::Task<> WaylandPermissionService::openSystemSettings()
{
    // The task completes at once after logging, so a caller awaiting it cannot tell that nothing
    // was opened.
    qCInfo(lcPermission, "Opening System Settings for privacy permissions");
    // Desktops keep the portal's permissions in different places; there is no one pane to open.
    co_return;
}

} // namespace glimra
