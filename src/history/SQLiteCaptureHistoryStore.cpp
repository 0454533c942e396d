/*
 * Keeps the capture history in a SQLite file that only a dedicated low-priority thread touches.
 * Every call posts a job to a context object living on that thread, so jobs run one at a time in
 * the order they were posted. Writes return at once, log only the first of a run of failures and,
 * once they succeed, signal changed with the touched id on the store's own thread. Reads pass
 * their job's result or error through a promise that a coroutine awaits, rethrowing a failure as
 * AppError. The Connection opens the file in the first job; it migrates the file, sets a damaged
 * one aside, or falls back to read-only or unreadable.
 */
#include "history/SQLiteCaptureHistoryStore.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>
#include <QPromise>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>

#include <atomic>
#include <stdexcept>

#include "core/Logging.h"
#include "history/HistorySchema.h"

namespace glimra {

namespace history {

namespace {

// SQLite's result codes for a file that is no database, or a damaged one.
const QString kNotADatabase = QStringLiteral("26");
// Compared with SqlFailure::code in open. checkedVersion reports a failed quick_check under
// kCorrupt, so damage it finds is set aside like a file SQLite refused.
const QString kCorrupt = QStringLiteral("11");

// The order is fixed. recordOf reads columns by position (0 id through 14 error_detail), and add
// binds its fifteen values in the same order.
const QString kColumns = QStringLiteral(
    "id, local_path, capture_mode, created_at, upload_status, remote_location, upload_provider, error_summary, "
    "file_size, link_expires_at, deletion_link, thumbnail_key, removal_error, error_case, error_detail");

// Each Connection needs its own name in QSqlDatabase's registry. The counter is atomic, so stores
// built on different threads still get distinct names.
std::atomic_int connectionNumber = 0;

// Keeps SQLite's native error code next to the message, so open can tell a damaged file from any
// other failure.
class SqlFailure : public std::runtime_error
{
public:
    explicit SqlFailure(const QSqlError &error)
        : std::runtime_error(error.text().toStdString()), code(error.nativeErrorCode())
    {
    }
    QString code;
};

// These texts are what upload_status holds and what records filters on; statusOf maps them back.
QString statusName(UploadStatus::Case status)
{
    switch (status) {
    case UploadStatus::Case::pending: return QStringLiteral("pending");
    case UploadStatus::Case::uploading: return QStringLiteral("uploading");
    case UploadStatus::Case::success: return QStringLiteral("success");
    case UploadStatus::Case::failed: return QStringLiteral("failed");
    case UploadStatus::Case::skipped: return QStringLiteral("skipped");
    }
    return {};
}

QVariant text(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::QString));
}

QVariant timeValue(const std::optional<QDateTime> &value)
{
    return value ? QVariant(value->toMSecsSinceEpoch()) : QVariant(QMetaType(QMetaType::LongLong));
}

std::optional<QString> optionalText(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

// What a row says of its upload, as columns.
struct StatusColumns
{
    QString status;
    std::optional<QString> location;
    std::optional<QString> provider;
    std::optional<QString> summary;
    std::optional<QString> errorCase;
    std::optional<QString> errorDetail;
};

// A success names its own provider, which replaces the one passed in. A permission error stores
// the permission state's case name as its detail; other errors store their detail text. Statuses
// without an error leave summary, case and detail null.
StatusColumns columnsOf(const UploadStatus &status, std::optional<UploadProviderType> provider)
{
    StatusColumns columns;
    columns.status = statusName(status.kind());
    if (status.result()) {
        columns.location = status.result()->location;
        provider = status.result()->provider;
    }
    if (status.error()) {
        columns.summary = errorSummary(*status.error());
        columns.errorCase = status.error()->caseName();
        columns.errorDetail = status.error()->permissionState() ? caseName(*status.error()->permissionState())
                                                                : status.error()->detail();
    }
    if (provider)
        columns.provider = rawValue(*provider);
    return columns;
}

UploadStatus statusOf(const QSqlQuery &row)
{
    const QString status = row.value(4).toString();
    const std::optional<UploadProviderType> provider = uploadProviderFromRawValue(row.value(6).toString());
    // Any other text, "pending" included, is read as pending.
    if (status == QLatin1String("uploading"))
        return UploadStatus::uploading();
    if (status == QLatin1String("skipped"))
        return UploadStatus::skipped();
    if (status == QLatin1String("success"))
        return UploadStatus::success({row.value(5).toString(), provider.value_or(UploadProviderType::local)});
    if (status == QLatin1String("failed")) {
        // Rows of the first version kept only the summary.
        const auto error = AppError::fromStoredForm(row.value(13).toString(), row.value(14).toString());
        return UploadStatus::failed(error.value_or(AppError::uploadFailed(row.value(7).toString())));
    }
    return UploadStatus::pending();
}

HistoryRecord recordOf(const QSqlQuery &row)
{
    HistoryRecord record;
    HistoryItem &item = record.item;
    item.id = QUuid(row.value(0).toString());
    item.localFileURL = QUrl::fromLocalFile(row.value(1).toString());
    // An unknown capture mode is read as fullScreen.
    item.captureMode = captureModeFromRawValue(row.value(2).toString()).value_or(CaptureMode::fullScreen);
    item.createdAt = QDateTime::fromMSecsSinceEpoch(row.value(3).toLongLong());
    item.uploadStatus = statusOf(row);
    item.remoteLocation = optionalText(row.value(5));
    item.uploadProvider = uploadProviderFromRawValue(row.value(6).toString());
    item.errorSummary = optionalText(row.value(7));
    if (!row.value(8).isNull())
        item.fileSizeBytes = row.value(8).toLongLong();
    if (!row.value(9).isNull())
        record.upload.linkExpiresAt = QDateTime::fromMSecsSinceEpoch(row.value(9).toLongLong());
    if (!row.value(10).isNull())
        record.upload.deletionLink = QUrl(row.value(10).toString());
    // A NULL key reads as an empty string.
    record.thumbnailKey = row.value(11).toString();
    record.removalError = optionalText(row.value(12));
    return record;
}

// LIKE with the text taken literally.
QString likePattern(const QString &text)
{
    QString escaped = text;
    // Backslashes are escaped first; otherwise the backslashes added before % and _ would be
    // doubled again. Example: "50%_a" becomes "%50\%\_a%", which matches that text anywhere in the
    // column.
    escaped.replace(u'\\', QLatin1String("\\\\")).replace(u'%', QLatin1String("\\%")).replace(u'_', QLatin1String("\\_"));
    return u'%' + escaped + u'%';
}

} // namespace

// The file and everything done with it; used on the store's thread only, except the two texts.
class Connection
{
public:
    explicit Connection(QString path)
        : m_path(std::move(path)), m_name(QStringLiteral("glimra-history-%1").arg(++connectionNumber))
    {
    }

