#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/AppError.h"

namespace glimra {

class AppSettingsStore;
class PermissionService;

// The permissions page: screen access and launch at login. Main thread.
class PermissionsStep : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the onboarding presenter")
    Q_PROPERTY(bool screenCaptureGranted READ screenCaptureGranted NOTIFY screenCaptureStateChanged)
    Q_PROPERTY(QString screenCaptureStatus READ screenCaptureStatus NOTIFY screenCaptureStateChanged)
    // What to do once asking did not help; empty otherwise.
    Q_PROPERTY(QString screenCaptureHint READ screenCaptureHint NOTIFY screenCaptureStateChanged)
    // The switch starts on: most people want their hot keys after a restart.
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled WRITE setLaunchAtLoginEnabled NOTIFY
                   launchAtLoginEnabledChanged)

public:
    PermissionsStep(PermissionService &permissions, AppSettingsStore &settings, QObject *parent = nullptr);

    PermissionState screenCaptureState() const { return m_screenCaptureState; }
    bool screenCaptureGranted() const { return m_screenCaptureState == PermissionState::granted; }
    QString screenCaptureStatus() const;
    QString screenCaptureHint() const;

    bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }
    void setLaunchAtLoginEnabled(bool enabled);

    // The page showed, or the window became active again.
    Q_INVOKABLE void refresh();
    // "Grant Access".
    Q_INVOKABLE void requestAccess();

    QCoro::Task<> checkScreenCapture();
    QCoro::Task<> requestScreenCapture();
    // The work of "Continue": the choice is applied every time, changed or not.
    QCoro::Task<> applyLaunchAtLogin();

signals:
    void screenCaptureStateChanged();
    void launchAtLoginEnabledChanged();

private:
    void setScreenCaptureState(PermissionState state);

    PermissionService &m_permissions;
    AppSettingsStore &m_settings;
    PermissionState m_screenCaptureState = PermissionState::notDetermined;
    bool m_launchAtLoginEnabled = true;
};

} // namespace glimra
