#include "feedback/MacOSClipboardService.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

namespace glimra {

QCoro::Task<> MacOSClipboardService::copyCapture(QUrl imageFileURL, QString text)
{
    QFile file(imageFileURL.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        throw AppError::clipboardFailed(QStringLiteral("Unable to read capture image: ") + file.errorString());
    const QByteArray png = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError::clipboardFailed(QStringLiteral("Unable to read capture image: ") + file.errorString());

    auto *item = new QMimeData;
    item->setData(QStringLiteral("image/png"), png);
    item->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
    item->setText(text);

    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        delete item;
        throw AppError::clipboardFailed(QStringLiteral("NSPasteboard.writeObjects returned false"));
    }
    clipboard->setMimeData(item, QClipboard::Clipboard);
    if (clipboard->supportsSelection() && !clipboard->ownsClipboard())
        throw AppError::clipboardFailed(QStringLiteral("NSPasteboard.writeObjects returned false"));
    co_return;
}

} // namespace glimra
