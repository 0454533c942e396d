#include "feedback/MacOSClipboardService.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "feedback/ClipboardItem.h"

namespace glimra {

QCoro::Task<> MacOSClipboardService::copyCapture(QUrl imageFileURL, QString text)
{
    QMimeData *item = captureMimeData(readCaptureImage(imageFileURL), text);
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
