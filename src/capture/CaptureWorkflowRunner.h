#pragma once

#include <QObject>

#include <optional>

#include "capture/CaptureWorkflow.h"

namespace glimra {

// The one way captures and retries start: at most one current run, the older one cancelled.
// Main thread.
class CaptureWorkflowRunner : public QObject
{
    Q_OBJECT

public:
    CaptureWorkflowRunner(const AppEnvironment &environment, AppState &appState, WorkflowDelivery delivery,
                          QObject *parent = nullptr);

    // A wait (a countdown) comes before the picture, for an area once it is chosen.
    void start(CaptureMode mode, CaptureWorkflow::StateCallback onStateChange = {}, CaptureService::Wait wait = {});
    void retry(QUrl fileURL, CaptureWorkflow::StateCallback onStateChange = {});
    // An edited picture, saved, goes out as a new capture.
    void deliverEdited(EditedFile edited, CaptureMode mode, CaptureWorkflow::StateCallback onStateChange = {});
    // Stops the current run (and a capture tool it started), as quitting must.
    void cancelCurrent();

signals:
    // The current run was stopped before its end (another capture or retry took its place, the
    // preview was closed, the program quits): it publishes nothing more.
    void currentRunCancelled();

private:
    void handleDismiss();
    void handleRetryRequest(const QUrl &fileURL);

    CaptureWorkflow m_workflow;
    CapturePreviewService &m_preview;
    AppState &m_appState;
    std::optional<CancellationToken> m_currentToken;
    CaptureWorkflow::StateCallback m_lastOnStateChange;
};

} // namespace glimra
