#pragma once

#include <memory>

#include "core/AppEnvironment.h"
#include "core/Services.h"

// Services that do nothing or fail at once: the composition for rendering views without the
// real system behind them.

namespace glimra {

class DefaultsStore;

class StubCaptureService : public CaptureService
{
public:
    QCoro::Task<QUrl> capture(CaptureMode mode, CancellationToken token) override;
    QCoro::Task<PermissionState> checkPermission() override;
};

class StubPermissionService : public PermissionService
{
public:
    QCoro::Task<PermissionState> checkScreenRecording() override;
    QCoro::Task<PermissionState> requestScreenRecording() override;
    QCoro::Task<> openSystemSettings() override;
};

class StubFileStorageService : public FileStorageService
{
public:
    QCoro::Task<QUrl> makeCaptureFileURL(CaptureMode mode) override;
    QCoro::Task<> saveCapture(QByteArray pngData, QUrl destination) override;
    QCoro::Task<> revealInFinder(QUrl fileURL) override;
};

class StubClipboardService : public ClipboardService
{
public:
    QCoro::Task<> copyCapture(QUrl imageFileURL, QString text) override;
};

class StubCapturePreviewService : public CapturePreviewService
{
public:
    QCoro::Task<> showPreview(QUrl imageFileURL) override;
    QCoro::Task<> showUploading() override;
    QCoro::Task<> showSuccess(UploadResult result) override;
    QCoro::Task<> showUploadFailed(QUrl imageFileURL, QString reason) override;
    bool isShowing() const override { return false; }
    void setRetryHandler(RetryHandler) override {}
    void setDismissHandler(DismissHandler) override {}
};

class StubShortcutService : public ShortcutService
{
public:
    QCoro::Task<> registerShortcuts() override;
    QCoro::Task<> reloadBindings() override;
    QCoro::Task<std::optional<QString>> validateBindings(CaptureShortcutBindings bindings) override;
};

class StubKeychainService : public KeychainService
{
public:
    QCoro::Task<> saveSecret(QString value, QString account) override;
    QCoro::Task<QString> readSecret(QString account) override;
    QCoro::Task<> deleteSecret(QString account) override;
    QCoro::Task<bool> hasSecret(QString account) override;
};

class StubAppSettingsStore : public AppSettingsStore
{
public:
    QCoro::Task<bool> isLaunchAtLoginEnabled() override;
    QCoro::Task<> setLaunchAtLogin(bool enabled) override;
};

// Records nothing and holds nothing: every write is dropped, every read finds no row.
class StubCaptureHistoryStore : public CaptureHistoryStore
{
public:
    void add(HistoryRecord) override {}
    void setUploadStatus(QUrl, UploadUpdate) override {}
    void replaceFile(HistoryRecord) override {}
    void setRemovalError(QUuid, std::optional<QString>) override {}
    QCoro::Task<QList<HistoryRecord>> records(HistoryQuery query) override;
    QCoro::Task<std::optional<HistoryRecord>> record(QUuid id) override;
    QCoro::Task<> remove(QUuid id) override;
    QString readOnlyReason() const override { return {}; }
    QString takeNotice() override { return {}; }
};

// Every field a stub except the bindings store, which is the one given (the design has no stub of
// it): named, so that a test can put real services in some fields.
AppEnvironment::Services stubServices(std::shared_ptr<ShortcutBindingsStore> bindingsStore);
std::unique_ptr<AppEnvironment> makeStubEnvironment(std::shared_ptr<ShortcutBindingsStore> bindingsStore);
// The preview host's composition: every service a stub except the bindings store, which is the
// live one over the defaults.
std::unique_ptr<AppEnvironment> makePreviewEnvironment(DefaultsStore &defaults);

} // namespace glimra
