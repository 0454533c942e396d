/*
 * Runs the launch and turns hot-key notifications into captures. applicationDidFinishLaunching
 * installs a queued observer on the shared notification hub and starts the launch task. That task
 * restores the upload settings and registers the hot keys, then sets m_launched and emits
 * launchFinished, which waitUntilLaunched lets the other ways in wait for. Each trigger passes
 * through onboarded, then cancelCountdown, then startCapture. startCapture resolves the delay and
 * hands the mode, the state callback and an optional countdown wait to the capture workflow
 * runner.
 */
#include "shell/GlimraAppDelegate.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "capture/CaptureWorkflowRunner.h"
#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/CaptureDelay.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "platform/NotificationHub.h"
#include "shortcuts/MacOSShortcutService.h"

namespace glimra {

namespace {

// A number of any width that holds a whole unsigned 32-bit value; text or a fraction is no number.
std::optional<quint32> shortcutNumber(const QVariant &value)
{
    // Only numeric variant types pass; a string of digits is refused even though it would convert.
    static const QList<int> numberTypes{QMetaType::Int, QMetaType::UInt, QMetaType::LongLong, QMetaType::ULongLong,
                                        QMetaType::Double};
    if (!numberTypes.contains(value.typeId()))
        return std::nullopt;
    const double number = value.toDouble();
    // Checked as a double: 7.0 gives 7, while 7.5, -1 and 4294967296 give none.
    if (number < 0 || number > 4294967295.0 || std::floor(number) != number)
        return std::nullopt;
    return quint32(number);
}

std::optional<CaptureMode> modeForShortcut(quint32 number)
{
    // An id that matches no mode's hot-key id gives none.
    for (const CaptureMode mode : allCaptureModes()) {
        if (MacOSShortcutService::hotKeyId(mode) == number)
            return mode;
    }
    return std::nullopt;
}

} // namespace

GlimraAppDelegate::GlimraAppDelegate(LiveParts parts, QObject *parent)
    : QObject(parent), m_services(std::move(parts))
{
}

void GlimraAppDelegate::applicationDidFinishLaunching()
{
    // A previewing host gets neither the observer nor the launch, so m_launched stays false there.
    if (m_services.isPreviewing())
        return;
    // Repeated calls connect the observer only once, so each hot key starts one capture; launch
    // still runs on every call.
    if (!m_observerInstalled) {
        m_observerInstalled = true;
        // Queued: the capture starts from the event loop, not inside the hot key's event filter.
        connect(&NotificationHub::shared(), &NotificationHub::posted, this,
                [this](const Notification &notification) {
                    if (notification.name != MacOSShortcutService::triggeredNotification || !notification.userInfo)
                        return;
                    handleHotKey(*notification.userInfo);
                },
                Qt::QueuedConnection);
    }
    runDetached(launch(), "launch");
}

QCoro::Task<> GlimraAppDelegate::launch()
{
    co_await m_services.appState().loadUploadSettings(m_services.environment().keychainService());
    co_await registerShortcutsIfOnboarded();
    m_launched = true;
    emit launchFinished();
}

QCoro::Task<> GlimraAppDelegate::waitUntilLaunched()
{
    // launchFinished has already fired and will not come again, so a finished launch returns at
    // once.
    if (!m_launched)
        co_await qCoro(this, &GlimraAppDelegate::launchFinished);
}

QCoro::Task<> GlimraAppDelegate::registerShortcutsIfOnboarded()
{
    if (m_services.appState().onboardingComplete())
        co_await m_services.environment().shortcutService().registerShortcuts();
}

void GlimraAppDelegate::bringMainWindowToFront()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    const bool anyVisible = std::any_of(windows.begin(), windows.end(), [](QWindow *w) { return w->isVisible(); });
    // With no window visible, the main window opens first, so the loop below has one to raise.
    if (!anyVisible && openMainWindow)
        openMainWindow();
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // Panels, popups and tool windows never become the main window.
        if (!window->isVisible() || (window->type() != Qt::Window && window->type() != Qt::Dialog))
            continue;
        window->raise();
        window->requestActivate();
    }
}

bool GlimraAppDelegate::onboarded()
{
    if (m_services.appState().onboardingComplete())
        return true;
    qCCritical(lcApp, "Hotkey ignored because onboarding is not complete");
    return false;
}

bool GlimraAppDelegate::handleHotKey(const QVariantMap &userInfo)
{
    if (!onboarded())
        return false;
    const std::optional<quint32> number = shortcutNumber(userInfo.value(QStringLiteral("shortcutID")));
    const std::optional<CaptureMode> mode = number ? modeForShortcut(*number) : std::nullopt;
    if (!mode) {
        qCCritical(lcApp, "Hotkey ignored because shortcut ID was missing or invalid");
        return false;
    }
    // A hot key during a countdown only cancels it and counts as handled, with no capture.
    if (cancelCountdown())
        return true;
    return startCapture(*mode);
}

bool GlimraAppDelegate::cancelCountdown()
{
    // No handler set, or a handler reporting that no countdown ran, means nothing was cancelled.
    if (!cancelRunningCountdown || !cancelRunningCountdown())
        return false;
    qCInfo(lcApp, "Countdown cancelled by a second trigger");
    return true;
}

bool GlimraAppDelegate::startCapture(CaptureMode mode, std::function<void(const CaptureState &)> onStateChange,
                                     std::optional<int> delaySeconds)
{
    if (!onboarded())
        return false;
    qCInfo(lcApp, "Hotkey starting capture mode=%s", qUtf8Printable(rawValue(mode)));
    // An empty callback becomes a no-op, so the runner always receives a callable.
    if (!onStateChange)
        onStateChange = [](const CaptureState &) {};
    // A given delay overrides the stored one: passing 0 skips a stored delay of 5.
    const int seconds = delaySeconds.value_or(CaptureDelay::stored(m_services.defaults()));
    CaptureService::Wait wait;
    // A countdown is asked for only when the delay is positive and a countdown is set; otherwise
    // wait stays default-constructed.
    if (seconds > 0 && countdown)
        wait = countdown(mode, seconds);
    m_services.captureWorkflowRunner().start(mode, std::move(onStateChange), std::move(wait));
    if (captureStarted)
        captureStarted();
    return true;
}

} // namespace glimra
