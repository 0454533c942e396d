#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "core/Async.h"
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
    virtual QCoro::Task<> showUploadFailed(QUrl imageFileURL) = 0;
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

// Held by the environment; nothing calls them.
class UploadService
{
public:
    virtual ~UploadService() = default;
};

class NotificationService
{
public:
    virtual ~NotificationService() = default;
};

class CaptureHistoryStore
{
public:
    virtual ~CaptureHistoryStore() = default;
};

// Their stubs are all there is of them yet, in the live environment as in every other.
class StubUploadService : public UploadService {};
class StubCaptureHistoryStore : public CaptureHistoryStore {};

} // namespace glimra
