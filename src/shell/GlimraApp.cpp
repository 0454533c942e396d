#include "shell/GlimraApp.h"

#include <QCoreApplication>
#include <QTimer>

#include "capture/CaptureWorkflowRunner.h"
#include "core/Async.h"
#include "shell/TrayIcon.h"
#include "upload/SFTPUploader.h"

namespace glimra {

GlimraApp::GlimraApp(LiveParts parts, QObject *parent)
    : QObject(parent), m_windows(*this), m_delegate(wired(std::move(parts)))
{
    m_delegate.openMainWindow = [this] { m_windows.showMainWindow(); };
}

GlimraApp::~GlimraApp() = default;

LiveParts GlimraApp::wired(LiveParts parts)
{
    parts.qmlEngine = [this]() -> QQmlEngine & { return m_windows.engine(); };
    parts.bringMainWindowToFront = [this] { m_delegate.bringMainWindowToFront(); };
    return parts;
}

void GlimraApp::start()
{
    m_delegate.applicationDidFinishLaunching();
    m_delegate.services().startOwnUploadServer();
    m_tray = std::make_unique<TrayIcon>(appState(), [this](ShellAction action) {
        runDetached(performFromTray(action), "tray action");
    });
}

QCoro::Task<> GlimraApp::performFromTray(ShellAction action)
{
    // The tray offers captures only once they can start: nothing is refused here.
    co_await perform(action);
}

QCoro::Task<std::optional<QString>> GlimraApp::perform(ShellAction action)
{
    switch (action) {
    case ShellAction::activate:
        m_windows.showMainWindow();
        break;
    case ShellAction::background:
        break;
    case ShellAction::settings:
        m_windows.showSettingsWindow();
        break;
    case ShellAction::quit:
        // After the answer has gone out.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        break;
    case ShellAction::captureArea:
    case ShellAction::captureFull:
    case ShellAction::captureWindow:
        co_await m_delegate.waitUntilLaunched();
        if (!m_delegate.startCapture(*captureMode(action)))
            co_return notSetUpMessage;
        break;
    }
    co_return std::nullopt;
}

AppState &GlimraApp::appState()
{
    return m_delegate.services().appState();
}

DefaultsStore &GlimraApp::defaults()
{
    return m_delegate.services().defaults();
}

const AppEnvironment &GlimraApp::environment()
{
    return m_delegate.services().environment();
}

CaptureWorkflowRunner &GlimraApp::captureWorkflowRunner()
{
    return m_delegate.services().captureWorkflowRunner();
}

SFTPUploader &GlimraApp::sftpUploader()
{
    return *m_delegate.services().delivery().sftpUploader;
}

void GlimraApp::showMainWindow()
{
    m_windows.showMainWindow();
}

void GlimraApp::bringMainWindowToFront()
{
    m_delegate.bringMainWindowToFront();
}

void GlimraApp::showSettingsWindow()
{
    m_windows.showSettingsWindow();
}

void GlimraApp::registerShortcutsIfOnboarded()
{
    runDetached(m_delegate.registerShortcutsIfOnboarded(), "hot key registration");
}

} // namespace glimra
