#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class QMimeData;

namespace glimra {

// The capture's bytes, unchanged. Throws clipboardFailed "Unable to read capture image: ...".
QByteArray readCaptureImage(const QUrl &imageFileURL);

// One clipboard item: the PNG and the text (UTF-8) together.
QMimeData *captureMimeData(const QByteArray &png, const QString &text);

} // namespace glimra