    // Opens writable, then checks version and integrity. A newer version reopens the file
    // read-only; any other version is migrated. Only SQLite's not-a-database and corrupt codes
    // lead to setAside. Any other failure, including a std::runtime_error from migrate, leaves the
    // store unreadable through cannotOpen.
    void open()
    {
        try {
            openFile(false);
            const int version = checkedVersion();
            if (version > currentVersion) {
                openReadOnly(version);
                return;
            }
            prepare(version);
        } catch (const SqlFailure &failure) {
            if (failure.code != kNotADatabase && failure.code != kCorrupt) {
                cannotOpen(failure.what());
                return;
            }
            setAside(failure.what());
        } catch (const std::exception &failure) {
            cannotOpen(failure.what());
        }
    }

    void close()
    {
        {
            // The inner scope destroys this handle before removeDatabase, which expects no
            // QSqlDatabase copy of the connection to remain.
            QSqlDatabase database = QSqlDatabase::database(m_name, false);
            database.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

    // Hands back the pages SQLite keeps cached: the program waits with the file untouched for
    // most of the day, and the next read finds them in the system's file cache.
    void releaseMemory()
    {
        QSqlDatabase file = database();
        if (file.isOpen())
            QSqlQuery(file).exec(QStringLiteral("PRAGMA shrink_memory"));
    }

    void add(const HistoryRecord &record)
    {
        const HistoryItem &item = record.item;
        const StatusColumns status = columnsOf(item.uploadStatus, item.uploadProvider);
        // The status's location and summary take precedence over the item's own remoteLocation and
        // errorSummary. The item's fields are used only where the status gives none.
        QSqlQuery query = prepared(QStringLiteral("INSERT INTO captures (") + kColumns
                                   + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        query.addBindValue(item.id.toString(QUuid::WithoutBraces));
        query.addBindValue(item.localFileURL.toLocalFile());
        query.addBindValue(rawValue(item.captureMode));
        query.addBindValue(item.createdAt.toMSecsSinceEpoch());
        query.addBindValue(status.status);
        query.addBindValue(text(status.location ? status.location : item.remoteLocation));
        query.addBindValue(text(status.provider));
        query.addBindValue(text(status.summary ? status.summary : item.errorSummary));
        query.addBindValue(item.fileSizeBytes ? QVariant(*item.fileSizeBytes) : QVariant(QMetaType(QMetaType::LongLong)));
        query.addBindValue(timeValue(record.upload.linkExpiresAt));
        query.addBindValue(text(record.upload.deletionLink ? std::optional(record.upload.deletionLink->toString())
                                                           : std::nullopt));
        // A record that names no thumbnail has it named after itself, as the first version's rows.
        query.addBindValue(record.thumbnailKey.isEmpty() ? item.id.toString(QUuid::WithoutBraces) : record.thumbnailKey);
        query.addBindValue(text(record.removalError));
        query.addBindValue(text(status.errorCase));
        query.addBindValue(text(status.errorDetail));
        execute(query);
    }

    // The row's id: the newest of the file's, or the record's own when it had none.
    QUuid replaceFile(const HistoryRecord &record)
    {
        // Several rows can share a path. The newest by created_at, then by rowid for equal times,
        // is the one changed. With no row, the record is added as new and its own id is returned.
        QSqlQuery newest = prepared(QStringLiteral(
            "SELECT id FROM captures WHERE local_path = ? ORDER BY created_at DESC, rowid DESC LIMIT 1"));
        newest.addBindValue(record.item.localFileURL.toLocalFile());
        execute(newest);
        if (!newest.next()) {
            // The read is finished before the write for the reason given in setUploadStatus.
            newest.finish();
            add(record);
            return record.item.id;
        }
        const QString id = newest.value(0).toString();
        newest.finish();
        // Only size and thumbnail key change; the row's status, links and id stay.
        QSqlQuery query = prepared(QStringLiteral("UPDATE captures SET file_size = ?, thumbnail_key = ? WHERE id = ?"));
        query.addBindValue(record.item.fileSizeBytes ? QVariant(*record.item.fileSizeBytes)
                                                     : QVariant(QMetaType(QMetaType::LongLong)));
        query.addBindValue(record.thumbnailKey.isEmpty() ? record.item.id.toString(QUuid::WithoutBraces)
                                                         : record.thumbnailKey);
        query.addBindValue(id);
        execute(query);
        return QUuid(id);
    }

    // The row's id; null when the file has none.
    QUuid setUploadStatus(const QUrl &file, const UploadUpdate &update)
    {
        QSqlQuery newest = prepared(QStringLiteral(
            "SELECT id FROM captures WHERE local_path = ? ORDER BY created_at DESC, rowid DESC LIMIT 1"));
        newest.addBindValue(file.toLocalFile());
        execute(newest);
        if (!newest.next()) {
            qCDebug(lcHistory, "No history row for path=%s", qUtf8Printable(file.toLocalFile()));
            // A null id makes write emit nothing.
            return {};
        }
        const QString id = newest.value(0).toString();
        // Ends the read: an update from within it fails at once when another store wrote meanwhile,
        // where on its own it waits for the other's write.
        newest.finish();
        const StatusColumns status = columnsOf(update.status, update.provider);
        // The deletion link and expiry are kept only for a success, so any other status clears
        // them. Every update also clears removal_error.
        const bool success = update.status.kind() == UploadStatus::Case::success;
        QSqlQuery query = prepared(QStringLiteral(
            "UPDATE captures SET upload_status = ?, remote_location = ?, upload_provider = ?, error_summary = ?,"
            " error_case = ?, error_detail = ?, deletion_link = ?, link_expires_at = ?, removal_error = NULL"
            " WHERE id = ?"));
        query.addBindValue(status.status);
        query.addBindValue(text(status.location));
        query.addBindValue(text(status.provider));
        query.addBindValue(text(status.summary));
        query.addBindValue(text(status.errorCase));
        query.addBindValue(text(status.errorDetail));
        query.addBindValue(text(success && update.details.deletionLink
                                    ? std::optional(update.details.deletionLink->toString())
                                    : std::nullopt));
        query.addBindValue(timeValue(success ? update.details.linkExpiresAt : std::nullopt));
        query.addBindValue(id);
        execute(query);
        return QUuid(id);
    }

    void setRemovalError(const QUuid &id, const std::optional<QString> &error)
    {
        QSqlQuery query = prepared(QStringLiteral("UPDATE captures SET removal_error = ? WHERE id = ?"));
        query.addBindValue(text(error));
        query.addBindValue(id.toString(QUuid::WithoutBraces));
        execute(query);
    }

    void remove(const QUuid &id)
    {
        QSqlQuery query = prepared(QStringLiteral("DELETE FROM captures WHERE id = ?"));
        query.addBindValue(id.toString(QUuid::WithoutBraces));
        execute(query);
    }

    QList<HistoryRecord> records(const HistoryQuery &filter)
    {
        // Every value is bound: nothing the user types becomes SQL.
        QSqlQuery query = prepared(QStringLiteral("SELECT ") + kColumns + QStringLiteral(
            " FROM captures WHERE (? IS NULL OR upload_provider = ?) AND (? IS NULL OR upload_status = ?)"
            " AND (? IS NULL OR local_path LIKE ? ESCAPE '\\' OR remote_location LIKE ? ESCAPE '\\')"
            " AND (? IS NULL OR (link_expires_at IS NOT NULL AND link_expires_at <= ?) = ?)"
            " ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?"));
        const QVariant provider = text(filter.provider ? std::optional(rawValue(*filter.provider)) : std::nullopt);
        const QVariant status = text(filter.status ? std::optional(statusName(*filter.status)) : std::nullopt);
        const QVariant pattern = text(filter.text.isEmpty() ? std::nullopt : std::optional(likePattern(filter.text)));
        const auto &expiry = filter.linkExpiry;
        const QVariant expired = expiry ? QVariant(int(expiry->expired)) : QVariant(QMetaType(QMetaType::Int));
        const QVariant at = timeValue(expiry ? std::optional(expiry->at) : std::nullopt);
        // The order follows the placeholders: provider twice, status twice, pattern three times,
        // then expired, at, expired. Example: expired 1 with at = now selects rows whose
        // link_expires_at is at or before now. Expired 0 selects rows with no expiry or a later
        // one, since the bracket then yields 0.
        for (const QVariant &value : {provider, provider, status, status, pattern, pattern, pattern, expired, at, expired})
            query.addBindValue(value);
        // Paging: limit rows after skipping offset, in the same newest-first order.
        query.addBindValue(filter.limit);
        query.addBindValue(filter.offset);
        execute(query);
        QList<HistoryRecord> records;
        while (query.next())
            records.append(recordOf(query));
        return records;
    }

    std::optional<HistoryRecord> record(const QUuid &id)
    {
        QSqlQuery query = prepared(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM captures WHERE id = ?"));
        query.addBindValue(id.toString(QUuid::WithoutBraces));
        execute(query);
        if (!query.next())
            return std::nullopt;
        return recordOf(query);
    }

    bool writable() const { return m_writable; }
    // Whether the last write failed: the next failure in a row is not logged again.
    bool failing = false;

    QString readOnlyReason() const
    {
        // The mutex is needed because these texts are read from the caller's thread while open may
        // still be writing them.
        QMutexLocker lock(&m_textMutex);
        return m_readOnlyReason;
    }

    QString takeNotice()
    {
        QMutexLocker lock(&m_textMutex);
        // Hands the notice out once; later calls get an empty string until setAside sets a new
        // one.
        return std::exchange(m_notice, QString());
    }

    // The reason reads fail: the file could not be opened at all.
    QString unreadableReason() const { return m_unreadable; }

private:
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

    void openFile(bool readOnly)
    {
        // Makes the folder first; SQLite cannot create the file in a folder that does not exist.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        // On a reopen (read-only, or after setAside) the registered connection is reused rather
        // than added a second time.
        QSqlDatabase database = QSqlDatabase::contains(m_name) ? QSqlDatabase::database(m_name, false)
                                                               : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(m_path);
        // Another connection writing (a second store on the same file) is waited for, not failed on.
        database.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000")
                                            : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!database.open())
            throw SqlFailure(database.lastError());
    }

    int checkedVersion()
    {
        // Read before the integrity check; a new file gives 0.
        QSqlQuery version = run(QStringLiteral("PRAGMA user_version"));
        version.next();
        const int value = version.value(0).toInt();
        QSqlQuery check = run(QStringLiteral("PRAGMA quick_check"));
        // A quick_check that returns no row counts as damaged too.
        const QString verdict = check.next() ? check.value(0).toString() : QString();
        if (verdict != QLatin1String("ok")) {
            QSqlError damaged(verdict, verdict, QSqlError::StatementError, kCorrupt);
            throw SqlFailure(damaged);
        }
        return value;
    }

    void prepare(int version)
    {
        // Set before migrate. It makes SQLite keep -wal and -shm files beside the database, which
        // setAside moves with it.
        run(QStringLiteral("PRAGMA journal_mode = WAL"));
        run(QStringLiteral("PRAGMA synchronous = NORMAL"));
        QSqlDatabase file = database();
        migrate(file, version);
        // A Glimra that ended mid-upload left these: they can be retried like any failure. Only
        // the one store open on the file may say so; another one's uploads may still be going.
        m_owner = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
        // m_owner holds the lock for the connection's life. tryLock(0) does not wait, so a second
        // store on the same file skips the reset below.
        m_owner->setStaleLockTime(0);
        if (m_owner->tryLock(0))
            run(QStringLiteral("UPDATE captures SET upload_status = 'failed', error_case = 'uploadFailed',"
                               " error_detail = 'Glimra quit before the upload finished',"
                               " error_summary = 'Upload Failed: Glimra quit before the upload finished'"
                               " WHERE upload_status IN ('pending', 'uploading')"));
        // The file is made owner-only on each writable open.
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_writable = true;
    }

    void openReadOnly(int version)
    {
        // Closed first because the read-only open reuses the same connection name. m_writable
        // stays false, so writes are dropped and remove throws this reason, while reads still
        // work.
        close();
        openFile(true);
        qCCritical(lcHistory, "History file of a newer Glimra (version %d), opened read-only path=%s", version,
                   qUtf8Printable(m_path));
        QMutexLocker lock(&m_textMutex);
        m_readOnlyReason = QStringLiteral("This history was written by a newer version of Glimra. It is shown as it "
                                          "is and left untouched: new captures are not added to it.");
    }

    void setAside(const QString &why)
    {
        close();
        // The suffix is the local date and time to the second; the side files keep their own
        // suffixes after it.
        const QString aside = m_path + QStringLiteral(".damaged-")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // A file that does not exist is skipped. The main file and its side files end up under the
        // same aside name.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(m_path + suffix) && !QFile::rename(m_path + suffix, aside + suffix)) {
                cannotOpen(QStringLiteral("it is damaged (%1) and could not be moved aside").arg(why));
                return;
            }
        }
        qCCritical(lcHistory, "History file damaged (%s): moved aside to %s, a new one started", qUtf8Printable(why),
                   qUtf8Printable(aside));
        {
            QMutexLocker lock(&m_textMutex);
            m_notice = QStringLiteral("Glimra's capture history was damaged. It was set aside as %1, and a new "
                                      "history started with this session.")
                           .arg(QFileInfo(aside).fileName());
        }
        // The new file has version 0, so prepare builds it from the first version. A failure here
        // leaves the store unreadable; there is no second set-aside.
        try {
            openFile(false);
            prepare(checkedVersion());
        } catch (const std::exception &failure) {
            cannotOpen(QString::fromUtf8(failure.what()));
        }
    }

    void cannotOpen(const QString &why)
    {
        qCCritical(lcHistory, "History cannot be opened path=%s error=%s", qUtf8Printable(m_path), qUtf8Printable(why));
        m_unreadable = why;
        // With m_writable false, write jobs return before touching the file.
        m_writable = false;
        QMutexLocker lock(&m_textMutex);
        m_readOnlyReason = QStringLiteral("The capture history cannot be opened: %1").arg(why);
    }

    QSqlQuery prepared(const QString &statement)
    {
        if (!m_unreadable.isEmpty())
            throw std::runtime_error(m_unreadable.toStdString());
        QSqlQuery query(database());
        if (!query.prepare(statement))
            throw SqlFailure(query.lastError());
        return query;
    }

    void execute(QSqlQuery &query)
    {
        if (!query.exec())
            throw SqlFailure(query.lastError());
    }

    QSqlQuery run(const QString &statement)
    {
        QSqlQuery query(database());
        if (!query.exec(statement))
            throw SqlFailure(query.lastError());
        return query;
    }

    QString m_path;
    QString m_name;
    bool m_writable = false;
    // Held while this store is the only one open on the file.
    std::unique_ptr<QLockFile> m_owner;
    QString m_unreadable;
    mutable QMutex m_textMutex;
    QString m_readOnlyReason;
    QString m_notice;
};

} // namespace history

using history::Connection;

// Example: a GenericDataLocation of ~/.local/share gives ~/.local/share/Glimra/history.sqlite.
QString SQLiteCaptureHistoryStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Glimra/history.sqlite");
}

