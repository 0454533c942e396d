/*
 * Stub services that do nothing, find nothing or fail at once, and the functions that compose them
 * into an AppEnvironment. Each stub coroutine finishes without suspending. Only the bindings store
 * comes from outside, so the environment's shortcut settings can read and write real data while
 * every other service stays inert.
 */
#include "stubs/Stubs.h"

#include <QDir>
#include <QUuid>

#include "shortcuts/CaptureShortcutBindings.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"

namespace glimra {

QCoro::Task<QUrl> StubCaptureService::capture(CaptureMode, CancellationToken)
{
    // The unreached co_return makes this a coroutine, so the exception is held in the task and
    // rethrown where it is awaited, not at the call.
    throw AppError::captureFailed(QStringLiteral("StubCaptureService: not implemented"));
    co_return QUrl();
}

QCoro::Task<PermissionState> StubCaptureService::checkPermission()
{
    // Permission checks here and in StubPermissionService answer notDetermined, neither granted
    // nor denied.
    co_return PermissionState::notDetermined;
}

QCoro::Task<PermissionState> StubPermissionService::checkScreenRecording()
{
    co_return PermissionState::notDetermined;
}

QCoro::Task<PermissionState> StubPermissionService::requestScreenRecording()
{
    co_return PermissionState::notDetermined;
}

QCoro::Task<> StubPermissionService::openSystemSettings()
{
    co_return;
}

QCoro::Task<QUrl> StubFileStorageService::makeCaptureFileURL(CaptureMode)
{
    // A fresh upper-case UUID in its hyphenated 36-character form plus ".png", in the system temp
    // directory; saveCapture drops its data, so no file appears there.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                         + QStringLiteral(".png");
    co_return QUrl::fromLocalFile(QDir::temp().filePath(name));
}

QCoro::Task<> StubFileStorageService::saveCapture(QByteArray, QUrl)
{
    co_return;
}

QCoro::Task<> StubFileStorageService::revealInFinder(QUrl)
{
    co_return;
}

QCoro::Task<> StubClipboardService::copyCapture(QUrl, QString)
{
    co_return;
}

QCoro::Task<> StubCapturePreviewService::showPreview(QUrl)
{
    co_return;
}

QCoro::Task<> StubCapturePreviewService::showUploading()
{
    co_return;
}

QCoro::Task<> StubCapturePreviewService::showSuccess(UploadResult)
{
    co_return;
}

QCoro::Task<> StubCapturePreviewService::showUploadFailed(QUrl, QString)
{
    co_return;
}

QCoro::Task<> StubShortcutService::registerShortcuts()
{
    co_return;
}

QCoro::Task<> StubShortcutService::reloadBindings()
{
    co_return;
}

QCoro::Task<std::optional<QString>> StubShortcutService::validateBindings(CaptureShortcutBindings)
{
    // Every candidate is accepted with no conflict message.
    co_return std::nullopt;
}

QCoro::Task<> StubKeychainService::saveSecret(QString, QString)
{
    co_return;
}

QCoro::Task<QString> StubKeychainService::readSecret(QString)
{
    // An empty secret, matching hasSecret's false for every account.
    co_return QString();
}

QCoro::Task<> StubKeychainService::deleteSecret(QString)
{
    co_return;
}

QCoro::Task<bool> StubKeychainService::hasSecret(QString)
{
    co_return false;
}

QCoro::Task<bool> StubAppSettingsStore::isLaunchAtLoginEnabled()
{
    co_return false;
}

QCoro::Task<> StubAppSettingsStore::setLaunchAtLogin(bool)
{
    co_return;
}

QCoro::Task<QList<HistoryRecord>> StubCaptureHistoryStore::records(HistoryQuery)
{
    co_return QList<HistoryRecord>();
}

QCoro::Task<std::optional<HistoryRecord>> StubCaptureHistoryStore::record(QUuid)
{
    co_return std::nullopt;
}

QCoro::Task<> StubCaptureHistoryStore::remove(QUuid)
{
    co_return;
}

AppEnvironment::Services stubServices(std::shared_ptr<ShortcutBindingsStore> bindingsStore)
{
    // Designated initializers must follow the order in which Services declares its fields, so a
    // new service goes in at its declared place.
    return {
        .captureService = std::make_shared<StubCaptureService>(),
        .uploadService = std::make_shared<StubUploadService>(),
        .clipboardService = std::make_shared<StubClipboardService>(),
        .permissionService = std::make_shared<StubPermissionService>(),
        .shortcutService = std::make_shared<StubShortcutService>(),
        .shortcutBindingsStore = std::move(bindingsStore),
        .keychainService = std::make_shared<StubKeychainService>(),
        .notificationService = std::make_shared<StubNotificationService>(),
        .capturePreviewService = std::make_shared<StubCapturePreviewService>(),
        .fileStorageService = std::make_shared<StubFileStorageService>(),
        .historyStore = std::make_shared<StubCaptureHistoryStore>(),
        .settingsStore = std::make_shared<StubAppSettingsStore>(),
    };
}

std::unique_ptr<AppEnvironment> makeStubEnvironment(std::shared_ptr<ShortcutBindingsStore> bindingsStore)
{
    // The caller owns the environment; the stubs are shared pointers held by its services.
    return std::make_unique<AppEnvironment>(stubServices(std::move(bindingsStore)));
}

std::unique_ptr<AppEnvironment> makePreviewEnvironment(DefaultsStore &defaults)
{
    // The bindings store uses the default storage key on the given defaults, so shortcuts edited
    // in a preview are read from and saved to the same store as the program's.
    return makeStubEnvironment(std::make_shared<UserDefaultsShortcutBindingsStore>(defaults));
}

} // namespace glimra
