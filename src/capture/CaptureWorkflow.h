#pragma once

#include <QCoroTask>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "core/Async.h"
#include "core/CaptureHistory.h"
#include "core/CoreModel.h"
#include "core/Services.h"

namespace glimra {

class AppEnvironment;
class AppState;
class CaptureHistoryStore;
class CaptureService;
class CapturePreviewService;
class ClipboardService;
class FileStorageService;
class GlimraUploadConfiguration;
class NotificationService;
class HTTPUploader;
class LocalUploadServer;
class S3Uploader;
class CustomHTTPUploader;
class SFTPUploader;

// A capture's picture as the editor left it.
struct EditedFile
{
    QUrl file;
    // Written over the capture itself rather than as a copy beside it.
    bool replacedOriginal = false;
};

// What the workflow needs besides the environment's services.
struct WorkflowDelivery
{
    std::shared_ptr<HTTPUploader> httpUploader;
    std::shared_ptr<SFTPUploader> sftpUploader;
    std::shared_ptr<S3Uploader> s3Uploader;
    std::shared_ptr<CustomHTTPUploader> customUploader;
    std::shared_ptr<GlimraUploadConfiguration> uploadConfiguration;
    // This computer's own server, for a build that names no endpoint; none in tests of the
    // configuration's failures.
    std::shared_ptr<LocalUploadServer> localServer;
    std::function<void()> playFailureSound;
    // Whether a window of Glimra shows this state to the user now; where none does (or this is
    // not given), a failure is told through a desktop notice.
    std::function<bool(const CaptureState &)> shownInWindow;    // With "Edit before upload" on, a saved area capture is opened in the editor and its upload
    // waits for Done. Answers the picture to deliver instead, or none (Cancel, nothing changed,
    // no editor): the capture goes out as taken.
    std::function<QCoro::Task<std::optional<EditedFile>>(QUrl capture)> editBeforeUpload;
};

// One capture from the permission check to the clipboard, and upload retries of saved captures.
// Main thread. Never throws: every outcome is a published state.
class CaptureWorkflow
{
public:
    using StateCallback = std::function<void(const CaptureState &)>;

    CaptureWorkflow(const AppEnvironment &environment, AppState &appState, WorkflowDelivery delivery);

    // A cancelled token stops the run at its next check; nothing is published after that. A wait
    // (a countdown) comes before the picture, for an area once it is chosen.
    QCoro::Task<> run(CaptureMode mode, StateCallback onStateChange, CancellationToken token,
                      CaptureService::Wait wait = {});
    QCoro::Task<> retryUpload(QUrl fileURL, StateCallback onStateChange, CancellationToken token);
    // An edited picture, saved already, goes out as a new capture: shown, uploaded and delivered as
    // one is, so the old link is never changed behind the user's back. A copy beside the original
    // gets a row of its own (the original's row and link stay); a picture written over the
    // original updates that row, which then takes the new link.
    QCoro::Task<> deliverEdited(EditedFile edited, CaptureMode mode, StateCallback onStateChange,
                                CancellationToken token);
    // Whether this capture is being uploaded, also by a run cancelled since (its transfer goes on).
    bool uploading(const QUrl &fileURL) const { return m_uploading.contains(fileURL); }

    // A delivery and what the destination told of it.
    struct Delivered
    {
        UploadResult result;
        UploadDetails details;
    };

private:
    // Marks a capture as uploading for as long as it lives.
    class UploadUnderWay
    {
    public:
        UploadUnderWay(QSet<QUrl> &uploading, QUrl fileURL);
        ~UploadUnderWay();
        UploadUnderWay(const UploadUnderWay &) = delete;
        UploadUnderWay &operator=(const UploadUnderWay &) = delete;

    private:
        QSet<QUrl> &m_uploading;
        QUrl m_fileURL;
    };

    QCoro::Task<Delivered> performUpload(QUrl fileURL, CancellationToken token);
    // A saved capture from the preview to the clipboard.
    QCoro::Task<> showAndDeliver(QUrl destination, StateCallback onStateChange, CancellationToken token);
    // The connection of the upload to come opens while the picture is taken.
    void connectAhead();
    // The history's row of the capture follows every upload state, also after the run was
    // cancelled: an upload that went through anyway keeps its link there.
    void recordSaved(const QUrl &fileURL, CaptureMode mode, qint64 size);
    void recordEdited(const EditedFile &edited, CaptureMode mode);
    void recordUploading(const QUrl &fileURL);
    void recordOutcome(const QUrl &fileURL, const Delivered *delivered, const std::exception_ptr &failure);
    // The upload and what follows it; announced: the preview and the state show an upload.
    QCoro::Task<> uploadAndDeliver(QUrl fileURL, bool announced, bool retry, StateCallback onStateChange,
                                   CancellationToken token);
    QCoro::Task<> finishDelivery(UploadResult result, QUrl fileURL, StateCallback onStateChange,
                                 CancellationToken token);
    void publish(const CaptureState &state, const StateCallback &onStateChange, const CancellationToken &token);
    void failureSound();
    // A desktop notice of a failure no window of Glimra shows.
    void tellUser(const CaptureState &state, const AppError &error, QString body,
                  std::optional<QUrl> retryFile = std::nullopt);
    // The capture's image, and a text, go to the clipboard; a refusal is only logged.
    QCoro::Task<bool> keepOnClipboard(QUrl imageFileURL, QString text);

    CaptureService &m_captureService;
    FileStorageService &m_fileStorage;
    ClipboardService &m_clipboardService;
    CapturePreviewService &m_preview;
    NotificationService &m_notifications;
    CaptureHistoryStore &m_history;
    AppState &m_appState;
    WorkflowDelivery m_delivery;
    QSet<QUrl> m_uploading;
};

// One error line: "context path=... title=... detail=..." and its variants.
void logFailure(const std::exception &error, const QString &context, const std::optional<QString> &path);
void logFailure(const std::exception_ptr &failure, const QString &context, const std::optional<QString> &path);
// The failure as the program's error; anything else becomes uploadFailed with its description.
AppError asAppError(const std::exception_ptr &failure);

} // namespace glimra
