/*
 * Uploads, removes and probes files on an SFTP server, each call over one fresh SSH connection. A
 * public method validates the password and port on the calling thread, then builds a work lambda
 * that opens a session through withSftpSession. runConnection runs that lambda on a detached
 * thread and waits on a promise. Whichever settles the promise first gives the caller its answer:
 * the thread when it finishes, or a watchdog timer when the token is cancelled or no progress is
 * seen. Every failure leaves as an AppError through throwMapped, or as CancellationError.
 */
#include "upload/SFTPUploader.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <atomic>
#include <limits>
#include <thread>

#include "core/AppError.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "platform/SshClient.h"

namespace glimra {

namespace {

using namespace std::chrono_literals;

// The port is narrowed to int here, so checkPort must have accepted it first.
SshConnectOptions connectOptions(const SFTPTargetConfiguration &target, const QString &password,
                                 const QString &knownHostsPath)
{
    SshConnectOptions options;
    options.host = target.host;
    options.port = static_cast<int>(target.port);
    options.username = target.username;
    options.password = password;
    options.knownHostsPath = knownHostsPath;
    return options;
}

// Declared ahead because checkPort throws through it before its definition.
[[noreturn]] void throwMapped(const std::exception &error);

// Checked before the port is narrowed to the socket's type, so that no value wraps to a valid one.
void checkPort(qint64 port)
{
    // Example: 0, -1 or 70000 are refused; 65536 is refused rather than narrowed.
    if (port < 1 || port > 65535) {
        const SshError error(QStringLiteral("Invalid port %1 (ports are 1 to 65535)").arg(port));
        // Logged here because this failure happens before withSftpSession, whose handler would
        // otherwise log it.
        qCCritical(lcSftp, "SSH connect failed: %s", qUtf8Printable(error.description()));
        throwMapped(error);
    }
}

void logFailure(const char *context, const std::exception &error)
{
    // The first matching type gives the log line: an SFTP status is logged with its code's name,
    // message and language tag.
    if (const auto *status = dynamic_cast<const SftpStatusError *>(&error)) {
        qCCritical(lcSftp, "%s: code=%s message=%s language=%s", context,
                   qUtf8Printable(SFTPUploader::statusName(status->code())), qUtf8Printable(status->message()),
                   qUtf8Printable(status->language()));
    } else if (const auto *ssh = dynamic_cast<const SshError *>(&error)) {
        qCCritical(lcSftp, "%s: %s", context, qUtf8Printable(ssh->description()));
    } else if (const auto *app = dynamic_cast<const AppError *>(&error)) {
        qCCritical(lcSftp, "%s: %s", context, qUtf8Printable(app->debugDescription()));
    } else {
        qCCritical(lcSftp, "%s: %s", context, error.what());
    }
}

[[noreturn]] void throwMapped(const std::exception &error)
{
    // An AppError the work threw itself, such as "is not a folder", keeps its kind. A status reply
    // becomes uploadFailed with its name, e.g. "SSH_FX_PERMISSION_DENIED: …". Other SSH errors and
    // anything else become networkFailed.
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        throw *app;
    if (const auto *status = dynamic_cast<const SftpStatusError *>(&error))
        throw AppError::uploadFailed(SFTPUploader::statusName(status->code()) + QStringLiteral(": ")
                                     + status->message());
    if (const auto *ssh = dynamic_cast<const SshError *>(&error))
        throw AppError::networkFailed(ssh->description());
    throw AppError::networkFailed(QString::fromUtf8(error.what()));
}

QByteArray readLocalFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SshError(QStringLiteral("Unable to read %1: %2").arg(path, file.errorString()));
    // Checked before readAll, which holds the whole file in memory; a size above 4294967295 bytes
    // is refused.
    if (file.size() > std::numeric_limits<quint32>::max())
        throw SshError(QStringLiteral("%1 is too large to upload (4 GiB or more)").arg(path));
    QByteArray bytes = file.readAll();
    // readAll reports a failed read only through the device's error state, so it is checked
    // afterwards.
    if (file.error() != QFileDevice::NoError)
        throw SshError(QStringLiteral("Unable to read %1: %2").arg(path, file.errorString()));
    return bytes;
}

// Connects, opens the SFTP session, runs the work and closes both; a failure after connecting
// closes the connection, is logged with the context and leaves as an AppError. Once interrupted,
// the caller has already answered and nothing more is logged.
template<typename Work>
void withSftpSession(const SshConnectOptions &options, const std::shared_ptr<SshInterrupter> &interrupter,
                     const char *failureContext, Work work)
{
    // The client shares the interrupter that the watchdog and the scope guard in runConnection
    // signal.
    SshClient client(interrupter);
    try {
        client.connect(options);
    } catch (const SshError &error) {
        // The connection is released before the error leaves, even though the connect failed.
        client.disconnect();
        // When interrupted, the watchdog has already answered the caller and logged a stall
        // itself, so the resulting failure stays quiet.
        if (!interrupter->isInterrupted())
            qCCritical(lcSftp, "SSH connect failed: %s", qUtf8Printable(error.description()));
        throwMapped(error);
    }
    // Closing the session and disconnecting sit inside the try, so a failure while closing is
    // logged and mapped like one in the work.
    try {
        client.openSftp();
        work(client);
        client.closeSftp();
        client.disconnect();
    } catch (const std::exception &error) {
        client.disconnect();
        if (!interrupter->isInterrupted())
            logFailure(failureContext, error);
        throwMapped(error);
    }
}

// One connection's outcome, given by whichever comes first: the connection's thread, or the
// watchdog that gives up on a cancelled or stalled transfer.
struct Connection
{
    // Held through shared_ptr by the thread, the watchdog and the scope guard, so it lives until
    // the last of them is done, even after the caller has stopped waiting.
    std::shared_ptr<SshInterrupter> interrupter = std::make_shared<SshInterrupter>();
    QPromise<std::exception_ptr> promise;
    // Both the connection's thread and the watchdog on the caller's thread may settle at the same
    // moment; test_and_set lets exactly one of them through.
    std::atomic_flag settled;

