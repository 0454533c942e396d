#pragma once

#include <memory>

#include "core/Services.h"

namespace glimra {

// One clipboard item holding the PNG bytes and the text together.
class MacOSClipboardService : public ClipboardService
{
public:
    QCoro::Task<> copyCapture(QUrl imageFileURL, QString text) override;
};

class DefaultsStore;
class DesktopNotifications;

// Failures told through the desktop's notifications, with a "Retry" action where a saved capture
// can be uploaded again; none while the user has turned them off.
class MacOSNotificationService : public NotificationService
{
public:
    static inline const QString retryAction = QStringLiteral("retry");

    MacOSNotificationService(DefaultsStore &defaults, std::shared_ptr<DesktopNotifications> desktop);

    void notify(UserNotice notice) override;
    void setRetryHandler(RetryHandler handler) override { *m_retry = std::move(handler); }

private:
    DefaultsStore &m_defaults;
    std::shared_ptr<DesktopNotifications> m_desktop;
    std::shared_ptr<RetryHandler> m_retry = std::make_shared<RetryHandler>();
};

} // namespace glimra
