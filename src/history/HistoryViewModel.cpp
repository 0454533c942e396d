/*
 * Backs the recent-captures window. The three filter settings become one HistoryQuery that
 * replaces the list model's query, and each row action first looks up the model's record and does
 * nothing for a row the model does not have. Outcomes of actions reach the view through message
 * (set by say), while notice gathers the store's one-time or read-only text after each page load.
 * A Delete takes two steps: requestDeletion keeps the record and its question, and confirmDeletion
 * starts a coroutine. While deleting is true, no new Delete is asked or started.
 */
#include "history/HistoryViewModel.h"

#include <QPointer>

#include <array>
#include <utility>

#include "core/Logging.h"
#include "core/PlatformWords.h"
#include "core/Services.h"
#include "history/HistoryClipboard.h"
#include "history/HistoryPresentation.h"

namespace glimra {

namespace {

// The filters' choices, in the order the lists show them; the first is no filter.
const std::array<std::optional<UploadProviderType>, 6> kDestinations{
    std::nullopt, UploadProviderType::customEndpoint, UploadProviderType::sftp, UploadProviderType::s3,
    UploadProviderType::customHTTP, UploadProviderType::local};
// A success is shown as uploaded or, once its link ended, expired: each has its own choice.
struct StateChoice
{
    // A null status matches any status; a null linkExpired leaves link expiry out of the query.
    std::optional<UploadStatus::Case> status;
    std::optional<bool> linkExpired;
    const char *title;
};
// The stateFilter value is an index into this table, so stateOptions and applyFilter both rely on
// this order.
const std::array<StateChoice, 6> kStates{{
    {std::nullopt, std::nullopt, "All states"},
    {UploadStatus::Case::success, false, "Uploaded"},
    {UploadStatus::Case::success, true, "Link expired"},
    {UploadStatus::Case::failed, std::nullopt, "Failed"},
    {UploadStatus::Case::uploading, std::nullopt, "Uploading"},
    {UploadStatus::Case::skipped, std::nullopt, "Saved locally"},
}};

} // namespace

// m_model and m_deletion read m_parts.now, removers and thumbnails from the moved-in m_parts,
// which works because m_parts is declared before them in the header.
HistoryViewModel::HistoryViewModel(CaptureHistoryStore &store, Parts parts, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_parts(std::move(parts))
    , m_model(store, m_parts.now)
    , m_deletion(std::make_shared<CaptureDeletion>(store, m_parts.removers, m_parts.thumbnails))
{
    // takeNotice empties the store's notice, so a one-time notice is shown once. The read-only
    // reason is asked on every page, and the comparison with m_notice keeps the same text from
    // being signalled again. After dismissNotice has cleared m_notice, that reason shows again
    // with the next page.
    connect(&m_model, &HistoryListModel::pageLoaded, this, [this] {
        // Known once the store has opened its file, which the first page waits for.
        QString notice = m_store.takeNotice();
        if (notice.isEmpty())
            notice = m_store.readOnlyReason();
        if (!notice.isEmpty() && notice != m_notice) {
            m_notice = notice;
            emit noticeChanged();
        }
        emit emptyTextChanged();
        showLastRowOnceRead();
    });
    connect(&m_model, &HistoryListModel::rowsInserted, this, &HistoryViewModel::emptyTextChanged);
    connect(&m_model, &HistoryListModel::rowsRemoved, this, &HistoryViewModel::emptyTextChanged);
    // The first query has both filters at index 0 and an empty search, so it reads every row.
    applyFilter();
}

QStringList HistoryViewModel::destinationOptions() const
{
    QStringList options{QStringLiteral("All destinations")};
    // Starts at 1: the first entry, nullopt, has its own title above.
    for (std::size_t at = 1; at < kDestinations.size(); ++at)
        options.append(history::destinationName(kDestinations[at]));
    return options;
}

QStringList HistoryViewModel::stateOptions() const
{
    QStringList options;
    for (const StateChoice &choice : kStates)
        options.append(QString::fromLatin1(choice.title));
    return options;
}

void HistoryViewModel::setDestinationFilter(int index)
{
    // Indexes out of range are ignored, so applyFilter can index kDestinations and kStates without
    // checks.
    if (index == m_destinationFilter || index < 0 || index >= int(kDestinations.size()))
        return;
    m_destinationFilter = index;
    applyFilter();
}

void HistoryViewModel::setStateFilter(int index)
{
    if (index == m_stateFilter || index < 0 || index >= int(kStates.size()))
        return;
    m_stateFilter = index;
    applyFilter();
}

void HistoryViewModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    applyFilter();
}

// Example: stateFilter 2 gives status success and LinkExpiry{true, now}, so only successes whose
// link ended by now match. stateFilter 1 gives LinkExpiry{false, now}, which matches successes
// with no expiry or a later one. The search text is trimmed, and an empty text drops the text
// condition in the store.
void HistoryViewModel::applyFilter()
{
    HistoryQuery query;
    query.provider = kDestinations[std::size_t(m_destinationFilter)];
    const StateChoice &state = kStates[std::size_t(m_stateFilter)];
    query.status = state.status;
    if (state.linkExpired)
        query.linkExpiry = HistoryQuery::LinkExpiry{*state.linkExpired, m_parts.now()};
    query.text = m_searchText.trimmed();
    // A pending End key press is dropped, so the new list does not jump to its last row.
    m_lastRowWanted = false;
    m_model.setQuery(query);
    emit filterChanged();
    emit emptyTextChanged();
}

QString HistoryViewModel::emptyText() const
{
    // Stays empty while rows are shown or a page is still loading, so the view does not show "No
    // captures yet" before the first page arrives.
    if (m_model.rowCount() > 0 || m_model.loading())
        return {};
    if (!m_model.readError().isEmpty())
        return QStringLiteral("The capture history cannot be read: ") + m_model.readError();
    // Whitespace-only search counts as no search, as it does in applyFilter.
    const bool filtered = m_destinationFilter != 0 || m_stateFilter != 0 || !m_searchText.trimmed().isEmpty();
    return filtered ? QStringLiteral("No capture matches.")
                    : QStringLiteral("No captures yet. Your captures and their links appear here.");
}

void HistoryViewModel::say(const QString &message)
{
    m_message = message;
    emit messageChanged();
}

bool HistoryViewModel::canCopyLink(int row) const
{
    return m_model.data(m_model.index(row), HistoryListModel::HasLinkRole).toBool();
}

bool HistoryViewModel::canRetry(int row) const
{
    return m_model.data(m_model.index(row), HistoryListModel::CanRetryRole).toBool();
}

bool HistoryViewModel::fileAvailable(int row) const
{
    // A row index past the model's end is unavailable before fileMissing is asked.
    return m_model.recordAt(row).has_value() && !m_model.fileMissing(row);
}

void HistoryViewModel::copyLink(int row)
{
    const auto record = m_model.recordAt(row);
    if (!record || !canCopyLink(row))
        return;
    // canCopyLink has just returned true for this row, so linkOf is dereferenced only for rows
    // whose HasLinkRole is set.
    history::copyText(*history::linkOf(*record));
    say(QStringLiteral("Link copied"));
}

void HistoryViewModel::copyImage(int row)
{
    const auto record = m_model.recordAt(row);
    if (!record || !fileAvailable(row))
        return;
    try {
        history::copyImage(record->item.localFileURL);
        say(QStringLiteral("Image copied"));
    } catch (const AppError &error) {
        // A failed copy becomes the message instead of reaching QML as an exception.
        say(error.detail());
    }
}

void HistoryViewModel::copyLinkOrImage(int row)
{
    if (!m_model.recordAt(row))
        return;
    if (canCopyLink(row))
        copyLink(row);
    else if (fileAvailable(row))
        copyImage(row);
    else
        say(QStringLiteral("Nothing to copy: the file is missing and there is no link"));
}

void HistoryViewModel::showLastRow()
{
    // fetchAll may finish at once or over later pages. showLastRowOnceRead runs both here and
    // after each pageLoaded, so whichever call sees the model complete and idle shows the row.
    m_lastRowWanted = true;
    m_model.fetchAll();
    showLastRowOnceRead();
}

void HistoryViewModel::showLastRowOnceRead()
{
    if (!m_lastRowWanted || !m_model.complete() || m_model.loading())
        return;
    m_lastRowWanted = false;
    // For an empty list the wish is dropped without a signal.
    if (m_model.rowCount() > 0)
        emit rowToShow(m_model.rowCount() - 1);
}

void HistoryViewModel::open(int row)
{
    const auto record = m_model.recordAt(row);
    if (!record || !fileAvailable(row))
        return;
    // A true result leaves the last message as it was; only a false one is reported.
    if (!m_parts.openFile(record->item.localFileURL))
        say(QStringLiteral("No program opens %1").arg(history::fileName(*record)));
}

void HistoryViewModel::edit(int row)
{
    const auto record = m_model.recordAt(row);
    if (!record || !fileAvailable(row) || !m_parts.edit)
        return;
    m_parts.edit(record->item.localFileURL);
}

void HistoryViewModel::showInFolder(int row)
{
    const auto record = m_model.recordAt(row);
    if (!record || !fileAvailable(row))
        return;
    runDetached(m_parts.files.revealInFinder(record->item.localFileURL), "show in folder");
}

void HistoryViewModel::retryUpload(int row)
{
    const auto record = m_model.recordAt(row);
    if (!record || !canRetry(row))
        return;
    // The retry is keyed by the file's URL, the same key the store uses to find the row to update.
    m_parts.retryUpload(record->item.localFileURL);
    say(QStringLiteral("Uploading %1 again").arg(history::fileName(*record)));
}

void HistoryViewModel::requestDeletion(int row)
{
    const auto record = m_model.recordAt(row);
    // While a Delete runs, no new question is asked.
    if (!record || m_deleting)
        return;
    m_pendingDeletion = record;
    m_deletionQuestion = m_deletion->consequences(*record);
    emit deletionQuestionChanged();
}

void HistoryViewModel::cancelDeletion()
{
    m_pendingDeletion.reset();
    m_deletionQuestion.clear();
    emit deletionQuestionChanged();
}

void HistoryViewModel::confirmDeletion()
{
    if (!m_pendingDeletion || m_deleting)
        return;
    // The pending record is taken before the coroutine starts, so a second confirm finds nothing
    // to delete.
    HistoryRecord record = *std::exchange(m_pendingDeletion, std::nullopt);
    m_deletionQuestion.clear();
    emit deletionQuestionChanged();
    runDetached(runDeletion(std::move(record)), "history delete");
}

QCoro::Task<> HistoryViewModel::runDeletion(HistoryRecord record)
{
    // The coroutine can resume after the view model is gone. self is checked after the await, and
    // the local copy of m_deletion keeps the deletion alive until remove ends.
    QPointer<HistoryViewModel> self(this);
    m_deleting = true;
    emit deletingChanged();
    const QString name = history::fileName(record);
    say(QStringLiteral("Deleting %1\u2026").arg(name));
    const std::shared_ptr<CaptureDeletion> deletion = m_deletion;
    // A value in refused is the reason the Delete did not go through; nullopt means it was
    // deleted.
    const std::optional<QString> refused = co_await deletion->remove(std::move(record));
    if (!self)
        co_return;
    m_deleting = false;
    emit deletingChanged();
    say(refused ? QStringLiteral("%1 was not deleted. %2").arg(name, *refused) : QStringLiteral("%1 deleted").arg(name));
}

void HistoryViewModel::notePainted(int rows)
{
    qCDebug(lcHistory, "History window painted rows=%d", rows);
}

void HistoryViewModel::dismissNotice()
{
    // m_notice is emptied, so pageLoaded's comparison lets the same read-only reason return with
    // the next page.
    m_notice.clear();
    emit noticeChanged();
}

} // namespace glimra
