/*
 * Runs one screenshot from the permission check to delivery and publishes each step as a
 * CaptureState. run captures into a temporary file, saves it to storage, records it in history and
 * may offer editing. Then showAndDeliver shows the preview, uploadAndDeliver uploads, and
 * finishDelivery fills the clipboard and publishes success; retryUpload and deliverEdited join
 * this path part-way through. Each step checks the cancellation token, and publish ignores states
 * once the token is cancelled. The transfer runs as its own coroutine that takes everything by
 * value, and m_uploading holds the URLs of uploads under way.
 */
#include "capture/CaptureWorkflow.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <utility>

#include "capture/GlimraUploadConfiguration.h"
#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/Logging.h"
#include "core/PlatformWords.h"
#include "upload/CustomHTTPUploader.h"
#include "upload/HTTPUploader.h"
#include "upload/LocalUploadServer.h"
#include "upload/S3Uploader.h"
#include "upload/SFTPUploader.h"

namespace glimra {

namespace {

QString errorDetail(const AppError &error)
{
    // Gives the shortest detail for a log line: "cancelled" for a cancellation, the permission
    // state's name for a permission error, and otherwise the error's own detail.
    if (error.kind() == AppError::Case::cancelled)
        return QStringLiteral("cancelled");
    if (const auto permission = error.permissionState())
        return caseName(*permission);
    return error.detail();
}

// The capture tool's file goes once it is saved, and on every other way out of a run.
struct TemporaryCapture
{
    QString path;
    void remove()
    {
        // std::exchange empties path before the removal, so a second remove or the destructor
        // afterwards does nothing.
        if (!path.isEmpty())
            QFile::remove(std::exchange(path, QString()));
    }
    // Runs on every co_return and exception out of run after the capture, so each of those ways
    // out deletes the file.
    ~TemporaryCapture() { remove(); }
};

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The user message, and the failure's own reason on a line of its own where it adds something.
QString explained(const AppError &error)
{
    const QString message = error.userMessage();
    const QString reason = error.reason();
    // Example: message "Upload failed." with reason "timeout" gives two lines. An empty reason, or
    // one the message already contains, adds nothing.
    if (reason.isEmpty() || message.contains(reason))
        return message;
    return message + u'\n' + reason;
}

// A custom upload service as the run found it.
struct CustomService
{
    // Empty when the service is not set up; problem may then say why.
    std::optional<CustomUploaderConfiguration> configuration;
    std::optional<QString> problem;
    std::shared_ptr<CustomHTTPUploader> uploader;
};

// The upload itself, with everything it needs held by value: it outlives a cancelled run.
QCoro::Task<CaptureWorkflow::Delivered> uploadDetached(QUrl fileURL, UploadProviderType provider,
                                         std::optional<SFTPTargetConfiguration> target,
                                         std::optional<QString> password, QUrl endpoint,
                                         std::optional<QString> apiKey, std::shared_ptr<HTTPUploader> http,
                                         std::shared_ptr<SFTPUploader> sftp, std::optional<S3Configuration> bucket,
                                         std::optional<QString> secretKey, std::shared_ptr<S3Uploader> s3,
                                         CustomService custom)
{
    // Each case first checks its own settings and throws invalidConfiguration before any transfer
    // when something it needs is missing or empty.
    switch (provider) {
    case UploadProviderType::sftp: {
        if (!target)
            throw AppError::invalidConfiguration(QStringLiteral("SFTP target not configured"));
        if (!password || password->isEmpty())
            throw AppError::invalidConfiguration(QStringLiteral("SFTP password is missing"));
        const QString location = co_await sftp->uploadFile(fileURL, *target, *password);
        co_return CaptureWorkflow::Delivered{{location, UploadProviderType::sftp}, {}};
    }
    case UploadProviderType::customEndpoint: {
        const HTTPUploadReceipt receipt = co_await http->upload(fileURL, endpoint, apiKey);
        co_return CaptureWorkflow::Delivered{{receipt.link, UploadProviderType::customEndpoint}, receipt.details};
    }
    case UploadProviderType::s3: {
        // "s3" without a bucket, as older versions saved it, keeps captures here as it did.
        if (!bucket || !s3)
            break;
        if (!secretKey || secretKey->isEmpty())
            throw AppError::invalidConfiguration(QStringLiteral("S3 secret key is missing"));
        const S3UploadReceipt receipt = co_await s3->upload(fileURL, *bucket, *secretKey);
        co_return CaptureWorkflow::Delivered{{receipt.link, UploadProviderType::s3}, receipt.details};
    }
    case UploadProviderType::customHTTP: {
        if (!custom.configuration)
            throw AppError::invalidConfiguration(
                custom.problem.value_or(QStringLiteral("The custom upload service is not configured")));
        if (!custom.uploader)
            throw AppError::invalidConfiguration(QStringLiteral("This build has no custom upload service"));
        const HTTPUploadReceipt receipt = co_await custom.uploader->upload(fileURL, *custom.configuration);
        co_return CaptureWorkflow::Delivered{{receipt.link, UploadProviderType::customHTTP}, receipt.details};
    }
    case UploadProviderType::local:
        break;
    }
    // The local provider, and s3 without a bucket or an uploader, end up here: the file stays
    // where it is, and its local path is the location.
    co_return CaptureWorkflow::Delivered{{fileURL.toLocalFile(), UploadProviderType::local}, {}};
}

} // namespace

AppError asAppError(const std::exception_ptr &failure)
{
    // Rethrows only to recover the type. AppErrors pass through unchanged; other exceptions and
    // unknown throws become uploadFailed, so callers build states and notices from one type.
    try {
        std::rethrow_exception(failure);
    } catch (const AppError &error) {
        return error;
    } catch (const std::exception &error) {
        return AppError::uploadFailed(describe(error));
    } catch (...) {
        return AppError::uploadFailed(QStringLiteral("Unknown error"));
    }
}

void logFailure(const std::exception_ptr &failure, const QString &context, const std::optional<QString> &path)
{
    // Rethrows to find the type; a throw that is not a std::exception logs a fixed "Unknown error"
    // line.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        logFailure(error, context, path);
    } catch (...) {
        qCCritical(lcWorkflow, "%s error=Unknown error", qUtf8Printable(context));
    }
}

