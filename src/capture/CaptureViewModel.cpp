/*
 * Maps the application's last capture state onto what the capture window shows, and turns the
 * window's presses into runner calls. Each property getter reads AppState again, and the
 * constructor forwards AppState's change signals as this object's NOTIFY signals, so QML asks
 * again after every change. The fixed kButtons table describes the buttons: captureButtons lists
 * it in order, and startCapture takes an index into the same table. Actions that depend on the
 * state (retry, copy, reveal) check the current state first and do nothing when it does not fit.
 */
#include "capture/CaptureViewModel.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

#include "capture/CaptureWorkflowRunner.h"
#include "core/AppState.h"
#include "core/Async.h"
#include "core/Services.h"

namespace glimra {

namespace {

// One entry of the button row: the mode it starts, a symbol name passed to QML unchanged, and
// whether it is the emphasised button.
struct CaptureButton
{
    CaptureMode mode;
    const char *symbol;
    bool primary;
};

// This order is the order QML shows and the index that startCapture receives; index 0 is the
// full-screen capture.
constexpr CaptureButton kButtons[] = {
    {CaptureMode::fullScreen, "display", true},
    {CaptureMode::selectedArea, "crop", false},
    {CaptureMode::window, "macwindow", false},
};

} // namespace

CaptureViewModel::CaptureViewModel(CaptureWorkflowRunner &runner, AppState &appState, FileStorageService &fileStorage,
                                   std::function<void()> openSettings, QObject *parent)
    : QObject(parent)
    , m_runner(runner)
    , m_appState(appState)
    , m_fileStorage(fileStorage)
    , m_openSettings(std::move(openSettings))
{
    // Every property except destinationText notifies through captureStateChanged, so one state
    // change from any source refreshes all of them.
    connect(&appState, &AppState::lastCaptureStateChanged, this, &CaptureViewModel::captureStateChanged);
    connect(&appState, &AppState::activeUploadProviderChanged, this, &CaptureViewModel::destinationChanged);
}

QString CaptureViewModel::buttonTitle(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::fullScreen:
        return QStringLiteral("Capture Full Screen");
    case CaptureMode::selectedArea:
        return QStringLiteral("Capture Selected Area");
    case CaptureMode::window:
        return QStringLiteral("Capture Window");
    }
    // A value that matches no case gets an empty title.
    return {};
}

QString CaptureViewModel::destinationText() const
{
    QString name;
    // Three provider kinds share the label "cloud". A value that matches no case leaves the name
    // empty, which gives just "Destination: ".
    switch (m_appState.activeUploadProvider()) {
    case UploadProviderType::sftp:
        name = QStringLiteral("sftp");
        break;
    case UploadProviderType::customEndpoint:
    case UploadProviderType::s3:
    case UploadProviderType::customHTTP:
        name = QStringLiteral("cloud");
        break;
    case UploadProviderType::local:
        name = QStringLiteral("local");
        break;
    }
    return QStringLiteral("Destination: ") + name;
}

CaptureViewModel::Status CaptureViewModel::status() const
{
    using Case = CaptureState::Case;
    // The five in-between steps all collapse to Progress, and uploadPendingRetry shows as
    // UploadFailed.
    switch (m_appState.lastCaptureState().kind()) {
    case Case::idle:
        return Status::None;
    case Case::checkingPermission:
    case Case::capturing:
    case Case::saving:
    case Case::uploading:
    case Case::copyingToClipboard:
        return Status::Progress;
    case Case::permissionRequired:
        return Status::PermissionRequired;
    case Case::success:
        return Status::Saved;
    case Case::uploadPendingRetry:
        return Status::UploadFailed;
    case Case::failed:
        return Status::Failed;
    case Case::cancelled:
        return Status::Cancelled;
    }
    return Status::None;
}

