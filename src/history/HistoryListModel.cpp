/*
 * Serves history records to a QML list. Pages are read from the store asynchronously into m_rows,
 * with m_ids as a fast membership set. A generation counter, bumped by setQuery, tags every read
 * in flight; loadPage and follow drop their results when the generation has moved on or the model
 * is gone. The store's changed signal drives follow(), which re-reads one record and then removes,
 * updates or prepends its row. m_loading gates fetchMore, and a fetchAll that arrives while a page
 * is loading is deferred until that page ends.
 */
#include "history/HistoryListModel.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <utility>

#include "core/Async.h"
#include "history/HistoryPresentation.h"
#include "history/HistoryThumbnailProvider.h"

namespace glimra {

using namespace history;

HistoryListModel::HistoryListModel(CaptureHistoryStore &store, std::function<QDateTime()> now, QObject *parent)
    : QAbstractListModel(parent), m_store(store), m_now(std::move(now))
{
    // The first query pages at pageSize, just as setQuery resets it to.
    m_query.limit = pageSize;
    // runDetached starts the re-read without awaiting it, so the row changes later, once the store
    // answers.
    connect(&m_store, &CaptureHistoryStore::changed, this, [this](QUuid id) { runDetached(follow(id), "history row"); });
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    const HistoryRecord &record = row.record;
    // State is computed on every call with the injected clock, so a row can turn from uploaded to
    // expired without any store change.
    const RowState state = rowState(record, m_now());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return fileName(record);
    case IdRole: return record.item.id.toString(QUuid::WithoutBraces);
    case TimeRole: return timeText(record.item.createdAt, m_now());
    case DestinationRole: return destinationName(record.item.uploadProvider);
    case LocationRole: return locationText(record);
    case StateRole: return int(state);
    case StateTextRole: return stateText(state);
    case DetailRole:
        // Why the last Delete did not go through comes first: it is the newest news.
        if (record.removalError)
            return QStringLiteral("Not deleted: ") + *record.removalError;
        if (state == RowState::failed)
            return record.item.errorSummary.value_or(QString());
        if (state == RowState::expired)
            return QStringLiteral("The link stopped working on ")
                   + QLocale().toString(record.upload.linkExpiresAt->toLocalTime(), QLocale::ShortFormat);
        // An empty text, not no value: the list keeps a string property's old text for no value.
        return QString();
    case MissingRole: return row.missing;
    case ThumbnailRole:
        // A missing file gives an empty source, so the view asks for no thumbnail.
        return row.missing ? QString()
                           : HistoryThumbnailProvider::source(record.thumbnailKey, record.item.localFileURL.toLocalFile());
    case HasLinkRole: return linkOf(record).has_value() && state == RowState::uploaded;
    case CanRetryRole: return state == RowState::failed && !row.missing;
    default: return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{IdRole, "recordId"},        {TitleRole, "title"},         {TimeRole, "time"},
            {DestinationRole, "destination"}, {LocationRole, "location"}, {StateRole, "state"},
            {StateTextRole, "stateText"}, {DetailRole, "detail"},       {MissingRole, "missing"},
            {ThumbnailRole, "thumbnail"}, {HasLinkRole, "hasLink"},     {CanRetryRole, "canRetry"}};
}

bool HistoryListModel::canFetchMore(const QModelIndex &parent) const
{
    // Only the root of the flat list can fetch, and a load in flight blocks another fetchMore, so
    // pages never overlap.
    return !parent.isValid() && !m_complete && !m_loading;
}

void HistoryListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // The offset is the count already loaded: with 200 rows, the next read asks the store for rows
    // 200 to 299.
    runDetached(loadPage(m_generation, int(m_rows.size()), pageSize), "history page");
}

void HistoryListModel::fetchAll()
{
    if (m_complete)
        return;
    if (m_loading) {
        m_fetchAllPending = true;
        return;
    }
    // SQLite reads a negative limit as none.
    runDetached(loadPage(m_generation, int(m_rows.size()), -1), "history page");
}

void HistoryListModel::setQuery(HistoryQuery query)
{
    query.offset = 0;
    query.limit = pageSize;
    m_query = std::move(query);
    // Bumping the generation first makes any page or follow() still reading for the old query
    // return without touching the new rows.
    ++m_generation;
    beginResetModel();
    m_rows.clear();
    m_ids.clear();
    m_complete = false;
    endResetModel();
    // Cleared here because the stale read returns early on the generation check and so never
    // clears m_loading itself.
    m_loading = false;
    m_fetchAllPending = false;
    runDetached(loadPage(m_generation, 0, pageSize), "history page");
}

