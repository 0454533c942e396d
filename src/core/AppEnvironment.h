/*
 * Holds one shared pointer per service in an aggregate fixed at construction, and hands each
 * service out as a reference through its own accessor.
 */
#pragma once

#include <memory>

#include "core/Services.h"

namespace glimra {

// One implementation of each service; built once per process and never changed.
class AppEnvironment
{
public:
    // The implementations, each named where the environment is put together:
    // AppEnvironment({.captureService = ..., .uploadService = ..., ...}), in this order.
    struct Services
    {
        // Each pointer must be non-null by the time its accessor is called, since the accessors
        // dereference it without a check.
        std::shared_ptr<CaptureService> captureService;
        std::shared_ptr<UploadService> uploadService;
        std::shared_ptr<ClipboardService> clipboardService;
        std::shared_ptr<PermissionService> permissionService;
        std::shared_ptr<ShortcutService> shortcutService;
        std::shared_ptr<ShortcutBindingsStore> shortcutBindingsStore;
        std::shared_ptr<KeychainService> keychainService;
        std::shared_ptr<NotificationService> notificationService;
        std::shared_ptr<CapturePreviewService> capturePreviewService;
        std::shared_ptr<FileStorageService> fileStorageService;
        std::shared_ptr<CaptureHistoryStore> historyStore;
        std::shared_ptr<AppSettingsStore> settingsStore;
    };

    // The aggregate is moved into the const member, so the services are shared with whoever else
    // holds the same pointers.
    explicit AppEnvironment(Services services) : m_services(std::move(services)) {}

    // A const method returns a mutable reference: the const member only keeps the pointers from
    // being replaced, not the services from being changed.
    CaptureService &captureService() const { return *m_services.captureService; }
    UploadService &uploadService() const { return *m_services.uploadService; }
    ClipboardService &clipboardService() const { return *m_services.clipboardService; }
    PermissionService &permissionService() const { return *m_services.permissionService; }
    ShortcutService &shortcutService() const { return *m_services.shortcutService; }
    ShortcutBindingsStore &shortcutBindingsStore() const { return *m_services.shortcutBindingsStore; }
    KeychainService &keychainService() const { return *m_services.keychainService; }
    NotificationService &notificationService() const { return *m_services.notificationService; }
    CapturePreviewService &capturePreviewService() const { return *m_services.capturePreviewService; }
    FileStorageService &fileStorageService() const { return *m_services.fileStorageService; }
    CaptureHistoryStore &historyStore() const { return *m_services.historyStore; }
    AppSettingsStore &settingsStore() const { return *m_services.settingsStore; }

private:
    // Being const, this member means an AppEnvironment cannot be assigned to once built, and its
    // services cannot be swapped.
    const Services m_services;
};

} // namespace glimra