QString CaptureViewModel::statusText() const
{
    const CaptureState state = m_appState.lastCaptureState();
    using Case = CaptureState::Case;
    switch (state.kind()) {
    case Case::idle:
        return {};
    case Case::checkingPermission:
        return QStringLiteral("Checking permission\u2026");
    case Case::capturing:
        // The button title is appended unchanged, so a window capture reads "Capturing Capture
        // Window…". A state without a mode reads as full screen.
        return QStringLiteral("Capturing ") + buttonTitle(state.mode().value_or(CaptureMode::fullScreen)) + u'\u2026';
    case Case::saving:
        return QStringLiteral("Saving\u2026");
    case Case::uploading:
        return QStringLiteral("Processing\u2026");
    case Case::copyingToClipboard:
        return QStringLiteral("Finishing\u2026");
    case Case::permissionRequired:
        return QStringLiteral("Screen Recording permission required");
    case Case::success:
        return QStringLiteral("Saved");
    case Case::uploadPendingRetry:
        return QStringLiteral("Upload failed");
    case Case::failed:
        // A state without an error shows no text.
        return state.error() ? state.error()->errorDescription() : QString();
    case Case::cancelled:
        return QStringLiteral("Cancelled");
    }
    return {};
}

QString CaptureViewModel::location() const
{
    const CaptureState state = m_appState.lastCaptureState();
    // Any state that carries a result gives its location, not only success; every other state
    // gives an empty string.
    return state.result() ? state.result()->location : QString();
}

bool CaptureViewModel::capturesEnabled() const
{
    const Status current = status();
    // Buttons are off during the in-between steps and while permission is required. After success,
    // failure or cancellation a new capture may start.
    return current != Status::Progress && current != Status::PermissionRequired;
}

QVariantList CaptureViewModel::captureButtons() const
{
    QVariantList buttons;
    for (const CaptureButton &button : kButtons) {
        buttons.append(QVariantMap{{QStringLiteral("title"), buttonTitle(button.mode)},
                                   {QStringLiteral("symbol"), QString::fromLatin1(button.symbol)},
                                   {QStringLiteral("primary"), button.primary}});
    }
    return buttons;
}

void CaptureViewModel::startCapture(int buttonIndex)
{
    // An index outside kButtons, for example 3, is dropped silently, as is a press while captures
    // are disabled.
    if (buttonIndex < 0 || buttonIndex >= int(std::size(kButtons)) || !capturesEnabled())
        return;
    m_runner.start(kButtons[buttonIndex].mode);
}

void CaptureViewModel::retry()
{
    const CaptureState state = m_appState.lastCaptureState();
    // Both the pending-retry state and its file URL are needed. If the state has moved on in the
    // meantime, the call does nothing.
    if (state.kind() == CaptureState::Case::uploadPendingRetry && state.fileURL())
        m_runner.retry(*state.fileURL());
}

void CaptureViewModel::copyLocation()
{
    // Replaces whatever the clipboard held, image included.
    if (status() == Status::Saved)
        QGuiApplication::clipboard()->setText(location());
}

void CaptureViewModel::revealLastCapture()
{
    const CaptureState state = m_appState.lastCaptureState();
    // Only a successful capture that holds a result can be revealed.
    if (state.kind() != CaptureState::Case::success || !state.result())
        return;
    // An uploaded capture's location is a link or a remote path: there is nothing to select.
    const QString path = state.result()->location;
    if (!QDir::isAbsolutePath(path))
        return;
    // The reveal is started and not awaited, so this slot returns at once.
    runDetached(m_fileStorage.revealInFinder(QUrl::fromLocalFile(path)), "revealLastCapture");
}

void CaptureViewModel::openSettings()
{
    // The callback may be empty, and then the press does nothing.
    if (m_openSettings)
        m_openSettings();
}

void CaptureViewModel::openHistory()
{
    // Stays empty until setOpenHistory is called, and until then the press is ignored.
    if (m_openHistory)
        m_openHistory();
}

} // namespace glimra
