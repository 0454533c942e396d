/*
 * Holds the permissions page's state: the screen capture permission as the permission service last
 * reported it, and the launch-at-login switch. refresh and requestAccess start detached coroutines
 * that write the result back through setScreenCaptureState, whose one signal serves all three
 * screen properties. applyLaunchAtLogin is the page's "Continue" work.
 */
#include "onboarding/PermissionsStep.h"

#include <QPointer>

#include "core/Async.h"
#include "core/Logging.h"
#include "core/PlatformWords.h"
#include "core/Services.h"

namespace glimra {

PermissionsStep::PermissionsStep(PermissionService &permissions, AppSettingsStore &settings, QObject *parent)
    : QObject(parent), m_permissions(permissions), m_settings(settings)
{
}

QString PermissionsStep::screenCaptureStatus() const
{
    switch (m_screenCaptureState) {
    case PermissionState::granted: return QStringLiteral("Enabled");
    case PermissionState::requiresSystemSettings: return words::screenAccessStatus();
    case PermissionState::notDetermined:
    case PermissionState::denied:
    case PermissionState::unknown: return QStringLiteral("Not Enabled");
    }
    // Reached only for a value outside the listed states.
    return {};
}

QString PermissionsStep::screenCaptureHint() const
{
    return m_screenCaptureState == PermissionState::requiresSystemSettings ? words::screenAccessSuggestion() : QString();
}

void PermissionsStep::setLaunchAtLoginEnabled(bool enabled)
{
    if (m_launchAtLoginEnabled == enabled)
        return;
    m_launchAtLoginEnabled = enabled;
    emit launchAtLoginEnabledChanged();
}

void PermissionsStep::refresh()
{
    runDetached(checkScreenCapture(), "checkScreenRecording");
}

void PermissionsStep::requestAccess()
{
    runDetached(requestScreenCapture(), "requestScreenRecording");
}

QCoro::Task<> PermissionsStep::checkScreenCapture()
{
    const QPointer<PermissionsStep> self(this);
    const PermissionState state = co_await m_permissions.checkScreenRecording();
    // The result is dropped when the step was destroyed while the check ran.
    if (self)
        setScreenCaptureState(state);
}

QCoro::Task<> PermissionsStep::requestScreenCapture()
{
    qCInfo(lcOnboarding, "User requested screen recording permission");
    const QPointer<PermissionsStep> self(this);
    const PermissionState state = co_await m_permissions.requestScreenRecording();
    if (!self)
        co_return;
    setScreenCaptureState(state);
    // When asking did not grant access, the system settings open so the user can grant it there.
    if (state != PermissionState::granted)
        co_await m_permissions.openSystemSettings();
}

QCoro::Task<> PermissionsStep::applyLaunchAtLogin()
{
    try {
        // Failures are swallowed, so this work never stops the walk from moving on.
        co_await m_settings.setLaunchAtLogin(m_launchAtLoginEnabled);
    } catch (const std::exception &) {
        // The store logs its failures; the walk goes on without launch at login.
    }
}

void PermissionsStep::setScreenCaptureState(PermissionState state)
{
    if (m_screenCaptureState == state)
        return;
    m_screenCaptureState = state;
    emit screenCaptureStateChanged();
}

} // namespace glimra
