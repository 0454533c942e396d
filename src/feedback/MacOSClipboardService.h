#pragma once

#include "core/Services.h"

namespace glimra {

// One clipboard item holding the PNG bytes and the text together.
class MacOSClipboardService : public ClipboardService
{
public:
    QCoro::Task<> copyCapture(QUrl imageFileURL, QString text) override;
};

// The program shows no system notifications.
class MacOSNotificationService : public NotificationService
{
};

} // namespace glimra
