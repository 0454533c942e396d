#pragma once

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

#include "settings/UploaderImports.h"
#include "shell/AppWindows.h"
#include "shell/CaptureOutcome.h"
#include "shell/CountdownHost.h"
#include "shell/GlimraAppDelegate.h"
#include "shell/ShellAction.h"
#include "shell/ViewContext.h"

namespace glimra {

class TrayIcon;

// The program put together: the delegate with its services, the windows, the tray. Wiring only: every way
// in (hot key, tray, session bus, command line, window button) ends in the runner or a window.
// Main thread.
class GlimraApp : public QObject, public ViewContext::Host
{
    Q_OBJECT

public:
    static inline const QString notSetUpMessage =
        QStringLiteral("Glimra is not set up yet: open Glimra and finish its first steps, then capture.");

    // Throws StartupRefusal (no upload API key) before anything is shown.
    explicit GlimraApp(LiveParts parts = {}, QObject *parent = nullptr);
    ~GlimraApp() override;

    // Launching has finished: the hot-key observer and the launch task start, the tray icon shows.
    void start();
    // The refusal's one-line reason, or none. Captures wait until the launch task has restored
    // the upload settings, then start exactly as their hot keys do.
    // A capture's picture waits delaySeconds, or the settings' delay when none is given; a capture
    // asked for while a countdown runs cancels that instead.
    QCoro::Task<std::optional<QString>> perform(ShellAction action, std::optional<int> delaySeconds = std::nullopt);
    // A capture as perform starts it, answered once it has ended.
    QCoro::Task<CaptureOutcome> captureAndWait(CaptureMode mode, std::optional<int> delaySeconds = std::nullopt);

    GlimraAppDelegate &delegate() { return m_delegate; }
    AppWindows &windows() { return m_windows; }

    AppState &appState() override;
    DefaultsStore &defaults() override;
    const AppEnvironment &environment() override;
    CaptureWorkflowRunner &captureWorkflowRunner() override;
    SFTPUploader &sftpUploader() override;
    S3Uploader &s3Uploader() override;
    CustomHTTPUploader &customUploader() override;
    void showMainWindow() override;
    void bringMainWindowToFront() override;
    void showSettingsWindow() override;
    void showHistoryWindow() override;
    std::optional<QString> openEditor(const QString &path) override;
    void registerShortcutsIfOnboarded() override;
    const UploadRemovers &uploadRemovers() override;
    std::shared_ptr<ThumbnailCache> thumbnailCache() override;
    UploaderImports &uploaderImports() override { return m_uploaderImports; }
    // The settings window, on the custom service's form filled from a custom-uploader file for
    // review: nothing is saved until the user tests and saves.
    void importUploader(const QString &path);

private:
    LiveParts wired(LiveParts parts);
    QCoro::Task<> performFromTray(ShellAction action, std::optional<int> delaySeconds);
    // Why this desktop cannot take a capture of that mode (told to the user too), or none.
    std::optional<QString> unavailable(CaptureMode mode);

    UploaderImports m_uploaderImports;
    AppWindows m_windows;
    GlimraAppDelegate m_delegate;
    CountdownHost m_countdowns;
    std::unique_ptr<TrayIcon> m_tray;
};

} // namespace glimra