    // False when the outcome was given already.
    bool settle(const std::exception_ptr &outcome)
    {
        if (settled.test_and_set())
            return false;
        // A null exception_ptr is the result of a successful run.
        promise.addResult(outcome);
        promise.finish();
        return true;
    }
};

// Runs the blocking SSH work on a thread of its own: a stuck server never holds a thread of the
// shared pool that saving captures needs, and the caller is answered at once when it cancels or
// when nothing moves for the stall timeout (the socket is then shut down, so the thread ends too).
template<typename Work>
QCoro::Task<> runConnection(Work work, CancellationToken token, std::chrono::seconds stallTimeout,
                            const char *failureContext)
{
    auto connection = std::make_shared<Connection>();
    // Started before the thread exists, so the future is running when the work finishes, however
    // fast it does.
    connection->promise.start();
    QFuture<std::exception_ptr> outcome = connection->promise.future();
    // Detached: nothing joins it. It ends when the work returns or fails, which an interrupt
    // brings about, and it keeps the Connection alive until then.
    std::thread([connection, work = std::move(work)]() mutable {
        std::exception_ptr failure;
        try {
            work(connection->interrupter);
        } catch (...) {
            failure = std::current_exception();
        }
        // Ignored when the watchdog settled first, e.g. the error an interrupt causes after a
        // cancel.
        connection->settle(failure);
    }).detach();

    QTimer watchdog;
    // Polled every 200 ms, so a cancel or a stall is answered within about that much after it
    // happens.
    watchdog.setInterval(200ms);
    QObject::connect(&watchdog, &QTimer::timeout, [connection, token, stallTimeout, failureContext] {
        // The answer first: the failure the interruption causes on the thread must not take its place.
        if (token.isCancelled()) {
            connection->settle(std::make_exception_ptr(CancellationError()));
            connection->interrupter->interrupt();
        } else if (std::chrono::steady_clock::now() - connection->interrupter->lastProgress() > stallTimeout) {
            const SshError stalled(QStringLiteral("The transfer made no progress for %1 seconds").arg(stallTimeout.count()));
            // Logged only when this settle won, so a stall noticed after the thread finished logs
            // nothing.
            if (connection->settle(std::make_exception_ptr(AppError::networkFailed(stalled.description()))))
                logFailure(failureContext, stalled);
            connection->interrupter->interrupt();
        }
    });
    watchdog.start();
    // Also when this coroutine is destroyed before the answer: the transfer stops with it.
    const auto stop = qScopeGuard([connection] { connection->interrupter->interrupt(); });

    // Resumes once either side settles the promise. The watchdog is local to this frame, so it
    // stops when the coroutine ends.
    const std::exception_ptr failure = co_await outcome;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

// Example: with a data location of ~/.local/share, the result is
// ~/.local/share/Glimra/known_hosts.
QString SFTPUploader::defaultKnownHostsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Glimra/known_hosts");
}

SFTPUploader::SFTPUploader(QString knownHostsPath, std::chrono::seconds stallTimeout)
    : m_knownHostsPath(std::move(knownHostsPath)), m_stallTimeout(stallTimeout)
{
}

// Examples: "" or "  " give "/", " uploads " gives "/uploads", and "/srv/up" is kept as it is.
QString SFTPUploader::normalizeRemoteDirectory(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("/");
    if (trimmed.startsWith(u'/'))
        return trimmed;
    return u'/' + trimmed;
}

// Example: "/up/" and "a.png" join as "/up//a.png", and the doubled slash is collapsed to
// "/up/a.png".
QString SFTPUploader::remoteFilePath(const QString &remoteDir, const QString &fileName)
{
    if (remoteDir == QLatin1String("/"))
        return u'/' + fileName;
    QString joined = remoteDir + u'/' + fileName;
    return joined.replace(QLatin1String("//"), QLatin1String("/"));
}

// The root gives the bare file name. Otherwise the slashes at both ends are stripped and the path
// is joined again: "/up/" with "a.png" gives "/up/a.png".
QString SFTPUploader::fallbackPath(const QString &remoteDir, const QString &fileName)
{
    if (remoteDir == QLatin1String("/"))
        return fileName;
    qsizetype start = 0;
    qsizetype end = remoteDir.size();
    while (start < end && remoteDir[start] == u'/')
        ++start;
    while (end > start && remoteDir[end - 1] == u'/')
        --end;
    return remoteFilePath(normalizeRemoteDirectory(remoteDir.mid(start, end - start)), fileName);
}

// Codes 0 to 8 get their SFTP status names; any other code is numbered, e.g. 21 gives "SSH_FX_21".
QString SFTPUploader::statusName(int code)
{
    switch (code) {
    case 0: return QStringLiteral("SSH_FX_OK");
    case 1: return QStringLiteral("SSH_FX_EOF");
    case 2: return QStringLiteral("SSH_FX_NO_SUCH_FILE");
    case 3: return QStringLiteral("SSH_FX_PERMISSION_DENIED");
    case 4: return QStringLiteral("SSH_FX_FAILURE");
    case 5: return QStringLiteral("SSH_FX_BAD_MESSAGE");
    case 6: return QStringLiteral("SSH_FX_NO_CONNECTION");
    case 7: return QStringLiteral("SSH_FX_CONNECTION_LOST");
    case 8: return QStringLiteral("SSH_FX_OP_UNSUPPORTED");
    default: return QStringLiteral("SSH_FX_") + QString::number(code);
    }
}

QCoro::Task<QString> SFTPUploader::uploadFile(QUrl fileURL, SFTPTargetConfiguration target, QString password,
                                              CancellationToken token)
{
    // Refused before any connection, as a configuration problem rather than a network one.
    if (password.isEmpty()) {
        qCCritical(lcSftp, "SFTP upload failed: missing password");
        throw AppError::invalidConfiguration(QStringLiteral("Missing SFTP password"));
    }
    const QString localPath = fileURL.toLocalFile();
    const QString fileName = QFileInfo(localPath).fileName();
    const QString remoteDir = normalizeRemoteDirectory(target.remotePath);
    const QString filePath = remoteFilePath(remoteDir, fileName);
    const QString endpoint =
        QStringLiteral("sftp://") + target.host + u':' + QString::number(target.port) + filePath;
    qCInfo(lcSftp, "SFTP upload start localFile=%s endpoint=%s", qUtf8Printable(localPath),
           qUtf8Printable(endpoint));
    // Checked after the start log line, so a refused port still shows which upload it belonged to.
    checkPort(target.port);

    const SshConnectOptions options = connectOptions(target, password, m_knownHostsPath);
    // Captures by value: the lambda runs on another thread and may outlive this coroutine's frame.
    auto work = [options, localPath, fileName, remoteDir, filePath](const std::shared_ptr<SshInterrupter> &interrupter) {
        withSftpSession(options, interrupter, "SFTP upload failed", [&](SshClient &client) {
            qCInfo(lcSftp, "SFTP upload resolved remoteDir=%s remoteFilePath=%s", qUtf8Printable(remoteDir),
                   qUtf8Printable(filePath));
            // The root is never requested as a new folder.
            if (remoteDir != QLatin1String("/")) {
                try {
                    client.requestDirectory(remoteDir);
                } catch (const std::exception &) {
                    // Usually the folder exists already; a real problem shows in the write.
                }
            }
            // Read inside the session, so a local read failure also disconnects and is logged with
            // the upload's context.
            const QByteArray bytes = readLocalFile(localPath);
            try {
                client.writeFile(filePath, bytes);
            } catch (const std::exception &primary) {
                // An interrupted write is not retried; the failure goes on to the session's
                // handler.
                if (interrupter->isInterrupted())
                    throw;
                logFailure("Primary upload path failed", primary);
                const QString fallback = fallbackPath(remoteDir, fileName);
                qCCritical(lcSftp, "Retrying upload with fallbackPath=%s", qUtf8Printable(fallback));
                // A failure here leaves the catch and ends the upload through withSftpSession.
                client.writeFile(fallback, bytes);
            }
        });
    };
    co_await runConnection(std::move(work), token, m_stallTimeout, "SFTP upload failed");
    qCInfo(lcSftp, "SFTP upload succeeded endpoint=%s", qUtf8Printable(endpoint));
    co_return endpoint;
}

QCoro::Task<bool> SFTPUploader::removeFile(QString remotePath, SFTPTargetConfiguration target, QString password,
                                           CancellationToken token)
{
    if (password.isEmpty()) {
        qCCritical(lcSftp, "SFTP removal failed: missing password");
        throw AppError::invalidConfiguration(QStringLiteral("Missing SFTP password"));
    }
    qCInfo(lcSftp, "SFTP removal start host=%s port=%ld path=%s", qUtf8Printable(target.host),
           static_cast<long>(target.port), qUtf8Printable(remotePath));
    checkPort(target.port);
    const SshConnectOptions options = connectOptions(target, password, m_knownHostsPath);
    // Written on the connection's thread and read here after the await; shared and atomic because
    // that thread may outlive this frame.
    auto gone = std::make_shared<std::atomic_bool>(false);
    auto work = [options, remotePath, gone](const std::shared_ptr<SshInterrupter> &interrupter) {
        withSftpSession(options, interrupter, "SFTP removal failed", [&](SshClient &client) {
            try {
                client.removeFile(remotePath);
            } catch (const SftpStatusError &status) {
                // Removed already, by us or by someone else: nothing is left to do.
                if (status.code() != 2)
                    throw;
                *gone = true;
            }
        });
    };
    co_await runConnection(std::move(work), token, m_stallTimeout, "SFTP removal failed");
    qCInfo(lcSftp, gone->load() ? "SFTP removal found nothing path=%s" : "SFTP removal succeeded path=%s",
           qUtf8Printable(remotePath));
    co_return !gone->load();
}

QCoro::Task<> SFTPUploader::testConnection(SFTPTargetConfiguration target, QString password, CancellationToken token)
{
    if (password.isEmpty()) {
        qCCritical(lcSftp, "SFTP test connection failed: missing password");
        throw AppError::invalidConfiguration(QStringLiteral("Missing SFTP password"));
    }
    qCInfo(lcSftp, "SFTP test connection start host=%s port=%ld user=%s remotePath=%s", qUtf8Printable(target.host),
           static_cast<long>(target.port), qUtf8Printable(target.username), qUtf8Printable(target.remotePath));
    checkPort(target.port);

    const SshConnectOptions options = connectOptions(target, password, m_knownHostsPath);
    // The same normalization as uploadFile, so the test checks the folder uploads would go to.
    const QString folder = normalizeRemoteDirectory(target.remotePath);
    auto work = [options, folder](const std::shared_ptr<SshInterrupter> &interrupter) {
        withSftpSession(options, interrupter, "SFTP test connection failed", [&](SshClient &client) {
            const QString resolved = client.resolvePath(folder);
            // Uploads go into the folder: it must be one, and not closed to writing for everyone.
            // Who may write the server alone knows; nothing is written to find out.
            const std::optional<quint32> mode = client.permissions(resolved);
            // The mode may be absent, and then both checks are skipped. 0170000 masks the POSIX
            // file-type bits, and 0040000 is the directory type.
            if (mode && (*mode & 0170000) != 0040000)
                throw AppError::uploadFailed(resolved + QStringLiteral(" is not a folder"));
            // 0222 holds the write bits of owner, group and others. Example: mode 040555 gives
            // 0555 & 0222 = 0, so the error reads "is not writable (mode 0555)".
            if (mode && (*mode & 0222) == 0)
                throw AppError::uploadFailed(resolved + QStringLiteral(" is not writable (mode %1)")
                                                 .arg(*mode & 07777, 4, 8, QLatin1Char('0')));
        });
    };
    co_await runConnection(std::move(work), token, m_stallTimeout, "SFTP test connection failed");
    qCInfo(lcSftp, "SFTP test connection succeeded host=%s", qUtf8Printable(target.host));
}

} // namespace glimra
