#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

#include "core/CaptureHistory.h"

namespace glimra {

class ThumbnailCache;

// Delete from the history: the upload off its destination first, then the file, its thumbnails
// and the row. Whatever cannot be done leaves the row (and the file), marked with why, so that
// nothing is half gone without the user knowing. Main thread.
class CaptureDeletion
{
public:
    CaptureDeletion(CaptureHistoryStore &store, UploadRemovers removers, std::shared_ptr<ThumbnailCache> thumbnails);

    // What Delete will do, for the question asked before.
    QString consequences(const HistoryRecord &record) const;
    // None once the capture is gone; else why it stays (also recorded on the row).
    QCoro::Task<std::optional<QString>> remove(HistoryRecord record);

private:
    // The remover for the row's upload; none when nothing was uploaded.
    UploadRemover *removerFor(const HistoryRecord &record) const;
    bool uploaded(const HistoryRecord &record) const;

    CaptureHistoryStore &m_store;
    UploadRemovers m_removers;
    std::shared_ptr<ThumbnailCache> m_thumbnails;
};

} // namespace glimra
