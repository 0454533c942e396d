/*
 * Reports screen-recording access from an injected check plus a stored flag recording that access
 * was once requested. requestScreenRecording sets that flag before it checks, so while access
 * stays denied a later checkScreenRecording returns requiresSystemSettings rather than
 * notDetermined. openSystemSettings only logs.
 */
#include "capture/MacOSPermissionService.h"

#include "core/Logging.h"
#include "platform/DefaultsStore.h"

namespace glimra {

MacOSPermissionService::MacOSPermissionService(DefaultsStore &defaults, std::function<bool()> mayRecordScreen)
    : m_defaults(defaults), m_mayRecordScreen(std::move(mayRecordScreen))
{
}

PermissionState MacOSPermissionService::currentState(DefaultsStore &defaults, bool mayRecordScreen)
{
    if (mayRecordScreen)
        return PermissionState::granted;
    // A flag that was never stored counts as never asked.
    return defaults.boolValue(requestedKey).value_or(false) ? PermissionState::requiresSystemSettings
                                                            : PermissionState::notDetermined;
}

QCoro::Task<PermissionState> MacOSPermissionService::checkScreenRecording()
{
    const PermissionState state = currentState(m_defaults, m_mayRecordScreen());
    qCDebug(lcPermission, "checkScreenRecording \u2192 %s", qUtf8Printable(caseName(state)));
    co_return state;
}

QCoro::Task<PermissionState> MacOSPermissionService::requestScreenRecording()
{
    qCInfo(lcPermission, "Requesting screen recording permission");
    // Stored before the check and kept even when access is granted, so if access is later lost,
    // the state reads as requiresSystemSettings.
    m_defaults.setBool(requestedKey, true);
    // X11 has nothing to ask: the request is the same check.
    const PermissionState state = m_mayRecordScreen() ? PermissionState::granted
                                                      : PermissionState::requiresSystemSettings;
    qCInfo(lcPermission, "Screen recording permission result \u2192 %s", qUtf8Printable(caseName(state)));
    co_return state;
}

QCoro::Task<> MacOSPermissionService::openSystemSettings()
{
    qCInfo(lcPermission, "Opening System Settings for privacy permissions");
    // The X11 desktop has no privacy pane for screen capture.
    co_return;
}

} // namespace glimra
