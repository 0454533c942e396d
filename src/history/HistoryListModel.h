#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "core/CaptureHistory.h"

namespace glimra {

// The history's rows for a list view, newest first, read from the store a page at a time as the
// view scrolls: a history of ten thousand captures shows its first rows at once. Follows the
// store: a new capture appears at the top, a changed one changes in place, a removed one goes.
// Main thread.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the history window's view model")
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        TimeRole,
        DestinationRole,
        LocationRole,
        StateRole,
        StateTextRole,
        DetailRole,
        MissingRole,
        ThumbnailRole,
        HasLinkRole,
        CanRetryRole,
    };
    Q_ENUM(Role)

    static constexpr int pageSize = 100;

    explicit HistoryListModel(CaptureHistoryStore &store, std::function<QDateTime()> now = &QDateTime::currentDateTime,
                              QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    // Reads every row not yet loaded in one go (the End key); pageLoaded follows.
    void fetchAll();

    // Starts over with this filter; the first page follows.
    void setQuery(HistoryQuery query);
    const HistoryQuery &query() const { return m_query; }
    // Looks again at which capture files are still there.
    void recheckFiles();

    bool loading() const { return m_loading; }
    // Whether the store has rows beyond those loaded.
    bool complete() const { return m_complete; }
    // The row's record, or none outside the rows.
    std::optional<HistoryRecord> recordAt(int row) const;
    bool fileMissing(int row) const;
    int rowOf(const QUuid &id) const;
    // Why the store cannot be read; empty when it can.
    QString readError() const { return m_readError; }

signals:
    void loadingChanged();
    // After a page arrived (and after the first, also when it was empty).
    void pageLoaded();
    void readErrorChanged();

private:
    struct Row
    {
        HistoryRecord record;
        bool missing = false;
    };

    QCoro::Task<> loadPage(int generation, int offset, int limit);
    QCoro::Task<> follow(QUuid id);
    bool matches(const HistoryRecord &record) const;
    Row makeRow(HistoryRecord record) const;

    CaptureHistoryStore &m_store;
    std::function<QDateTime()> m_now;
    HistoryQuery m_query;
    QList<Row> m_rows;
    QSet<QUuid> m_ids;
    // Tells the answers of an earlier query, which are dropped, from those of this one.
    int m_generation = 0;
    bool m_loading = false;
    bool m_complete = false;
    // fetchAll() came while a page was being read: the rest follows that page.
    bool m_fetchAllPending = false;
    QString m_readError;
};

} // namespace glimra
