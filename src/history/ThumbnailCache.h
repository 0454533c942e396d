#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace glimra {

// Thumbnails of captures on disk, made once at the size shown and read back after: a window of
// thousands of captures decodes only what it shows, and each picture once. A thumbnail is kept
// as "<key>-<width>x<height>.png" in the folder and made again when the capture is newer.
// Safe to use from several threads at once.
class ThumbnailCache
{
public:
    // $XDG_CACHE_HOME/Glimra/thumbnails
    static QString defaultFolder();

    explicit ThumbnailCache(QString folder = defaultFolder());

    // The capture scaled to fit within the size, never enlarged; a null image when the capture
    // cannot be read (missing, not an image).
    QImage thumbnail(const QString &key, const QString &capturePath, QSize size) const;
    // Forgets every size kept under the key.
    void remove(const QString &key) const;

    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
};

} // namespace glimra
