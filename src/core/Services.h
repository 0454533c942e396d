#pragma once

#include <QByteArray>
#include <QList>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "core/Async.h"
#include "core/CaptureHistory.h"
#include "core/CoreModel.h"

// The program's dealings with the operating system. Failing operations throw AppError.

namespace glimra {

struct CaptureShortcutBindings;

class CaptureService
{
public:
    virtual ~CaptureService() = default;
    // A temporary PNG file that only the user can read; it belongs to the caller. Throws
    // permissionDenied, captureFailed or cancelled (the user's), and CancellationError when the
    // token is cancelled, which also ends a capture under way.
    virtual QCoro::Task<QUrl> capture(CaptureMode mode, CancellationToken token) = 0;
    virtual QCoro::Task<PermissionState> checkPermission() = 0;

    // Awaited before the picture is taken (a countdown); throws as capture does when it is stopped.
    using Wait = std::function<QCoro::Task<>(CancellationToken)>;
    // As capture, with the wait before the picture: a service that lets the user choose the area
    // first waits between the choice and the picture; otherwise the wait comes first.
    virtual QCoro::Task<QUrl> captureAfter(CaptureMode mode, Wait wait, CancellationToken token)
    {
        co_await wait(token);
        token.throwIfCancelled();
        co_return co_await capture(mode, token);
    }
};

class PermissionService
{
public:
    virtual ~PermissionService() = default;
    virtual QCoro::Task<PermissionState> checkScreenRecording() = 0;
    virtual QCoro::Task<PermissionState> requestScreenRecording() = 0;
    virtual QCoro::Task<> openSystemSettings() = 0;
};

class FileStorageService
{
public:
    virtual ~FileStorageService() = default;
    // Where a capture of this mode is to be saved; the folder exists afterwards where it could
    // be created.
    virtual QCoro::Task<QUrl> makeCaptureFileURL(CaptureMode mode) = 0;
    // Throws saveFailed.
    virtual QCoro::Task<> saveCapture(QByteArray pngData, QUrl destination) = 0;
    virtual QCoro::Task<> revealInFinder(QUrl fileURL) = 0;
};

class ClipboardService
{
public:
    virtual ~ClipboardService() = default;
    // Throws clipboardFailed.
    virtual QCoro::Task<> copyCapture(QUrl imageFileURL, QString text) = 0;
};

class CapturePreviewService
{
public:
    using RetryHandler = std::function<void(const QUrl &)>;
    using DismissHandler = std::function<void()>;

    virtual ~CapturePreviewService() = default;
    virtual QCoro::Task<> showPreview(QUrl imageFileURL) = 0;
    virtual QCoro::Task<> showUploading() = 0;
    virtual QCoro::Task<> showSuccess(UploadResult result) = 0;
    // The reason is the failure's own words, shown beside the retry (empty: none known).
    virtual QCoro::Task<> showUploadFailed(QUrl imageFileURL, QString reason) = 0;
    // Whether a panel is on screen now.
    virtual bool isShowing() const = 0;
    // Each replaces the earlier handler.
    virtual void setRetryHandler(RetryHandler handler) = 0;
    virtual void setDismissHandler(DismissHandler handler) = 0;
};

class ShortcutService
{
public:
    virtual ~ShortcutService() = default;
    virtual QCoro::Task<> registerShortcuts() = 0;
    virtual QCoro::Task<> reloadBindings() = 0;
    // Why the bindings cannot be used, or none.
    virtual QCoro::Task<std::optional<QString>> validateBindings(CaptureShortcutBindings bindings) = 0;
    // While a shortcut field records, the program's own hot keys neither capture nor hold their
    // keys; a service without hot keys of its own has nothing to suspend.
    virtual void setSuspended(bool suspended) { (void)suspended; }
};

class ShortcutBindingsStore
{
public:
    virtual ~ShortcutBindingsStore() = default;
    virtual QCoro::Task<CaptureShortcutBindings> loadBindings() = 0;
    virtual QCoro::Task<> saveBindings(CaptureShortcutBindings bindings) = 0;
};

class KeychainService
{
public:
    virtual ~KeychainService() = default;
    // Throws keychainFailed.
    virtual QCoro::Task<> saveSecret(QString value, QString account) = 0;
    // Throws keychainFailed, also when the item does not exist.
    virtual QCoro::Task<QString> readSecret(QString account) = 0;
    // Throws keychainFailed; a missing item is not an error.
    virtual QCoro::Task<> deleteSecret(QString account) = 0;
    virtual QCoro::Task<bool> hasSecret(QString account) = 0;
};

class AppSettingsStore
{
public:
    virtual ~AppSettingsStore() = default;
    virtual QCoro::Task<bool> isLaunchAtLoginEnabled() = 0;
    // Throws AppError.
    virtual QCoro::Task<> setLaunchAtLogin(bool enabled) = 0;
};

// Held by the environment; nothing calls the two below.
class UploadService
{
public:
    virtual ~UploadService() = default;
};

// A failure told to the user outside Glimra's windows.
struct UserNotice
{
    QString title;
    QString body;
    // A saved capture whose upload can be tried again from the notice.
    std::optional<QUrl> retryFile;

    friend bool operator==(const UserNotice &, const UserNotice &) = default;
};

class NotificationService
{
public:
    using RetryHandler = std::function<void(const QUrl &)>;
    // The defaults' switch for desktop notices (the settings' "Show notifications"), on unless off.
    static inline const QString enabledKey = QStringLiteral("com.glimra.notifications.enabled");

    virtual ~NotificationService() = default;
    // Shown by the desktop unless the user turned notices off; never throws.
    virtual void notify(UserNotice notice) = 0;
    // Called with the notice's file when the user chooses its retry; replaces the earlier handler.
    virtual void setRetryHandler(RetryHandler handler) = 0;
};

// Their stubs are all there is of them yet, in the live environment as in every other.
class StubUploadService : public UploadService {};

// Keeps what it was told: previews and tests read it back, and retry as the user would.
class StubNotificationService : public NotificationService
{
public:
    void notify(UserNotice notice) override { notices.append(std::move(notice)); }
    void setRetryHandler(RetryHandler handler) override { retry = std::move(handler); }

    QList<UserNotice> notices;
    RetryHandler retry;
};

} // namespace glimra
