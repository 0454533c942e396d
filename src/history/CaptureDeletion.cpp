/*
 * Removes a history capture in a fixed order: the remote upload through a per-provider remover,
 * then the local file, then the thumbnail, and finally the store row. A failure at the upload or
 * file step stops there, records the reason on the row and returns it. A failure at the row step
 * returns a reason without recording it. consequences() builds the confirmation text from the same
 * uploaded/remover/cannotRemove checks that remove() uses, so the question and the action agree.
 */
#include "history/CaptureDeletion.h"

#include <QFile>
#include <QFileInfo>

#include "core/Logging.h"
#include "history/HistoryPresentation.h"
#include "history/ThumbnailCache.h"

namespace glimra {

CaptureDeletion::CaptureDeletion(CaptureHistoryStore &store, UploadRemovers removers,
                                 std::shared_ptr<ThumbnailCache> thumbnails)
    : m_store(store), m_removers(std::move(removers)), m_thumbnails(std::move(thumbnails))
{
}

bool CaptureDeletion::uploaded(const HistoryRecord &record) const
{
    // A record counts as uploaded only with a success status and a provider other than local; a
    // record with no provider counts as not uploaded.
    return record.item.uploadStatus.kind() == UploadStatus::Case::success && record.item.uploadProvider
           && *record.item.uploadProvider != UploadProviderType::local;
}

UploadRemover *CaptureDeletion::removerFor(const HistoryRecord &record) const
{
    if (!uploaded(record))
        return nullptr;
    const auto found = m_removers.find(*record.item.uploadProvider);
    // A provider with no registered remover gives null, which both consequences() and remove()
    // treat as leaving the upload where it is.
    return found == m_removers.end() ? nullptr : found->second.get();
}

QString CaptureDeletion::consequences(const HistoryRecord &record) const
{
    const QString file = QStringLiteral("%1 is removed from this computer.").arg(history::fileName(record));
    if (!uploaded(record))
        return file;
    const QString destination = history::destinationName(record.item.uploadProvider);
    UploadRemover *remover = removerFor(record);
    if (!remover)
        return file + QStringLiteral(" The upload to %1 stays there.").arg(destination);
    if (const auto reason = remover->cannotRemove(record))
        return file + QStringLiteral(" The upload to %1 stays there: %2").arg(destination, *reason);
    return file + QStringLiteral(" The upload to %1 is deleted too, and its link stops working.").arg(destination);
}

QCoro::Task<std::optional<QString>> CaptureDeletion::remove(HistoryRecord record)
{
    const QUuid id = record.item.id;
    const QString path = record.item.localFileURL.toLocalFile();
    UploadRemover *remover = removerFor(record);
    // When the remover says it cannot remove this record, the upload is skipped silently and the
    // file is still deleted, matching the "stays there" text of consequences().
    if (remover && !remover->cannotRemove(record)) {
        std::optional<QString> refused;
        try {
            co_await remover->remove(record);
        } catch (const AppError &error) {
            // The error's detail is preferred; the user message is used only when the detail is
            // empty.
            refused = error.detail().isEmpty() ? error.userMessage() : error.detail();
        } catch (const std::exception &error) {
            refused = QString::fromUtf8(error.what());
        }
        // The local file is kept when the remote delete failed, so the row still points at an
        // existing capture that can be deleted again.
        if (refused) {
            const QString why = QStringLiteral("%1 refused: %2").arg(history::destinationName(record.item.uploadProvider),
                                                                     *refused);
            qCCritical(lcHistory, "Delete failed path=%s reason=%s", qUtf8Printable(path), qUtf8Printable(why));
            m_store.setRemovalError(id, why);
            co_return why;
        }
    }
    QFile file(path);
    // A file that is already gone counts as removed, so a row whose file is missing can still be
    // deleted.
    if (QFileInfo::exists(path) && !file.remove()) {
        const QString why = QStringLiteral("The file could not be removed: %1").arg(file.errorString());
        qCCritical(lcHistory, "Delete failed path=%s reason=%s", qUtf8Printable(path), qUtf8Printable(why));
        m_store.setRemovalError(id, why);
        co_return why;
    }
    m_thumbnails->remove(record.thumbnailKey);
    try {
        co_await m_store.remove(id);
    } catch (const AppError &error) {
        // By now the file and thumbnail are gone; only the returned message tells of the leftover
        // row, since nothing is recorded on it.
        co_return QStringLiteral("The file is gone, but the history keeps its row: %1").arg(error.detail());
    }
    qCInfo(lcHistory, "Capture deleted path=%s", qUtf8Printable(path));
    co_return std::nullopt;
}

} // namespace glimra
