/*
 * Copy helpers for past captures put either plain text or a capture file's raw bytes under
 * image/png onto the system clipboard, each time as a fresh QMimeData handed to the clipboard.
 */
#include "history/HistoryClipboard.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include "history/HistoryPresentation.h"

namespace glimra::history {

void copyText(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data);
}

void copyImage(const QUrl &captureFile)
{
    QFile file(captureFile.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        throw AppError::clipboardFailed(QStringLiteral("Unable to read capture image: ") + file.errorString());
    auto *data = new QMimeData;
    // The file's bytes go onto the clipboard as read, without being decoded or checked as PNG.
    data->setData(QStringLiteral("image/png"), file.readAll());
    QGuiApplication::clipboard()->setMimeData(data);
}

void copyLinkOrImage(const HistoryRecord &record)
{
    const auto link = linkOf(record);
    // An expired link is not copied; the local image is copied instead, as it is for local-only,
    // failed or pending uploads.
    if (link && rowState(record, QDateTime::currentDateTime()) == RowState::uploaded)
        copyText(*link);
    else
        copyImage(record.item.localFileURL);
}

} // namespace glimra::history
