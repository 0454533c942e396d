/*
 * Builds the live AppEnvironment by creating each service once and handing the shared pieces to
 * those that need them. The one DefaultsStore backs the bindings, settings, capture, permission
 * and captures-folder services. A single bindings store goes both to the shortcut service and to
 * the environment. Upload and history stay stubs here. makePreviewEnvironment instead leaves every
 * service a stub apart from a bindings store over the same defaults.
 */
#include "app/LiveComposition.h"

#include "app/AppEnvironment.h"
#include "app/AppServices.h"
#include "app/Stubs.h"
#include "capture/MacOSCaptureService.h"
#include "capture/MacOSFileStorageService.h"
#include "capture/MacOSPermissionService.h"
#include "capture/QtCapturePlatform.h"
#include "feedback/MacOSCapturePreviewService.h"
#include "feedback/MacOSClipboardService.h"
#include "feedback/QuickPreviewPanelHost.h"
#include "platform/X11ScreenAccess.h"
#include "platform/XcbEventHotKeyManager.h"
#include "settings/MacOSAppSettingsStore.h"
#include "settings/MacOSKeychainService.h"
#include "shortcuts/MacOSShortcutService.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"

namespace glimra {

std::unique_ptr<AppEnvironment> makeLiveEnvironment(DefaultsStore &defaults, const LiveParts &parts)
{
    auto bindingsStore = std::make_shared<UserDefaultsShortcutBindingsStore>(defaults);
    auto uploadService = std::make_shared<StubUploadService>();
    auto clipboardService = std::make_shared<MacOSClipboardService>();
    // The shortcut service and the AppEnvironment receive the same bindings store, so both see one
    // set of bindings.
    auto shortcutService = std::make_shared<MacOSShortcutService>(bindingsStore, std::make_shared<XcbEventHotKeyManager>());
    auto keychainService = std::make_shared<MacOSKeychainService>(QStringLiteral("com.glimra.app"));
    auto notificationService = std::make_shared<MacOSNotificationService>();
    auto presenter = std::make_shared<MacOSCapturePreviewPresenter>();
    // The host is built with a reference to the presenter and then owned by it; it is attached
    // before the preview service takes the presenter.
    presenter->setHost(std::make_unique<QuickPreviewPanelHost>(*presenter, parts.qmlEngine()));
    auto previewService = std::make_shared<MacOSCapturePreviewService>(presenter);
    auto historyStore = std::make_shared<StubCaptureHistoryStore>();
    auto settingsStore = std::make_shared<MacOSAppSettingsStore>(defaults, parts.programPath);
    auto capturePlatform = std::make_shared<QtCapturePlatform>(parts.qmlEngine(), parts.bringMainWindowToFront);
    auto captureService = std::make_shared<MacOSCaptureService>(parts.captureToolPath, defaults, capturePlatform);
    // Screen access is judged through x11ScreenReadable, which is passed as a function.
    auto permissionService = std::make_shared<MacOSPermissionService>(defaults, &x11ScreenReadable);
    auto fileStorageService = std::make_shared<MacOSFileStorageService>(capturesDirectoryFunction(defaults));
    return std::make_unique<AppEnvironment>(captureService, uploadService, clipboardService, permissionService,
                                            shortcutService, bindingsStore, keychainService, notificationService,
                                            previewService, fileStorageService, historyStore, settingsStore);
}

std::unique_ptr<AppEnvironment> makePreviewEnvironment(DefaultsStore &defaults)
{
    return makeStubEnvironment(std::make_shared<UserDefaultsShortcutBindingsStore>(defaults));
}

} // namespace glimra
