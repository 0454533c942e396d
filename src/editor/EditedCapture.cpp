#include "editor/EditedCapture.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

#include <string>
#include <vector>

#include "PngWriter.h"
#include "core/AppError.h"
#include "platform/NewFile.h"

namespace glimra {

namespace {

// Names tried before giving up: a folder with this many edited copies of one capture is odd.
constexpr int kMaxAttempts = 1000;

QByteArray encoded(const QImage &picture)
{
    if (!picture.hasAlphaChannel()) {
        // The fast writer the captures are saved with: their pixels are opaque.
        const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
        screencapture::PixelSource source;
        source.data = pixels.constBits();
        source.stride = int(pixels.bytesPerLine());
        source.width = pixels.width();
        source.height = pixels.height();
        std::vector<uint8_t> png;
        std::string error;
        if (!screencapture::encodePng(source, png, error))
            throw AppError::saveFailed(QString::fromStdString(error));
        return QByteArray(reinterpret_cast<const char *>(png.data()), qsizetype(png.size()));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
        throw AppError::saveFailed(QStringLiteral("the picture could not be encoded as PNG"));
    return bytes;
}

} // namespace

QString editedCopyPath(const QString &originalPath, int attempt)
{
    const QFileInfo original(originalPath);
    const QString suffix = attempt <= 1 ? QStringLiteral(" (edited)") : QStringLiteral(" (edited %1)").arg(attempt);
    return original.absoluteDir().filePath(original.completeBaseName() + suffix + QStringLiteral(".png"));
}

QString writeEditedCopy(const QImage &picture, const QString &originalPath)
{
    if (picture.isNull())
        throw AppError::saveFailed(QStringLiteral("there is no picture to write"));
    const QByteArray bytes = encoded(picture);
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const QString path = editedCopyPath(originalPath, attempt);
        if (pathIsTaken(path))
            continue;
        const QString failure = writeNewFile(path, bytes);
        if (failure.isEmpty())
            return path;
        // Taken between the look and the write: the next name.
        if (pathIsTaken(path))
            continue;
        throw AppError::saveFailed(path + QStringLiteral(": ") + failure);
    }
    throw AppError::saveFailed(QStringLiteral("no free name for an edited copy of ") + originalPath);
}

void writeOverOriginal(const QImage &picture, const QString &originalPath)
{
    if (picture.isNull())
        throw AppError::saveFailed(QStringLiteral("there is no picture to write"));
    const QByteArray bytes = encoded(picture);
    // Never the direct write QSaveFile falls back to where it cannot make a file beside the
    // original: a failure half way would leave a damaged capture.
    QSaveFile file(originalPath);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError::saveFailed(originalPath + QStringLiteral(": ") + file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError::saveFailed(originalPath + QStringLiteral(": ") + reason);
    }
    if (!file.commit())
        throw AppError::saveFailed(originalPath + QStringLiteral(": ") + file.errorString());
}

QImage loadCaptureForEditing(const QString &path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        throw AppError::saveFailed(path + QStringLiteral(": no such file"));
    QImageReader reader(path);
    // A picture's own claims about its size decide nothing before its pixels are read.
    reader.setAllocationLimit(1024);
    QImage image = reader.read();
    if (image.isNull())
        throw AppError::saveFailed(path + QStringLiteral(": not a picture Glimra can open (") + reader.errorString()
                                   + u')');
    return image;
}

} // namespace glimra