void logFailure(const std::exception &error, const QString &context, const std::optional<QString> &path)
{
    // Picks one of four line shapes, depending on whether the error is an AppError (title and
    // detail) and whether a path is known.
    const auto *appError = dynamic_cast<const AppError *>(&error);
    if (appError && path) {
        qCCritical(lcWorkflow, "%s path=%s title=%s detail=%s", qUtf8Printable(context), qUtf8Printable(*path),
                   qUtf8Printable(appError->errorDescription()), qUtf8Printable(errorDetail(*appError)));
    } else if (path) {
        qCCritical(lcWorkflow, "%s path=%s error=%s", qUtf8Printable(context), qUtf8Printable(*path),
                   qUtf8Printable(describe(error)));
    } else if (appError) {
        qCCritical(lcWorkflow, "%s title=%s detail=%s", qUtf8Printable(context),
                   qUtf8Printable(appError->errorDescription()), qUtf8Printable(errorDetail(*appError)));
    } else {
        qCCritical(lcWorkflow, "%s error=%s", qUtf8Printable(context), qUtf8Printable(describe(error)));
    }
}

CaptureWorkflow::CaptureWorkflow(const AppEnvironment &environment, AppState &appState, WorkflowDelivery delivery)
    : m_captureService(environment.captureService())
    , m_fileStorage(environment.fileStorageService())
    , m_clipboardService(environment.clipboardService())
    , m_preview(environment.capturePreviewService())
    , m_notifications(environment.notificationService())
    , m_history(environment.historyStore())
    , m_appState(appState)
    , m_delivery(std::move(delivery))
{
}

