/*
 * Turns a thumbnail source into an asynchronous image. The id is split at its first slash into the
 * cache key and the base64 path, and the cache's thumbnail call runs on the provider's own pool.
 * The response then stores the image and signals the view, which reads it back through
 * textureFactory.
 */
#include "history/HistoryThumbnailProvider.h"

#include <QQuickTextureFactory>
#include <QRunnable>

namespace glimra {

namespace {

// Used when the view asks for no size or an empty one, e.g. an invalid -1x-1 or a 0x120 request.
constexpr QSize kDefaultSize(192, 120);

class ThumbnailResponse : public QQuickImageResponse
{
public:
    QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(m_image); }

    // Runs on a pool thread: finished is emitted from there, after the image is stored, so
    // textureFactory never sees an empty image for a delivered response.
    void deliver(QImage image)
    {
        m_image = std::move(image);
        emit finished();
    }

private:
    QImage m_image;
};

} // namespace

HistoryThumbnailProvider::HistoryThumbnailProvider(std::shared_ptr<ThumbnailCache> cache) : m_cache(std::move(cache))
{
    // Two decoders at most: the rest of the program keeps a core.
    m_pool.setMaxThreadCount(2);
}

QString HistoryThumbnailProvider::source(const QString &key, const QString &capturePath)
{
    // The path is encoded so its slashes cannot be mistaken for the separator. The key must hold
    // no slash, since requestImageResponse splits at the first one.
    return QStringLiteral("image://") + name + u'/' + key + u'/'
           + QString::fromLatin1(capturePath.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QQuickImageResponse *HistoryThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto *response = new ThumbnailResponse;
    const qsizetype slash = id.indexOf(u'/');
    const QString key = id.left(slash);
    const QString path = QString::fromUtf8(QByteArray::fromBase64(id.mid(slash + 1).toLatin1(), QByteArray::Base64UrlEncoding));
    const QSize size = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : kDefaultSize;
    // A copy goes into the job, so the cache stays alive for a decode that is still running when
    // the provider goes away.
    std::shared_ptr<ThumbnailCache> cache = m_cache;
    // The view deletes a response only after it finished.
    m_pool.start([response, cache, key, path, size] { response->deliver(cache->thumbnail(key, path, size)); });
    return response;
}

} // namespace glimra
