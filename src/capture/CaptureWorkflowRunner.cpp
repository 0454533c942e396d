/*
 * Runs one CaptureWorkflow coroutine at a time for callers, the capture preview and desktop
 * notices. Each start, retry or edited delivery cancels the previous token, makes a new one and
 * hands the coroutine to runDetached. The token and the state callback of the latest run are kept
 * so that closing the preview can cancel that run and reset the shown state. The preview's dismiss
 * and retry handlers, and a notice's Retry, are installed in the constructor.
 */
#include "capture/CaptureWorkflowRunner.h"

#include <QPointer>

#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/Logging.h"

namespace glimra {

CaptureWorkflowRunner::CaptureWorkflowRunner(const AppEnvironment &environment, AppState &appState,
                                             WorkflowDelivery delivery, QObject *parent)
    : QObject(parent)
    , m_workflow(environment, appState, std::move(delivery))
    , m_preview(environment.capturePreviewService())
    , m_appState(appState)
{
    // The handlers capture a QPointer instead of this, so a handler called after the runner is
    // destroyed does nothing.
    QPointer<CaptureWorkflowRunner> self(this);
    m_preview.setDismissHandler([self] {
        if (self)
            self->handleDismiss();
    });
    m_preview.setRetryHandler([self](const QUrl &fileURL) {
        if (self)
            self->handleRetryRequest(fileURL);
    });
    // A notice's Retry is the preview's, also once another run has ended since; never while
    // one is under way.
    environment.notificationService().setRetryHandler([self](const QUrl &fileURL) {
        if (!self)
            return;
        // A notice's Retry that arrives while a capture or an upload is under way is dropped, not
        // queued.
        if (!self->m_appState.lastCaptureState().endsRun())
            return;
        // handleRetryRequest only acts in uploadPendingRetry, so the state is set to it first;
        // otherwise a Retry that comes after the run ended in another state would be ignored.
        self->m_appState.setLastCaptureState(CaptureState::uploadPendingRetry(fileURL));
        self->handleRetryRequest(fileURL);
    });
}

void CaptureWorkflowRunner::cancelCurrent()
{
    // An already cancelled token emits nothing, so currentRunCancelled fires at most once for each
    // run.
    if (m_currentToken && !m_currentToken->isCancelled()) {
        m_currentToken->cancel();
        emit currentRunCancelled();
    }
}

void CaptureWorkflowRunner::start(CaptureMode mode, CaptureWorkflow::StateCallback onStateChange,
                                  CaptureService::Wait wait)
{
    // The callback is stored before the new run starts, so a dismiss or a retry request reaches
    // the caller of the latest run.
    m_lastOnStateChange = onStateChange;
    cancelCurrent();
    // Each run gets its own token, and the older one stays cancelled, so the older coroutine
    // publishes nothing even if it outlives the switch.
    CancellationToken token;
    m_currentToken = token;
    runDetached(m_workflow.run(mode, std::move(onStateChange), token, std::move(wait)), "capture workflow");
}

void CaptureWorkflowRunner::retry(QUrl fileURL, CaptureWorkflow::StateCallback onStateChange)
{
    // A second Retry of a capture still uploading (a double click, the preview's and the history's)
    // would upload it twice and leave one upload on the server that nothing can delete.
    if (m_workflow.uploading(fileURL)) {
        // This returns before cancelCurrent, so the running upload and its stored callback are
        // left as they are.
        qCInfo(lcWorkflow, "Upload retry ignored: this capture is being uploaded path=%s",
               qUtf8Printable(fileURL.toLocalFile()));
        return;
    }
    m_lastOnStateChange = onStateChange;
    cancelCurrent();
    CancellationToken token;
    m_currentToken = token;
    runDetached(m_workflow.retryUpload(std::move(fileURL), std::move(onStateChange), token), "upload retry");
}

void CaptureWorkflowRunner::deliverEdited(EditedFile edited, CaptureMode mode, CaptureWorkflow::StateCallback onStateChange)
{
    m_lastOnStateChange = onStateChange;
    cancelCurrent();
    CancellationToken token;
    m_currentToken = token;
    runDetached(m_workflow.deliverEdited(std::move(edited), mode, std::move(onStateChange), token), "edited capture");
}

void CaptureWorkflowRunner::handleDismiss()
{
    cancelCurrent();
    m_currentToken.reset();
    // Only the states of a delivery in progress or waiting for a retry fall back to idle; any
    // other state stays.
    switch (m_appState.lastCaptureState().kind()) {
    case CaptureState::Case::uploading:
    case CaptureState::Case::copyingToClipboard:
    case CaptureState::Case::uploadPendingRetry:
        m_appState.setLastCaptureState(CaptureState::idle());
        // The caller is told of idle here, since the cancelled run will publish nothing more.
        if (m_lastOnStateChange)
            m_lastOnStateChange(CaptureState::idle());
        break;
    default:
        break;
    }
}

void CaptureWorkflowRunner::handleRetryRequest(const QUrl &fileURL)
{
    // A retry starts only from uploadPendingRetry; a second request after a retry has begun finds
    // another state and is ignored.
    if (m_appState.lastCaptureState().kind() != CaptureState::Case::uploadPendingRetry)
        return;
    QPointer<CaptureWorkflowRunner> self(this);
    CaptureWorkflow::StateCallback previous = m_lastOnStateChange;
    // Each state goes into AppState before it is passed on to the earlier caller's callback. The
    // wrapper becomes m_lastOnStateChange, so a later retry wraps this one.
    retry(fileURL, [self, previous](const CaptureState &state) {
        if (!self)
            return;
        self->m_appState.setLastCaptureState(state);
        if (previous)
            previous(state);
    });
}

} // namespace glimra
