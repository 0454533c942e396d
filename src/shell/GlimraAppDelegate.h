#pragma once

#include <QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "core/CoreModel.h"
#include "shell/AppServices.h"

namespace glimra {

// Starts the program and keeps it running: owns the services, restores the upload settings at
// launch, registers the hot keys once onboarding is complete, and turns each hot-key
// notification into a capture. Main thread.
class GlimraAppDelegate : public QObject
{
    Q_OBJECT

public:
    // Throws StartupRefusal (no upload API key) before anything is shown.
    explicit GlimraAppDelegate(LiveParts parts, QObject *parent = nullptr);

    AppServices &services() { return m_services; }

    // Opens the main window; the windows set it.
    std::function<void()> openMainWindow;
    // Called once a capture is under way (its tool started where it needs no choice first).
    std::function<void()> captureStarted;

    // The observer for "glimra.shortcutTriggered" and the launch task, outside the preview host.
    void applicationDidFinishLaunching();
    // Done once the launch task has restored the upload settings and registered the hot keys.
    bool hasFinishedLaunching() const { return m_launched; }
    QCoro::Task<> waitUntilLaunched();

    QCoro::Task<> registerShortcutsIfOnboarded();
    // Shows the main window when no window is up, then raises every ordinary window.
    void bringMainWindowToFront();
    // A hot-key notification's user info; false when ignored (logged) instead of capturing.
    bool handleHotKey(const QVariantMap &userInfo);
    // A capture exactly as the mode's hot key starts it, for every other way in (command line,
    // session bus, tray); false when ignored (logged) instead of capturing. The picture waits
    // delaySeconds, or the settings' delay when none is given.
    bool startCapture(CaptureMode mode, std::function<void(const CaptureState &)> onStateChange = {},
                      std::optional<int> delaySeconds = std::nullopt);
    // A trigger while a countdown runs cancels it instead of capturing: true when it did.
    bool cancelCountdown();
    // Counts the delay down before the picture; the program sets it (none: no delay).
    std::function<CaptureService::Wait(CaptureMode, int seconds)> countdown;
    std::function<bool()> cancelRunningCountdown;

signals:
    void launchFinished();

private:
    QCoro::Task<> launch();
    // Captures wait for the first-run steps; a refusal is logged.
    bool onboarded();

    AppServices m_services;
    bool m_observerInstalled = false;
    bool m_launched = false;
};

} // namespace glimra
