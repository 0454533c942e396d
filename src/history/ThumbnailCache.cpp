/*
 * Gives thumbnails of capture files, scaled to fit a size. A PNG kept in the folder is reused when
 * it is at least as new as the capture; otherwise the capture is decoded and the result stored for
 * next time. Keys that fail the character check still get a thumbnail, but it is never stored or
 * removed.
 */
#include "history/ThumbnailCache.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>

namespace glimra {

namespace {

// Keys are made by the program (a UUID); anything else cannot name a file outside the folder.
bool isSafeKey(const QString &key)
{
    // Keys of 1 to 64 characters pass only if each is an ASCII letter or digit, '-' or '_'; a key
    // such as "../x" fails on its dots and slash.
    if (key.isEmpty() || key.size() > 64)
        return false;
    for (const QChar c : key) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            return false;
    }
    return true;
}

} // namespace

QString ThumbnailCache::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Glimra/thumbnails");
}

ThumbnailCache::ThumbnailCache(QString folder) : m_folder(std::move(folder)) {}

QImage ThumbnailCache::thumbnail(const QString &key, const QString &capturePath, QSize size) const
{
    const QFileInfo capture(capturePath);
    if (!capture.isFile() || size.isEmpty())
        return {};
    const bool cacheable = isSafeKey(key);
    // Key "ab" at 200x120 gives "ab-200x120.png"; the path is built for every key but used only
    // when the key passes the check.
    const QString cached = QDir(m_folder).filePath(
        QStringLiteral("%1-%2x%3.png").arg(key).arg(size.width()).arg(size.height()));
    if (cacheable) {
        const QFileInfo kept(cached);
        // A kept file older than the capture, or one that will not load, falls through to a fresh
        // decode that overwrites it.
        if (kept.isFile() && kept.lastModified() >= capture.lastModified()) {
            QImage image(cached);
            if (!image.isNull())
                return image;
        }
    }

    QImageReader reader(capturePath);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return {};
    // Decoded at the size shown where the format allows it, and never enlarged.
    reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio).boundedTo(full));
    QImage image = reader.read();
    if (image.isNull() || !cacheable)
        return image;
    QDir().mkpath(m_folder);
    // QSaveFile replaces the target only on commit, so a reader never finds a half-written PNG; a
    // failed write is ignored and the image is still returned.
    QSaveFile file(cached);
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG"))
        file.commit();
    return image;
}

void ThumbnailCache::remove(const QString &key) const
{
    if (!isSafeKey(key))
        return;
    QDir folder(m_folder);
    // The pattern "<key>-*.png" matches the file of every size kept for the key.
    for (const QString &name : folder.entryList({key + QStringLiteral("-*.png")}, QDir::Files))
        folder.remove(name);
}

} // namespace glimra