CaptureWorkflow::UploadUnderWay::UploadUnderWay(QSet<QUrl> &uploading, QUrl fileURL)
    : m_uploading(uploading), m_fileURL(std::move(fileURL))
{
    // While this guard lives, the file URL is in m_uploading; the destructor takes it out again,
    // through awaits and early returns alike.
    m_uploading.insert(m_fileURL);
}

CaptureWorkflow::UploadUnderWay::~UploadUnderWay()
{
    m_uploading.remove(m_fileURL);
}

void CaptureWorkflow::publish(const CaptureState &state, const StateCallback &onStateChange,
                              const CancellationToken &token)
{
    // Once the token is cancelled, the run neither updates AppState nor calls back, so it cannot
    // overwrite the state of a newer run.
    if (token.isCancelled())
        return;
    m_appState.setLastCaptureState(state);
    if (onStateChange)
        onStateChange(state);
}

void CaptureWorkflow::failureSound()
{
    if (m_delivery.playFailureSound)
        m_delivery.playFailureSound();
}

void CaptureWorkflow::tellUser(const CaptureState &state, const AppError &error, QString body,
                               std::optional<QUrl> retryFile)
{
    // No notice when something already shows the state: the preview covers a pending retry, and
    // shownInWindow covers any state it accepts.
    const bool previewShows = state.kind() == CaptureState::Case::uploadPendingRetry && m_preview.isShowing();
    if (previewShows || (m_delivery.shownInWindow && m_delivery.shownInWindow(state)))
        return;
    m_notifications.notify(UserNotice{error.errorDescription(), std::move(body), std::move(retryFile)});
}

QCoro::Task<bool> CaptureWorkflow::keepOnClipboard(QUrl imageFileURL, QString text)
{
    // A std::exception is logged and reported as false, not thrown, because callers go on without
    // the clipboard.
    try {
        co_await m_clipboardService.copyCapture(imageFileURL, text);
        co_return true;
    } catch (const std::exception &error) {
        qCWarning(lcWorkflow, "Capture not put on the clipboard: %s", qUtf8Printable(describe(error)));
    }
    co_return false;
}

