#pragma once

#include <functional>

#include "core/Services.h"

namespace glimra {

class DefaultsStore;

// Screen access as the system reports it, plus the remembered "already asked" flag.
class MacOSPermissionService : public PermissionService
{
public:
    static inline const QString requestedKey = QStringLiteral("com.glimra.permissions.screenCaptureRequested");

    MacOSPermissionService(DefaultsStore &defaults, std::function<bool()> mayRecordScreen);

    QCoro::Task<PermissionState> checkScreenRecording() override;
    QCoro::Task<PermissionState> requestScreenRecording() override;
    QCoro::Task<> openSystemSettings() override;

    // granted, else requiresSystemSettings once access was requested, else notDetermined.
    static PermissionState currentState(DefaultsStore &defaults, bool mayRecordScreen);

private:
    DefaultsStore &m_defaults;
    std::function<bool()> m_mayRecordScreen;
};

} // namespace glimra