QCoro::Task<> HistoryListModel::loadPage(int generation, int offset, int limit)
{
    QPointer<HistoryListModel> self(this);
    // Set before the read, so canFetchMore refuses another page until this one ends.
    m_loading = true;
    emit loadingChanged();
    HistoryQuery page = m_query;
    page.offset = offset;
    page.limit = limit;
    QList<HistoryRecord> records;
    QString error;
    try {
        QCoro::Task<QList<HistoryRecord>> read = m_store.records(page);
        records = co_await std::move(read);
    } catch (const AppError &failure) {
        error = failure.detail();
    }
    // The window may be gone, or the query changed, while the page was read.
    if (!self || generation != m_generation)
        co_return;
    // A stale read never reaches this line, so only the current query's read clears the flag.
    m_loading = false;
    if (error != m_readError) {
        m_readError = error;
        emit readErrorChanged();
    }
    // The list is complete on a read error, on an unlimited read, or on a short page. For example,
    // asking for 100 and getting 37 means the end was reached; getting exactly 100 leaves one more
    // fetch, which may come back empty.
    m_complete = !error.isEmpty() || limit < 0 || records.size() < limit;
    QList<Row> rows;
    rows.reserve(records.size());
    for (HistoryRecord &record : records) {
        // A row that arrived meanwhile through follow() is there already.
        if (!m_ids.contains(record.item.id)) {
            m_ids.insert(record.item.id);
            rows.append(makeRow(std::move(record)));
        }
    }
    if (!rows.isEmpty()) {
        // Rows are only appended here, over the range from the old size to the old size plus n
        // minus one.
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size()) - 1);
        m_rows.append(rows);
        endInsertRows();
    }
    emit loadingChanged();
    emit pageLoaded();
    // The flag is cleared before fetchAll runs, and m_loading is already false, so fetchAll starts
    // its read at once instead of deferring again.
    if (std::exchange(m_fetchAllPending, false))
        fetchAll();
}

QCoro::Task<> HistoryListModel::follow(QUuid id)
{
    QPointer<HistoryListModel> self(this);
    const int generation = m_generation;
    std::optional<HistoryRecord> record;
    try {
        QCoro::Task<std::optional<HistoryRecord>> read = m_store.record(id);
        record = co_await std::move(read);
    } catch (const AppError &) {
        // A failed single read leaves the row as it was.
        co_return;
    }
    if (!self || generation != m_generation)
        co_return;
    const int at = rowOf(id);
    // A row that is present but deleted from the store, or that no longer matches the filter, is
    // removed.
    if (at >= 0 && (!record || !matches(*record))) {
        beginRemoveRows({}, at, at);
        m_rows.removeAt(at);
        m_ids.remove(id);
        endRemoveRows();
    } else if (at >= 0) {
        // The row is replaced in place, keeping its position; dataChanged covers every role of
        // that one row.
        m_rows[at] = makeRow(std::move(*record));
        emit dataChanged(index(at), index(at));
    } else if (record && matches(*record)
               && (m_rows.isEmpty() ? m_complete : record->item.createdAt >= m_rows.first().record.item.createdAt)) {
        // A new capture; older rows come with their pages.
        beginInsertRows({}, 0, 0);
        // This is reached only when the record is at least as new as the current top row, or when
        // the list is empty and fully loaded. An older record, or one arriving before the first
        // page, is left for paging to bring in at its own place.
        m_ids.insert(id);
        m_rows.prepend(makeRow(std::move(*record)));
        endInsertRows();
    }
}

bool HistoryListModel::matches(const HistoryRecord &record) const
{
    // A set provider filter also excludes records without a provider, since an empty optional
    // never equals a set one.
    if (m_query.provider && record.item.uploadProvider != m_query.provider)
        return false;
    if (m_query.status && record.item.uploadStatus.kind() != *m_query.status)
        return false;
    // Expiry is judged at the query's own reference time, not m_now, so the filter's verdict for a
    // row depends only on the query.
    if (m_query.linkExpiry
        && (rowState(record, m_query.linkExpiry->at) == RowState::expired) != m_query.linkExpiry->expired)
        return false;
    if (m_query.text.isEmpty())
        return true;
    // The text matches against either the local path or the remote location, ignoring case.
    return record.item.localFileURL.toLocalFile().contains(m_query.text, Qt::CaseInsensitive)
           || record.item.remoteLocation.value_or(QString()).contains(m_query.text, Qt::CaseInsensitive);
}

HistoryListModel::Row HistoryListModel::makeRow(HistoryRecord record) const
{
    // The file is checked once, when the row is made; recheckFiles refreshes the flag later.
    const bool missing = !QFileInfo::exists(record.item.localFileURL.toLocalFile());
    return {std::move(record), missing};
}

void HistoryListModel::recheckFiles()
{
    for (int at = 0; at < m_rows.size(); ++at) {
        const bool missing = !QFileInfo::exists(m_rows[at].record.item.localFileURL.toLocalFile());
        // Only rows whose flag flipped emit dataChanged, so an unchanged list signals nothing.
        if (missing != m_rows[at].missing) {
            m_rows[at].missing = missing;
            emit dataChanged(index(at), index(at));
        }
    }
}

std::optional<HistoryRecord> HistoryListModel::recordAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_rows.at(row).record;
}

bool HistoryListModel::fileMissing(int row) const
{
    return row >= 0 && row < m_rows.size() && m_rows.at(row).missing;
}

int HistoryListModel::rowOf(const QUuid &id) const
{
    // The set rules out absent ids cheaply; a present id still needs a linear scan to find its
    // index.
    if (!m_ids.contains(id))
        return -1;
    for (int at = 0; at < m_rows.size(); ++at) {
        if (m_rows.at(at).record.item.id == id)
            return at;
    }
    return -1;
}

} // namespace glimra