QCoro::Task<> CaptureWorkflow::run(CaptureMode mode, StateCallback onStateChange, CancellationToken token,
                                   CaptureService::Wait wait)
{
    qCInfo(lcWorkflow, "Workflow started mode=%s", qUtf8Printable(rawValue(mode)));
    // Started first so that the connection attempt overlaps the permission check and the capture.
    connectAhead();
    publish(CaptureState::checkingPermission(), onStateChange, token);

    const PermissionState preflight = co_await m_captureService.checkPermission();
    if (token.isCancelled())
        co_return;
    // A failed preflight is only logged; the capture itself decides, and a permission error from
    // it is handled below.
    if (preflight != PermissionState::granted) {
        qCCritical(lcWorkflow, "Permission preflight not granted (%s); attempting capture to verify real access",
                   qUtf8Printable(caseName(preflight)));
    }
    publish(CaptureState::capturing(mode), onStateChange, token);

    QUrl temporary;
    try {
        // When a wait is given, captureAfter gets it; otherwise the capture starts at once.
        if (wait)
            temporary = co_await m_captureService.captureAfter(mode, std::move(wait), token);
        else
            temporary = co_await m_captureService.capture(mode, token);
    } catch (const CancellationError &) {
        co_return;
    } catch (const AppError &error) {
        if (error.kind() == AppError::Case::permissionDenied) {
            // When the error carries no permission state, requiresSystemSettings is assumed.
            const PermissionState state = error.permissionState().value_or(PermissionState::requiresSystemSettings);
            qCCritical(lcWorkflow, "Capture failed due to permission: %s", qUtf8Printable(caseName(state)));
            publish(CaptureState::permissionRequired(state), onStateChange, token);
            if (!token.isCancelled())
                tellUser(CaptureState::permissionRequired(state), error, explained(error));
        } else if (error.kind() == AppError::Case::cancelled) {
            qCInfo(lcWorkflow, "Workflow cancelled by user during capture");
            publish(CaptureState::cancelled(), onStateChange, token);
        } else {
            qCCritical(lcWorkflow, "Capture failed: %s", qUtf8Printable(error.errorDescription()));
            failureSound();
            publish(CaptureState::failed(error), onStateChange, token);
            if (!token.isCancelled())
                tellUser(CaptureState::failed(error), error, explained(error));
        }
        co_return;
    } catch (const std::exception &error) {
        qCCritical(lcWorkflow, "Capture failed (unexpected): %s", qUtf8Printable(describe(error)));
        failureSound();
        const AppError failure = AppError::captureFailed(describe(error));
        publish(CaptureState::failed(failure), onStateChange, token);
        if (!token.isCancelled())
            tellUser(CaptureState::failed(failure), failure, explained(failure));
        co_return;
    }
    // From here on the guard owns the file, so every return below deletes it unless it was removed
    // earlier.
    TemporaryCapture temporaryFile{temporary.toLocalFile()};
    if (token.isCancelled())
        co_return;
    publish(CaptureState::saving(), onStateChange, token);

    QUrl destination;
    std::optional<AppError> saveError;
    try {
        destination = co_await m_fileStorage.makeCaptureFileURL(mode);
        const QString temporaryPath = temporaryFile.path;
        // Reads on a background thread. Open and read errors become runtime_error, which is caught
        // below as saveFailed.
        auto readTemporary = [temporaryPath] {
            QFile file(temporaryPath);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw std::runtime_error(file.errorString().toStdString());
            return bytes;
        };
        const QByteArray bytes = co_await runInBackground(std::move(readTemporary));
        co_await m_fileStorage.saveCapture(bytes, destination);
        // History gets the row only after the save succeeds, with the size in bytes that were read
        // and written.
        recordSaved(destination, mode, bytes.size());
    } catch (const AppError &error) {
        qCCritical(lcWorkflow, "Save failed: %s", qUtf8Printable(error.errorDescription()));
        saveError = error;
    } catch (const std::exception &error) {
        qCCritical(lcWorkflow, "Save failed (unexpected): %s", qUtf8Printable(describe(error)));
        saveError = AppError::saveFailed(describe(error));
    }
    // A failed save ends the run here with the failed state; preview and upload never happen.
    if (saveError) {
        failureSound();
        // The picture is not lost: the clipboard takes it from the capture tool's file, which
        // still holds it.
        bool onClipboard = false;
        if (!token.isCancelled()) {
            const QUrl picture = QUrl::fromLocalFile(temporaryFile.path);
            onClipboard = co_await keepOnClipboard(picture, QString());
        }
        publish(CaptureState::failed(*saveError), onStateChange, token);
        if (token.isCancelled())
            co_return;
        QString body = saveError->userMessage();
        // The body is the user message, then "folder: reason" when the destination's folder is
        // known (or just the reason), plus the clipboard line when the copy worked.
        const QString folder = destination.isEmpty() ? QString() : QFileInfo(destination.toLocalFile()).absolutePath();
        if (!folder.isEmpty() || !saveError->reason().isEmpty())
            body += u'\n' + (folder.isEmpty() ? saveError->reason() : folder + QStringLiteral(": ") + saveError->reason());
        if (onClipboard)
            body += QStringLiteral("\nThe screenshot is on the clipboard.");
        tellUser(CaptureState::failed(*saveError), *saveError, body);
        co_return;
    }
    // The saved copy now exists, so the temporary file goes now rather than at the end of the run.
    temporaryFile.remove();
    if (token.isCancelled())
        co_return;

    // Editing is offered only for selected-area captures, and only when delivery supplies an
    // editor and the user's setting asks for it.
    if (mode == CaptureMode::selectedArea && m_delivery.editBeforeUpload && m_appState.editsBeforeUpload()) {
        const std::optional<EditedFile> edited = co_await m_delivery.editBeforeUpload(destination);
        // Done went through: the edited picture is the capture's, kept in the history even when
        // another capture took this run's place meanwhile.
        if (edited) {
            recordEdited(*edited, mode);
            destination = edited->file;
        }
        if (token.isCancelled())
            co_return;
    }

    co_await showAndDeliver(destination, onStateChange, token);
}

