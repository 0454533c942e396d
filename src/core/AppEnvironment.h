#pragma once

#include <memory>

#include "core/Services.h"

namespace glimra {

// One implementation of each service; built once per process and never changed.
class AppEnvironment
{
public:
    AppEnvironment(std::shared_ptr<CaptureService> captureService,
                   std::shared_ptr<UploadService> uploadService,
                   std::shared_ptr<ClipboardService> clipboardService,
                   std::shared_ptr<PermissionService> permissionService,
                   std::shared_ptr<ShortcutService> shortcutService,
                   std::shared_ptr<ShortcutBindingsStore> shortcutBindingsStore,
                   std::shared_ptr<KeychainService> keychainService,
                   std::shared_ptr<NotificationService> notificationService,
                   std::shared_ptr<CapturePreviewService> capturePreviewService,
                   std::shared_ptr<FileStorageService> fileStorageService,
                   std::shared_ptr<CaptureHistoryStore> historyStore,
                   std::shared_ptr<AppSettingsStore> settingsStore)
        : m_captureService(std::move(captureService))
        , m_uploadService(std::move(uploadService))
        , m_clipboardService(std::move(clipboardService))
        , m_permissionService(std::move(permissionService))
        , m_shortcutService(std::move(shortcutService))
        , m_shortcutBindingsStore(std::move(shortcutBindingsStore))
        , m_keychainService(std::move(keychainService))
        , m_notificationService(std::move(notificationService))
        , m_capturePreviewService(std::move(capturePreviewService))
        , m_fileStorageService(std::move(fileStorageService))
        , m_historyStore(std::move(historyStore))
        , m_settingsStore(std::move(settingsStore))
    {
    }

    CaptureService &captureService() const { return *m_captureService; }
    UploadService &uploadService() const { return *m_uploadService; }
    ClipboardService &clipboardService() const { return *m_clipboardService; }
    PermissionService &permissionService() const { return *m_permissionService; }
    ShortcutService &shortcutService() const { return *m_shortcutService; }
    ShortcutBindingsStore &shortcutBindingsStore() const { return *m_shortcutBindingsStore; }
    KeychainService &keychainService() const { return *m_keychainService; }
    NotificationService &notificationService() const { return *m_notificationService; }
    CapturePreviewService &capturePreviewService() const { return *m_capturePreviewService; }
    FileStorageService &fileStorageService() const { return *m_fileStorageService; }
    CaptureHistoryStore &historyStore() const { return *m_historyStore; }
    AppSettingsStore &settingsStore() const { return *m_settingsStore; }

private:
    const std::shared_ptr<CaptureService> m_captureService;
    const std::shared_ptr<UploadService> m_uploadService;
    const std::shared_ptr<ClipboardService> m_clipboardService;
    const std::shared_ptr<PermissionService> m_permissionService;
    const std::shared_ptr<ShortcutService> m_shortcutService;
    const std::shared_ptr<ShortcutBindingsStore> m_shortcutBindingsStore;
    const std::shared_ptr<KeychainService> m_keychainService;
    const std::shared_ptr<NotificationService> m_notificationService;
    const std::shared_ptr<CapturePreviewService> m_capturePreviewService;
    const std::shared_ptr<FileStorageService> m_fileStorageService;
    const std::shared_ptr<CaptureHistoryStore> m_historyStore;
    const std::shared_ptr<AppSettingsStore> m_settingsStore;
};

} // namespace glimra
