#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "core/Async.h"
#include "core/CaptureHistory.h"

namespace glimra {

namespace history {
class Connection;
}

// The capture history in an SQLite file (Qt SQL), written ahead in WAL mode, on a thread of its
// own: the caller never waits for the disk. The file is made private to the user (0600).
//
// Opening settles what the file is: a new or older file is brought to the current layout; a
// damaged one is moved aside as "<file>.damaged-<time>" and a new one started (logged; the user
// is told once, through takeNotice); one of a newer Glimra is opened read-only and never
// written. Rows left "uploading" by a Glimra that ended mid-upload become failed, so that they
// can be retried.
class SQLiteCaptureHistoryStore : public CaptureHistoryStore
{
    Q_OBJECT

public:
    // $XDG_DATA_HOME/Glimra/history.sqlite
    static QString defaultPath();

    explicit SQLiteCaptureHistoryStore(QString path, QObject *parent = nullptr);
    // Finishes the writes already made, then closes the file.
    ~SQLiteCaptureHistoryStore() override;

    void add(HistoryRecord record) override;
    void setUploadStatus(QUrl localFileURL, UploadUpdate update) override;
    void replaceFile(HistoryRecord record) override;
    void setRemovalError(QUuid id, std::optional<QString> error) override;
    QCoro::Task<QList<HistoryRecord>> records(HistoryQuery query) override;
    QCoro::Task<std::optional<HistoryRecord>> record(QUuid id) override;
    QCoro::Task<> remove(QUuid id) override;
    QString readOnlyReason() const override;
    QString takeNotice() override;

    // Resolves once every write made before has been done.
    QCoro::Task<> flush();

private:
    // Queues a write, which gives the id of the row it changed (null: none); a failure is logged
    // once.
    void write(const char *what, std::function<QUuid(history::Connection &)> job);
    template<typename R>
    QCoro::Task<R> read(std::function<R(history::Connection &)> job);
    void post(std::function<void()> job);

    QThread m_thread;
    QObject *m_context = nullptr;
    // Jobs posted and not yet done: the last one of a burst releases the cache.
    std::atomic<int> m_queued = 0;
    std::unique_ptr<history::Connection> m_connection;
};

} // namespace glimra