QCoro::Task<> CaptureWorkflow::showAndDeliver(QUrl destination, StateCallback onStateChange, CancellationToken token)
{
    qCInfo(lcWorkflow, "Showing capture preview path=%s", qUtf8Printable(destination.toLocalFile()));
    co_await m_preview.showPreview(destination);
    if (token.isCancelled())
        co_return;

    // The URL stays marked as uploading until this coroutine ends, through the whole delivery.
    const UploadUnderWay underWay(m_uploading, destination);
    // A local destination skips the uploading mark, the preview's uploading view and the uploading
    // state. uploadAndDeliver still runs, so the local capture still gets a result and the
    // clipboard.
    const bool announced = m_appState.activeUploadProvider() != UploadProviderType::local;
    if (announced) {
        recordUploading(destination);
        co_await m_preview.showUploading();
        publish(CaptureState::uploading(), onStateChange, token);
    }
    co_await uploadAndDeliver(destination, announced, false, onStateChange, token);
}

QCoro::Task<> CaptureWorkflow::deliverEdited(EditedFile edited, CaptureMode mode, StateCallback onStateChange,
                                             CancellationToken token)
{
    qCInfo(lcWorkflow, "Edited capture saved path=%s", qUtf8Printable(edited.file.toLocalFile()));
    recordEdited(edited, mode);
    if (token.isCancelled())
        co_return;
    co_await showAndDeliver(std::move(edited.file), std::move(onStateChange), std::move(token));
}

QCoro::Task<> CaptureWorkflow::retryUpload(QUrl fileURL, StateCallback onStateChange, CancellationToken token)
{
    qCInfo(lcWorkflow, "Retrying upload path=%s", qUtf8Printable(fileURL.toLocalFile()));
    // A retry always counts as announced, so failing again offers another retry.
    const UploadUnderWay underWay(m_uploading, fileURL);
    recordUploading(fileURL);
    co_await m_preview.showUploading();
    publish(CaptureState::uploading(), onStateChange, token);
    co_await uploadAndDeliver(fileURL, true, true, onStateChange, token);
}

