/*
 * Assembles the program: the delegate with its services, the windows, the countdown host and, from
 * start, the tray icon. It fills the delegate's and the services' callback slots with lambdas that
 * reach back into this object. Requests from the tray, the bus and the command line come in
 * through perform or captureAndWait. Both wait for the delegate's launch, let a running countdown
 * absorb a capture request, refuse window capture where the desktop lacks it, and then hand the
 * mode to startCapture. The ViewContext::Host accessors forward to the delegate's services or to
 * the windows.
 */
#include "shell/GlimraApp.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

#include "capture/CaptureWorkflowRunner.h"
#include "core/AppEnvironment.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "core/PlatformWords.h"
#include "feedback/QuickPreviewPanelHost.h"
#include "history/HistoryClipboard.h"
#include "shell/EditBeforeUpload.h"
#include "shell/TrayIcon.h"
#include "upload/CustomHTTPUploader.h"
#include "upload/S3Uploader.h"
#include "upload/SFTPUploader.h"

namespace glimra {

GlimraApp::GlimraApp(LiveParts parts, QObject *parent)
    : QObject(parent)
    , m_windows(*this)
    , m_delegate(wired(std::move(parts)))
    , m_countdowns([this]() -> QQmlEngine & { return m_windows.engine(); },
                   [this](const QString &text) {
                       // The tray exists only after start, so countdown text reported before then
                       // is dropped.
                       if (m_tray)
                           m_tray->showCountdown(text);
                   })
{
    m_delegate.openMainWindow = [this] { m_windows.showMainWindow(); };
    // While the capture tool works in a process of its own, the preview it ends with gets its
    // engine (ended while no window was up) and its compiled panel ready.
    m_delegate.captureStarted = [this] {
        // Deferred one event-loop pass, so the preparation runs after startCapture has returned
        // rather than inside it.
        QTimer::singleShot(0, &m_windows, [this] { m_windows.prepare(QuickPreviewPanelHost::panelFile); });
    };
    m_delegate.countdown = [this](CaptureMode mode, int seconds) { return m_countdowns.wait(mode, seconds); };
    m_delegate.cancelRunningCountdown = [this] { return m_countdowns.cancelRunning(); };
}

GlimraApp::~GlimraApp() = default;

LiveParts GlimraApp::wired(LiveParts parts)
{
    // These lambdas are only stored here: m_delegate is still being built from the returned parts,
    // so none of them may run before construction has finished.
    parts.qmlEngine = [this]() -> QQmlEngine & { return m_windows.engine(); };
    parts.bringMainWindowToFront = [this] { m_delegate.bringMainWindowToFront(); };
    // The capture window tells every state but a pending retry (the preview's) when the user
    // looks at it.
    parts.shownInWindow = [this](const CaptureState &state) {
        const QQuickWindow *main = m_windows.mainWindow();
        // The window claims a state only while it is both visible and active.
        return state.kind() != CaptureState::Case::uploadPendingRetry && main && main->isVisible() && main->isActive();
    };
    parts.editBeforeUpload = [this](QUrl capture) {
        // defaults() is read when an edit is requested, not at wiring time, when the services do
        // not yet exist.
        return editBeforeUpload(m_windows, defaults(), std::move(capture));
    };
    return parts;
}

void GlimraApp::start()
{
    m_delegate.applicationDidFinishLaunching();
    m_delegate.services().startOwnUploadServer();
    m_tray = std::make_unique<TrayIcon>(
        appState(), environment().historyStore(),
        [this](ShellAction action, std::optional<int> delaySeconds) {
            // Tray actions run detached, so any refusal perform returns is dropped on this path.
            runDetached(performFromTray(action, delaySeconds), "tray action");
        },
        [](const HistoryRecord &record) {
            try {
                // A failed copy is only logged, so the exception never leaves the tray's callback.
                history::copyLinkOrImage(record);
            } catch (const AppError &error) {
                qCCritical(lcHistory, "Recent capture not copied: %s", qUtf8Printable(error.detail()));
            }
        });
}

QCoro::Task<> GlimraApp::performFromTray(ShellAction action, std::optional<int> delaySeconds)
{
    // The tray offers captures only once they can start: nothing is refused here.
    co_await perform(action, delaySeconds);
}

QCoro::Task<std::optional<QString>> GlimraApp::perform(ShellAction action, std::optional<int> delaySeconds)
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
    case ShellAction::history:
        m_windows.showHistoryWindow();
        break;
    case ShellAction::quit:
        // After the answer has gone out.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        break;
    case ShellAction::captureArea:
    case ShellAction::captureFull:
    case ShellAction::captureWindow:
        // Captures wait for launch, so the upload settings are restored before any capture starts.
        // A capture asked for during a countdown only cancels it and answers with no refusal.
        co_await m_delegate.waitUntilLaunched();
        if (m_delegate.cancelCountdown())
            break;
        if (const std::optional<QString> refusal = unavailable(*captureMode(action)))
            co_return refusal;
        // startCapture is false only while onboarding is unfinished, and the caller is told so
        // through notSetUpMessage.
        if (!m_delegate.startCapture(*captureMode(action), {}, delaySeconds))
            co_return notSetUpMessage;
        break;
    }
    co_return std::nullopt;
}