SQLiteCaptureHistoryStore::SQLiteCaptureHistoryStore(QString path, QObject *parent)
    : CaptureHistoryStore(parent), m_context(new QObject), m_connection(std::make_unique<Connection>(std::move(path)))
{
    m_thread.setObjectName(QStringLiteral("glimra-history"));
    // m_context has no parent and lives on m_thread, so every job queued to it runs there.
    m_context->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
    Connection *connection = m_connection.get();
    // Queued first, so every later job finds the connection opened or in its failed state.
    post([connection] { connection->open(); });
}

SQLiteCaptureHistoryStore::~SQLiteCaptureHistoryStore()
{
    Connection *connection = m_connection.get();
    QThread *thread = &m_thread;
    // Close and quit are queued behind any jobs already posted, so those run first. wait then
    // blocks until the thread has ended, and m_context is deleted only after that.
    post([connection, thread] {
        connection->close();
        thread->quit();
    });
    m_thread.wait();
    delete m_context;
}

void SQLiteCaptureHistoryStore::post(std::function<void()> job)
{
    // m_queued counts jobs posted but not yet run. Example: three quick posts raise it to 3, and
    // only the third job, bringing it to 0, releases SQLite's memory.
    ++m_queued;
    Connection *connection = m_connection.get();
    QMetaObject::invokeMethod(
        m_context,
        [this, connection, job = std::move(job)] {
            job();
            if (--m_queued == 0)
                connection->releaseMemory();
        },
        Qt::QueuedConnection);
}

