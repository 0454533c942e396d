/*
 * Builds the program's live services. makeLiveEnvironment first makes the pieces used on every
 * desktop (the shortcut-bindings store, the preview presenter and its QML host, the capture
 * platform), then picks one DisplayServices set: the Wayland set when parts.displayServer is
 * wayland, the X11 set for any other value. That set is packed with the desktop-independent
 * services into one AppEnvironment, and several objects are shared between services rather than
 * duplicated. makeWorkflowDelivery creates every uploader over one network manager, and
 * makeUploadRemovers wraps those same uploader instances for deletion, so removal speaks to
 * destinations the same way delivery does.
 */
#include "shell/Composition.h"

#include <QProcessEnvironment>

#include "capture/GlimraUploadConfiguration.h"
#include "capture/MacOSCaptureService.h"
#include "capture/MacOSFileStorageService.h"
#include "capture/MacOSPermissionService.h"
#include "capture/QtAreaPicker.h"
#include "capture/QtCapturePlatform.h"
#include "capture/WaylandCaptureService.h"
#include "capture/WaylandPermissionService.h"
#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "feedback/ClickToCopy.h"
#include "feedback/MacOSCapturePreviewService.h"
#include "feedback/MacOSClipboardService.h"
#include "feedback/QuickPreviewPanelHost.h"
#include "feedback/WaylandClipboardService.h"
#include "platform/DesktopNotifications.h"
#include "history/SQLiteCaptureHistoryStore.h"
#include "platform/FailureSound.h"
#include "platform/ScreenshotPortal.h"
#include "platform/WaylandScreenCopy.h"
#include "platform/X11ScreenAccess.h"
#include "platform/XcbEventHotKeyManager.h"
#include "settings/MacOSAppSettingsStore.h"
#include "settings/MacOSKeychainService.h"
#include "shortcuts/MacOSShortcutService.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "platform/GlobalShortcutsPortal.h"
#include "shortcuts/PortalShortcutService.h"
#include "upload/CustomHTTPUploader.h"
#include "upload/HTTPUploader.h"
#include "upload/S3Uploader.h"
#include "upload/SFTPUploader.h"
#include "upload/UploadRemovers.h"