std::optional<QString> GlimraApp::unavailable(CaptureMode mode)
{
    // Only window mode can be refused; any other mode, or window mode where window capture is
    // offered, passes with none.
    if (mode != CaptureMode::window || words::windowCaptureOffered())
        return std::nullopt;
    // Refused before anything starts, and told where the user looks, not only in the log.
    const AppError error = AppError::captureFailed(words::windowCaptureUnavailable());
    qCCritical(lcApp, "Capture refused mode=%s: %s", qUtf8Printable(rawValue(mode)), qUtf8Printable(error.detail()));
    environment().notificationService().notify(
        UserNotice{error.errorDescription(), error.detail(), std::nullopt});
    return error.detail();
}

QCoro::Task<CaptureOutcome> GlimraApp::captureAndWait(CaptureMode mode, std::optional<int> delaySeconds)
{
    co_await m_delegate.waitUntilLaunched();
    // Cancelling a running countdown is answered as this request's own cancelled outcome.
    if (m_delegate.cancelCountdown())
        co_return CaptureOutcome{CaptureOutcome::Status::cancelled, QStringLiteral("the countdown under way was cancelled")};
    // The reason is joined to the generic capture-failed description as "<description>: <reason>".
    if (const std::optional<QString> refusal = unavailable(mode))
        co_return CaptureOutcome{CaptureOutcome::Status::failed, AppError::captureFailed(QString()).errorDescription()
                                                                     + QStringLiteral(": ") + *refusal};
    // Ended by the run's last state, or by its cancellation, whichever comes first.
    auto waiter = std::make_shared<OutcomeWaiter>();
    // The waiter is owned only by this frame; the callbacks reach it through a QPointer, so a
    // state or cancellation after this coroutine has returned is ignored.
    QPointer<OutcomeWaiter> ending(waiter.get());
    const auto end = [ending](CaptureOutcome outcome) {
        if (ending)
            ending->end(std::move(outcome));
    };
    if (!m_delegate.startCapture(mode, [end](const CaptureState &state) {
            // States for which outcomeOf gives none are intermediate and pass without ending the
            // wait.
            if (const std::optional<CaptureOutcome> outcome = outcomeOf(state))
                end(*outcome);
        }, delaySeconds)) {
        co_return CaptureOutcome{CaptureOutcome::Status::failed, notSetUpMessage};
    }
    // The waiter is the connection's context, so the connection goes away together with it.
    QObject::connect(&captureWorkflowRunner(), &CaptureWorkflowRunner::currentRunCancelled, waiter.get(), [end] {
        end({CaptureOutcome::Status::cancelled, QStringLiteral("the capture was stopped before it ended")});
    });
    // A state that ended the run during startCapture has already set the outcome; waiting on ended
    // then would never return.
    if (!waiter->outcome)
        co_await qCoro(waiter.get(), &OutcomeWaiter::ended);
    co_return *waiter->outcome;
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
    // Dereferenced without a check: the delivery must hold this uploader, as it must the other
    // two.
    return *m_delegate.services().delivery().sftpUploader;
}

S3Uploader &GlimraApp::s3Uploader()
{
    return *m_delegate.services().delivery().s3Uploader;
}

CustomHTTPUploader &GlimraApp::customUploader()
{
    return *m_delegate.services().delivery().customUploader;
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

void GlimraApp::importUploader(const QString &path)
{
    qCInfo(lcApp, "Custom uploader file to review path=%s", qUtf8Printable(path));
    // The request is recorded before the settings window is shown.
    m_uploaderImports.request(path);
    m_windows.showSettingsWindow();
}

void GlimraApp::showHistoryWindow()
{
    m_windows.showHistoryWindow();
}

std::optional<QString> GlimraApp::openEditor(const QString &path)
{
    // The edited copy is a new capture: shown, uploaded and put on the clipboard as one, so the
    // original's link is never changed behind the user's back.
    const std::optional<QString> refusal = m_windows.showEditorWindow(
        path,
        [this, path](const QString &written) {
            // The edited copy is always delivered as a selected-area capture, whatever mode the
            // original was taken in.
            captureWorkflowRunner().deliverEdited(editedFile(path, written), CaptureMode::selectedArea);
        },
        editorOptions(defaults()));
    // A refusal is logged, shown as a notice, and also returned so that the bus or the command
    // line can report it.
    if (refusal) {
        qCCritical(lcApp, "Editor not opened path=%s: %s", qUtf8Printable(path), qUtf8Printable(*refusal));
        environment().notificationService().notify(
            UserNotice{QStringLiteral("Cannot Edit the Capture"), *refusal, std::nullopt});
    }
    return refusal;
}

const UploadRemovers &GlimraApp::uploadRemovers()
{
    return m_delegate.services().uploadRemovers();
}

std::shared_ptr<ThumbnailCache> GlimraApp::thumbnailCache()
{
    return m_delegate.services().thumbnailCache();
}

void GlimraApp::registerShortcutsIfOnboarded()
{
    // Detached: callers go on without waiting for the hot keys to be registered.
    runDetached(m_delegate.registerShortcutsIfOnboarded(), "hot key registration");
}

} // namespace glimra