void SQLiteCaptureHistoryStore::write(const char *what, std::function<QUuid(Connection &)> job)
{
    Connection *connection = m_connection.get();
    QPointer<SQLiteCaptureHistoryStore> self(this);
    post([connection, job = std::move(job), what, self] {
        // The write is dropped without a log when the file is read-only or unreadable.
        if (!connection->writable())
            return;
        QUuid changed;
        try {
            changed = job(*connection);
            // A success ends a run of failures, so the next failure is logged again.
            connection->failing = false;
        } catch (const std::exception &failure) {
            // Once, not for every capture while the disk stays full.
            if (!std::exchange(connection->failing, true))
                qCCritical(lcHistory, "History not recorded (%s): %s", what, failure.what());
            return;
        }
        if (changed.isNull())
            return;
        // The signal is queued to the store's own thread. The QPointer drops it if the store was
        // destroyed meanwhile.
        QMetaObject::invokeMethod(
            self.data(),
            [self, changed] {
                if (self)
                    emit self->changed(changed);
            },
            Qt::QueuedConnection);
    });
}

template<typename R>
QCoro::Task<R> SQLiteCaptureHistoryStore::read(std::function<R(Connection &)> job)
{
    using Outcome = detail::Outcome<R>;
    // Shared because the job keeps a copy of the promise while the coroutine awaits its future.
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    Connection *connection = m_connection.get();
    post([promise, connection, job = std::move(job)] {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<R>)
                job(*connection);
            else
                outcome.value.emplace(job(*connection));
        } catch (const std::exception &failure) {
            // Any failure reaches the awaiting caller as AppError::unknown with SQLite's or the
            // connection's message.
            outcome.error = std::make_exception_ptr(AppError::unknown(QString::fromUtf8(failure.what())));
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

void SQLiteCaptureHistoryStore::add(HistoryRecord record)
{
    write("add", [record = std::move(record)](Connection &connection) {
        connection.add(record);
        // The returned id is what write passes on in changed.
        return record.item.id;
    });
}

void SQLiteCaptureHistoryStore::setUploadStatus(QUrl localFileURL, UploadUpdate update)
{
    write("upload state", [file = std::move(localFileURL), update = std::move(update)](Connection &connection) {
        return connection.setUploadStatus(file, update);
    });
}

void SQLiteCaptureHistoryStore::replaceFile(HistoryRecord record)
{
    write("replaced file", [record = std::move(record)](Connection &connection) {
        return connection.replaceFile(record);
    });
}

void SQLiteCaptureHistoryStore::setRemovalError(QUuid id, std::optional<QString> error)
{
    write("removal error", [id, error = std::move(error)](Connection &connection) {
        connection.setRemovalError(id, error);
        return id;
    });
}

QCoro::Task<QList<HistoryRecord>> SQLiteCaptureHistoryStore::records(HistoryQuery query)
{
    std::function<QList<HistoryRecord>(Connection &)> job = [query](Connection &connection) {
        return connection.records(query);
    };
    co_return co_await read(std::move(job));
}

QCoro::Task<std::optional<HistoryRecord>> SQLiteCaptureHistoryStore::record(QUuid id)
{
    std::function<std::optional<HistoryRecord>(Connection &)> job = [id](Connection &connection) {
        return connection.record(id);
    };
    co_return co_await read(std::move(job));
}

// Runs as a read so the caller learns of a failure. changed is emitted from the coroutine only
// after the row was deleted.
QCoro::Task<> SQLiteCaptureHistoryStore::remove(QUuid id)
{
    std::function<void(Connection &)> job = [id](Connection &connection) {
        if (!connection.writable())
            throw std::runtime_error(connection.readOnlyReason().toStdString());
        connection.remove(id);
    };
    co_await read(std::move(job));
    emit changed(id);
}

QCoro::Task<> SQLiteCaptureHistoryStore::flush()
{
    // Jobs run in order, so this completes once every job posted before it has run.
    std::function<void(Connection &)> job = [](Connection &) {};
    co_await read(std::move(job));
}

QString SQLiteCaptureHistoryStore::readOnlyReason() const
{
    return m_connection->readOnlyReason();
}

QString SQLiteCaptureHistoryStore::takeNotice()
{
    return m_connection->takeNotice();
}

} // namespace glimra