namespace glimra {

namespace {

// The services that speak to the display server, one set per kind of desktop.
struct DisplayServices
{
    // The four services whose implementation depends on the desktop; each set fills all four.
    std::shared_ptr<CaptureService> capture;
    std::shared_ptr<PermissionService> permission;
    std::shared_ptr<ShortcutService> shortcuts;
    std::shared_ptr<ClipboardService> clipboard;
};

// The X11 set: capture runs the tool at parts.captureToolPath, permission is probed through
// x11ScreenReadable, and hot keys are grabbed through XCB events.
DisplayServices x11Services(DefaultsStore &defaults, const LiveParts &parts, std::shared_ptr<CapturePlatform> platform,
                            std::shared_ptr<ShortcutBindingsStore> bindingsStore)
{
    return {
        .capture = std::make_shared<MacOSCaptureService>(parts.captureToolPath, defaults, std::move(platform)),
        .permission = std::make_shared<MacOSPermissionService>(defaults, &x11ScreenReadable),
        .shortcuts = std::make_shared<MacOSShortcutService>(std::move(bindingsStore),
                                                            std::make_shared<XcbEventHotKeyManager>()),
        .clipboard = std::make_shared<MacOSClipboardService>(),
    };
}

DisplayServices waylandServices(DefaultsStore &defaults, std::shared_ptr<CapturePlatform> platform,
                                MacOSCapturePreviewPresenter &presenter,
                                std::shared_ptr<ShortcutBindingsStore> bindingsStore)
{
    // Read once for every switch below. A switch variable disables its feature only when it is
    // exactly "0"; unset reads as empty and so leaves the feature on. For example,
    // GLIMRA_WAYLAND_SCREEN_COPY=0 leaves screenCopy null.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // One portal object, shared by the capture service and the permission service.
    auto portal = std::make_shared<ScreenshotPortal>();
    WaylandCaptureService::Parts capture{
        .platform = std::move(platform),
        .portal = portal,
        .picker = std::make_shared<QtAreaPicker>(),
        .screenCopy = environment.value(QStringLiteral("GLIMRA_WAYLAND_SCREEN_COPY")) != u"0"
                          ? std::make_shared<WaylandScreenCopy>()
                          : nullptr,
        .portalPicksWindows =
            ScreenshotPortal::interactivePicksWindows(environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"))),
    };
    // One click-to-copy object, shared by the preview presenter and the Wayland clipboard service.
    auto clickToCopy = std::make_shared<ClickToCopy>();
    presenter.setClickToCopy(clickToCopy);
    const bool useDataControl = environment.value(QStringLiteral("GLIMRA_WAYLAND_DATA_CONTROL")) != u"0";
    return {
        .capture = std::make_shared<WaylandCaptureService>(defaults, std::move(capture)),
        .permission = std::make_shared<WaylandPermissionService>(defaults, portal),
        .shortcuts = std::make_shared<PortalShortcutService>(std::move(bindingsStore),
                                                             std::make_shared<GlobalShortcutsPortal>()),
        .clipboard = std::make_shared<WaylandClipboardService>(clickToCopy, useDataControl),
    };
}

} // namespace

std::unique_ptr<AppEnvironment> makeLiveEnvironment(DefaultsStore &defaults, const LiveParts &parts)
{
    // Shared by the shortcut service and the environment itself, so both read and write the same
    // bindings.
    auto bindingsStore = std::make_shared<UserDefaultsShortcutBindingsStore>(defaults);
    auto presenter = std::make_shared<MacOSCapturePreviewPresenter>();
    // The host is given the presenter by reference and the engine as a function, so the engine is
    // looked up when it is needed, not here.
    presenter->setHost(std::make_unique<QuickPreviewPanelHost>(*presenter, parts.qmlEngine));
    auto capturePlatform = std::make_shared<QtCapturePlatform>(parts.qmlEngine, parts.bringMainWindowToFront);
    // Any display server other than wayland, not only x11, gets the X11 set.
    const DisplayServices display = parts.displayServer == DisplayServer::wayland
                                        ? waylandServices(defaults, capturePlatform, *presenter, bindingsStore)
                                        : x11Services(defaults, parts, capturePlatform, bindingsStore);
    return std::make_unique<AppEnvironment>(AppEnvironment::Services{
        .captureService = display.capture,
        .uploadService = std::make_shared<StubUploadService>(),
        .clipboardService = display.clipboard,
        .permissionService = display.permission,
        .shortcutService = display.shortcuts,
        .shortcutBindingsStore = bindingsStore,
        .keychainService = std::make_shared<MacOSKeychainService>(QStringLiteral("com.glimra.app")),
        .notificationService =
            std::make_shared<MacOSNotificationService>(defaults, std::make_shared<DesktopNotifications>()),
        .capturePreviewService = std::make_shared<MacOSCapturePreviewService>(presenter),
        .fileStorageService = std::make_shared<MacOSFileStorageService>(capturesDirectoryFunction(defaults)),
        .historyStore = std::make_shared<SQLiteCaptureHistoryStore>(SQLiteCaptureHistoryStore::defaultPath()),
        .settingsStore = std::make_shared<MacOSAppSettingsStore>(defaults, parts.programPath),
    });
}

// All three network uploaders share the one given QNetworkAccessManager; empty callbacks mean no
// window check and no edit step.
WorkflowDelivery makeWorkflowDelivery(QNetworkAccessManager &network,
                                      std::function<bool(const CaptureState &)> shownInWindow,
                                      decltype(WorkflowDelivery::editBeforeUpload) editBeforeUpload)
{
    return {
        .httpUploader = std::make_shared<HTTPUploader>(network),
        .sftpUploader = std::make_shared<SFTPUploader>(),
        .s3Uploader = std::make_shared<S3Uploader>(network),
        .customUploader = std::make_shared<CustomHTTPUploader>(network),
        .uploadConfiguration = std::make_shared<GlimraUploadConfiguration>(),
        .playFailureSound = &playFailureSound,
        .shownInWindow = std::move(shownInWindow),
        .editBeforeUpload = std::move(editBeforeUpload),
    };
}

UploadRemovers makeUploadRemovers(const WorkflowDelivery &delivery, AppState &appState)
{
    // Both lambdas capture appState by reference and read it at each call, so a deletion uses the
    // credentials of that moment; appState must outlive the removers.
    auto credentials = [&appState] {
        return SFTPUploadRemover::Credentials{appState.sftpTarget(), appState.sftpPassword()};
    };
    auto bucket = [&appState] {
        return S3UploadRemover::Credentials{appState.s3Target(), appState.s3SecretKey()};
    };
    // Three entries, each built on the delivery's own uploader; the custom uploader gets no
    // remover here.
    return {
        {UploadProviderType::customEndpoint, std::make_shared<HTTPUploadRemover>(delivery.httpUploader)},
        {UploadProviderType::sftp, std::make_shared<SFTPUploadRemover>(delivery.sftpUploader, credentials)},
        {UploadProviderType::s3, std::make_shared<S3UploadRemover>(delivery.s3Uploader, bucket)},
    };
}

} // namespace glimra