QCoro::Task<> CaptureWorkflow::uploadAndDeliver(QUrl fileURL, bool announced, bool retry, StateCallback onStateChange,
                                                CancellationToken token)
{
    Delivered delivered;
    std::exception_ptr failure;
    try {
        delivered = co_await performUpload(fileURL, token);
    } catch (const CancellationError &) {
        // A cancelled upload goes into history as failed with a cancelled error, and the run ends
        // without publishing anything.
        recordOutcome(fileURL, nullptr, std::make_exception_ptr(AppError::cancelled()));
        qCInfo(lcWorkflow, retry ? "Upload retry cancelled" : "Workflow cancelled during upload");
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // History gets the outcome even when the token was cancelled meanwhile; only the steps the
    // user sees stop after this.
    recordOutcome(fileURL, failure ? nullptr : &delivered, failure);
    // After a failure, delivered stays default-constructed, so result is used only on the success
    // path below.
    const UploadResult &result = delivered.result;
    if (token.isCancelled())
        co_return;
    if (failure) {
        // A destination that announced no upload (local) cannot offer a retry.
        const AppError error = asAppError(failure);
        if (!announced) {
            logFailure(failure, QStringLiteral("Upload failed"), std::nullopt);
            publish(CaptureState::failed(error), onStateChange, token);
            if (!token.isCancelled())
                tellUser(CaptureState::failed(error), error, explained(error));
            co_return;
        }
        logFailure(failure, QStringLiteral("Upload failed"), fileURL.toLocalFile());
        failureSound();
        // Pasting must not bring back the previous capture: this one goes to the clipboard now,
        // with its path, as a local capture does; a retry that succeeds puts the link there.
        co_await keepOnClipboard(fileURL, fileURL.toLocalFile());
        if (token.isCancelled())
            co_return;
        co_await m_preview.showUploadFailed(fileURL, explained(error));
        // Carries the file URL, so the view model's retry can start the upload again from this
        // state.
        const CaptureState pending = CaptureState::uploadPendingRetry(fileURL, error);
        publish(pending, onStateChange, token);
        if (!token.isCancelled())
            tellUser(pending, error, explained(error), fileURL);
        co_return;
    }
    // Retries skip this log line.
    if (!retry)
        qCInfo(lcWorkflow, "Upload step complete location=%s", qUtf8Printable(result.location));
    co_await finishDelivery(result, fileURL, onStateChange, token);
}

QCoro::Task<CaptureWorkflow::Delivered> CaptureWorkflow::performUpload(QUrl fileURL, CancellationToken token)
{
    token.throwIfCancelled();
    // Settings are read when the upload starts, not when the run started, so a provider change
    // during capture or editing applies to this upload.
    const UploadProviderType provider = m_appState.activeUploadProvider();
    const std::optional<SFTPTargetConfiguration> target = m_appState.sftpTarget();
    const std::optional<QString> password = m_appState.sftpPassword();
    QUrl endpoint;
    std::optional<QString> apiKey;
    // A custom endpoint whose configuration names no endpoint uses the local upload server, which
    // is started if needed and supplies its own URL and key.
    if (provider == UploadProviderType::customEndpoint && m_delivery.localServer
        && !m_delivery.uploadConfiguration->namesEndpoint()) {
        const LocalUploadServer::Endpoint local = co_await m_delivery.localServer->ensureRunning();
        endpoint = local.url;
        apiKey = local.key;
    } else if (provider == UploadProviderType::customEndpoint) {
        endpoint = m_delivery.uploadConfiguration->resolveEndpointURL();
        apiKey = m_delivery.uploadConfiguration->resolveAPIKey();
        // A named endpoint needs an API key; without one the upload fails before any transfer.
        if (!apiKey)
            throw AppError::invalidConfiguration(QStringLiteral("Missing GlimraUploadAPIKey in ") + words::infoFileName());
    }
    // Its own task: cancelling the run does not stop a transfer under way.
    QCoro::Task<Delivered> upload =
        uploadDetached(fileURL, provider, target, password, endpoint, apiKey, m_delivery.httpUploader,
                       m_delivery.sftpUploader, m_appState.s3Target(), m_appState.s3SecretKey(), m_delivery.s3Uploader,
                       CustomService{m_appState.customUploader(), m_appState.customUploaderProblem(), m_delivery.customUploader});
    // Awaiting the moved task gives its receipt, or rethrows its exception to uploadAndDeliver.
    co_return co_await std::move(upload);
}

void CaptureWorkflow::connectAhead()
{
    // Only the custom endpoint with an HTTP uploader and a configuration connects ahead; every
    // other provider returns at once.
    if (m_appState.activeUploadProvider() != UploadProviderType::customEndpoint || !m_delivery.httpUploader
        || !m_delivery.uploadConfiguration)
        return;
    QUrl endpoint;
    if (m_delivery.localServer && !m_delivery.uploadConfiguration->namesEndpoint()) {
        // One that is not running yet is started by the upload.
        const std::optional<LocalUploadServer::Endpoint> known = m_delivery.localServer->knownEndpoint();
        if (!known)
            return;
        endpoint = known->url;
    } else {
        try {
            endpoint = m_delivery.uploadConfiguration->resolveEndpointURL();
        } catch (const AppError &) {
            return; // The upload reports it.
        }
    }
    // Only opens a connection to the endpoint; the upload still resolves its endpoint again on its
    // own.
    m_delivery.httpUploader->connectAhead(endpoint);
}

void CaptureWorkflow::recordSaved(const QUrl &fileURL, CaptureMode mode, qint64 size)
{
    HistoryRecord saved;
    // Each saved file gets a fresh id, and its thumbnail key is that id without braces.
    saved.item.id = QUuid::createUuid();
    saved.item.localFileURL = fileURL;
    saved.item.captureMode = mode;
    saved.item.createdAt = QDateTime::currentDateTime();
    saved.item.uploadProvider = m_appState.activeUploadProvider();
    saved.item.fileSizeBytes = size;
    saved.thumbnailKey = saved.item.id.toString(QUuid::WithoutBraces);
    m_history.add(std::move(saved));
}

void CaptureWorkflow::recordEdited(const EditedFile &edited, CaptureMode mode)
{
    const qint64 size = QFileInfo(edited.file.toLocalFile()).size();
    // A copy saved elsewhere becomes a new history row, while an edit written over the original
    // goes to replaceFile.
    if (!edited.replacedOriginal) {
        recordSaved(edited.file, mode, size);
        return;
    }
    // Same path, new pixels: the row stays the capture's and its thumbnails are made again.
    HistoryRecord replaced;
    replaced.item.id = QUuid::createUuid();
    replaced.item.localFileURL = edited.file;
    replaced.item.captureMode = mode;
    replaced.item.createdAt = QDateTime::currentDateTime();
    replaced.item.uploadProvider = m_appState.activeUploadProvider();
    replaced.item.fileSizeBytes = size;
    replaced.thumbnailKey = replaced.item.id.toString(QUuid::WithoutBraces);
    m_history.replaceFile(std::move(replaced));
}

void CaptureWorkflow::recordUploading(const QUrl &fileURL)
{
    // Marks the row as uploading under the provider that is active now; the details stay empty
    // until the outcome.
    m_history.setUploadStatus(fileURL, {UploadStatus::uploading(), m_appState.activeUploadProvider(), {}});
}

void CaptureWorkflow::recordOutcome(const QUrl &fileURL, const Delivered *delivered, const std::exception_ptr &failure)
{
    if (failure) {
        m_history.setUploadStatus(fileURL, {UploadStatus::failed(asAppError(failure)), m_appState.activeUploadProvider(), {}});
    } else if (delivered->result.provider == UploadProviderType::local) {
        m_history.setUploadStatus(fileURL, {UploadStatus::skipped(), UploadProviderType::local, {}});
    } else {
        m_history.setUploadStatus(fileURL, {UploadStatus::success(delivered->result), delivered->result.provider,
                                            delivered->details});
    }
}

QCoro::Task<> CaptureWorkflow::finishDelivery(UploadResult result, QUrl fileURL, StateCallback onStateChange,
                                              CancellationToken token)
{
    if (token.isCancelled())
        co_return;
    // The copyingToClipboard state goes out before the copy, so the window shows the step while
    // the copy runs.
    publish(CaptureState::copyingToClipboard(), onStateChange, token);
    if (token.isCancelled())
        co_return;
    std::optional<AppError> clipboardError;
    try {
        const QString text = clipboardText(result);
        // Image and text go together. A failure here is kept in clipboardError and does not fail
        // the run.
        co_await m_clipboardService.copyCapture(fileURL, text);
    } catch (const AppError &error) {
        clipboardError = error;
    } catch (const std::exception &error) {
        clipboardError = AppError::clipboardFailed(describe(error));
    }
    // The capture is delivered and the run goes on; the user still learns that pasting will not
    // give this capture.
    if (clipboardError && !token.isCancelled()) {
        m_notifications.notify(UserNotice{clipboardError->errorDescription(), explained(*clipboardError),
                                          std::nullopt});
    }
    if (token.isCancelled())
        co_return;
    qCInfo(lcWorkflow, "Workflow succeeded");
    co_await m_preview.showSuccess(result);
    // Success is published last, after the preview shows it; a token cancelled during showSuccess
    // drops only this state.
    publish(CaptureState::success(result), onStateChange, token);
}

} // namespace glimra
