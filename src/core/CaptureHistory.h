#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>

#include "core/CoreModel.h"

namespace glimra {

// What a destination tells of an upload beside its location.
struct UploadDetails
{
    // Removes the upload; a capability of the uploader's alone, never shown or logged.
    std::optional<QUrl> deletionLink;
    std::optional<QDateTime> linkExpiresAt;

    friend bool operator==(const UploadDetails &, const UploadDetails &) = default;
};

// A capture's new upload state.
struct UploadUpdate
{
    UploadStatus status = UploadStatus::pending();
    // The destination delivering it; a success names its own.
    std::optional<UploadProviderType> provider;
    UploadDetails details;
};

// One row of the capture history: the design's record and what the history window needs beside it.
struct HistoryRecord
{
    HistoryItem item;
    UploadDetails upload;
    // Names the capture's cached thumbnails; a new key makes them again.
    QString thumbnailKey;
    // Why the last Delete left the row (a server that refused, a file that stayed); none after
    // a Delete that went through or before any.
    std::optional<QString> removalError;

    friend bool operator==(const HistoryRecord &, const HistoryRecord &) = default;
};

// A page of the history, newest first. Every field narrows it.
struct HistoryQuery
{
    std::optional<UploadProviderType> provider;
    std::optional<UploadStatus::Case> status;
    // In the file name or the link, ignoring case.
    QString text;
    // Uploads whose link had (or had not) expired at that time; one without an expiry never does.
    struct LinkExpiry
    {
        bool expired = false;
        QDateTime at;
    };
    std::optional<LinkExpiry> linkExpiry;
    int offset = 0;
    int limit = 100;
};

// The history of captures and their uploads. Writes return at once and are done in order on the
// store's own thread: recording never delays or fails a capture. A write that cannot be done is
// logged (once, not for every capture) and dropped. Reads see every write made before them.
// Callable from any thread; the signal comes on the thread that owns the store.
class CaptureHistoryStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A new row for a saved capture.
    virtual void add(HistoryRecord record) = 0;
    // The newest row of that file takes the state: with a success its location, provider and
    // details, with a failure its error summary. A file without a row is left alone.
    virtual void setUploadStatus(QUrl localFileURL, UploadUpdate update) = 0;
    // The file was written again (edited in place): the newest row of that file takes the record's
    // size and thumbnail key and keeps its id, time and upload state; a file without a row gets
    // the record as a new one.
    virtual void replaceFile(HistoryRecord record) = 0;
    virtual void setRemovalError(QUuid id, std::optional<QString> error) = 0;

    // Throws AppError::unknown with the store's reason when it cannot be read.
    virtual QCoro::Task<QList<HistoryRecord>> records(HistoryQuery query) = 0;
    virtual QCoro::Task<std::optional<HistoryRecord>> record(QUuid id) = 0;
    // Throws AppError::unknown when the row stays.
    virtual QCoro::Task<> remove(QUuid id) = 0;

    // Why nothing is written (a history of a newer Glimra, one that cannot be opened); empty while
    // rows are written.
    virtual QString readOnlyReason() const = 0;
    // What the user must hear once (a damaged history set aside): the text the first time, then
    // empty.
    virtual QString takeNotice() = 0;

signals:
    // A row was added, changed or removed.
    void changed(QUuid id);
};

// Takes an upload off the destination it went to, for Delete in the history: one per destination
// kind that can do it.
class UploadRemover
{
public:
    virtual ~UploadRemover() = default;
    // Why this row's upload cannot be taken off (it stays where it is); none when it can.
    virtual std::optional<QString> cannotRemove(const HistoryRecord &record) const = 0;
    // Done also when the destination had it no more. Throws AppError saying why it stays.
    virtual QCoro::Task<> remove(HistoryRecord record) = 0;
};

// The removers of the destinations that have one.
using UploadRemovers = std::map<UploadProviderType, std::shared_ptr<UploadRemover>>;

// The error summary a failed upload is recorded with: "Upload Failed: HTTP 503: ...".
QString errorSummary(const AppError &error);

} // namespace glimra
