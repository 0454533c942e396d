#pragma once

#include <QQuickAsyncImageProvider>
#include <QThreadPool>

#include <memory>

#include "history/ThumbnailCache.h"

namespace glimra {

// Serves "image://glimra-thumbnail/<key>/<path>" (the path in URL-safe base64) at the size the
// view asks for, made or read from the cache on a pool of its own: scrolling never waits for
// a picture to be decoded.
class HistoryThumbnailProvider : public QQuickAsyncImageProvider
{
public:
    static inline const QString name = QStringLiteral("glimra-thumbnail");

    explicit HistoryThumbnailProvider(std::shared_ptr<ThumbnailCache> cache);

    // The source of a capture's thumbnail.
    static QString source(const QString &key, const QString &capturePath);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    std::shared_ptr<ThumbnailCache> m_cache;
    QThreadPool m_pool;
};

} // namespace glimra
