/*
 * Turns a history record into the states and texts that the history window and the tray menu show.
 * Everything is derived from the upload status, its result and the local file path, with no store
 * access. rowState is the pivot: stateText and menuTitle build on its split between uploaded and
 * expired.
 */
#include "history/HistoryPresentation.h"

#include <QFileInfo>
#include <QLocale>

namespace glimra::history {

RowState rowState(const HistoryRecord &record, const QDateTime &now)
{
    switch (record.item.uploadStatus.kind()) {
    case UploadStatus::Case::pending: return RowState::saved;
    case UploadStatus::Case::uploading: return RowState::uploading;
    case UploadStatus::Case::failed: return RowState::failed;
    case UploadStatus::Case::skipped: return RowState::local;
    case UploadStatus::Case::success:
        // A link whose expiry equals now already counts as expired; a success without an expiry
        // time never expires.
        if (record.upload.linkExpiresAt && *record.upload.linkExpiresAt <= now)
            return RowState::expired;
        return RowState::uploaded;
    }
    // Reached only for a status kind the switch does not list.
    return RowState::saved;
}

QString stateText(RowState state)
{
    switch (state) {
    case RowState::saved: return QStringLiteral("Saved");
    case RowState::uploading: return QStringLiteral("Uploading\u2026");
    case RowState::uploaded: return QStringLiteral("Uploaded");
    case RowState::expired: return QStringLiteral("Link expired");
    case RowState::failed: return QStringLiteral("Upload failed");
    case RowState::local: return QStringLiteral("Saved locally");
    }
    return {};
}

QString destinationName(std::optional<UploadProviderType> provider)
{
    if (!provider)
        return {};
    switch (*provider) {
    case UploadProviderType::customEndpoint: return QStringLiteral("App Cloud");
    case UploadProviderType::sftp: return QStringLiteral("SFTP");
    case UploadProviderType::s3: return QStringLiteral("S3");
    case UploadProviderType::local: return QStringLiteral("Local");
    case UploadProviderType::customHTTP: return QStringLiteral("HTTP");
    }
    return {};
}

std::optional<QString> linkOf(const HistoryRecord &record)
{
    const auto &result = record.item.uploadStatus.result();
    // A result from the local provider counts as no link even on success, so locationText falls
    // back to the path.
    if (record.item.uploadStatus.kind() != UploadStatus::Case::success || !result
        || result->provider == UploadProviderType::local)
        return std::nullopt;
    return clipboardText(*result);
}

QString locationText(const HistoryRecord &record)
{
    if (const auto link = linkOf(record))
        return *link;
    return record.item.localFileURL.toLocalFile();
}

QString fileName(const HistoryRecord &record)
{
    return QFileInfo(record.item.localFileURL.toLocalFile()).fileName();
}

QString timeText(const QDateTime &time, const QDateTime &now)
{
    const QLocale locale;
    const QDateTime local = time.toLocalTime();
    // Days are counted as calendar dates in local time, not as 24-hour spans: 23:50 yesterday seen
    // at 00:10 today gives 1, shown as "Yesterday".
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    const QString clock = locale.toString(local.time(), QLocale::ShortFormat);
    if (days == 0)
        return QStringLiteral("Today ") + clock;
    if (days == 1)
        return QStringLiteral("Yesterday ") + clock;
    // Times two or more days old, and times in the future (negative days), fall through to the
    // full date.
    return locale.toString(local, QLocale::ShortFormat);
}

QString menuTitle(const HistoryRecord &record, const QDateTime &now)
{
    QString title = timeText(record.item.createdAt, now) + QStringLiteral(" \u00b7 ")
                    + destinationName(record.item.uploadProvider);
    const RowState state = rowState(record, now);
    // Uploaded and local are the normal outcomes and stay out of the title; any other state is
    // appended, as in "Today 10:42 · S3 · Link expired".
    if (state != RowState::uploaded && state != RowState::local)
        title += QStringLiteral(" \u00b7 ") + stateText(state);
    return title;
}

} // namespace glimra::history
