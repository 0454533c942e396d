/*
 * Reads a capture file and builds the single clipboard item. Failures while opening or reading
 * both become clipboardFailed, carrying Qt's error string.
 */
#include "feedback/ClipboardItem.h"

#include <QFile>
#include <QMimeData>

#include "core/AppError.h"

namespace glimra {

QByteArray readCaptureImage(const QUrl &imageFileURL)
{
    QFile file(imageFileURL.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        throw AppError::clipboardFailed(QStringLiteral("Unable to read capture image: ") + file.errorString());
    const QByteArray png = file.readAll();
    // readAll returns whatever it got even after a read error, so the device's error state is
    // checked separately.
    if (file.error() != QFileDevice::NoError)
        throw AppError::clipboardFailed(QStringLiteral("Unable to read capture image: ") + file.errorString());
    return png;
}

QMimeData *captureMimeData(const QByteArray &png, const QString &text)
{
    // The caller owns this object until it hands it to QClipboard::setMimeData, which takes
    // ownership.
    auto *item = new QMimeData;
    item->setData(QStringLiteral("image/png"), png);
    item->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
    // setText adds the plain text/plain form next to the explicit UTF-8 one.
    item->setText(text);
    return item;
}

} // namespace glimra
