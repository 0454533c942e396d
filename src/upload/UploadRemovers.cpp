/*
 * Removes an upload recorded in the history, with one remover for each kind of destination. Each
 * remover's cannotRemove gives the reason in words when the record or the current settings rule
 * removal out, and remove checks that first, then asks its uploader to delete. The SFTP and S3
 * removers read their credentials through a callback on each call, so they follow the settings as
 * they are at that moment.
 */
#include "upload/UploadRemovers.h"

#include "upload/HTTPUploader.h"
#include "upload/S3Uploader.h"
#include "upload/SFTPUploader.h"

namespace glimra {

namespace {

// "host:port" of an SFTP location "sftp://host:port/path".
QString serverOf(const QString &location)
{
    const QLatin1String scheme("sftp://");
    const qsizetype pathStart = location.indexOf(u'/', scheme.size());
    if (!location.startsWith(scheme) || pathStart <= scheme.size())
        return {};
    return location.mid(scheme.size(), pathStart - scheme.size());
}

} // namespace

HTTPUploadRemover::HTTPUploadRemover(std::shared_ptr<HTTPUploader> uploader) : m_uploader(std::move(uploader)) {}

std::optional<QString> HTTPUploadRemover::cannotRemove(const HistoryRecord &record) const
{
    if (!record.upload.deletionLink)
        return QStringLiteral("The upload server gave no way to delete this upload: its link keeps working until it "
                              "expires.");
    return std::nullopt;
}

QCoro::Task<> HTTPUploadRemover::remove(HistoryRecord record)
{
    if (const auto reason = cannotRemove(record))
        throw AppError::uploadFailed(*reason);
    // Gone already (expired, or deleted before) counts as done.
    QCoro::Task<bool> removal = m_uploader->removeUpload(*record.upload.deletionLink);
    // The uploader's bool, whether anything was there to delete, is dropped.
    co_await std::move(removal);
}

SFTPUploadRemover::SFTPUploadRemover(std::shared_ptr<SFTPUploader> uploader, std::function<Credentials()> credentials)
    : m_uploader(std::move(uploader)), m_credentials(std::move(credentials))
{
}

std::optional<QString> SFTPUploadRemover::cannotRemove(const HistoryRecord &record) const
{
    const QString location = record.item.remoteLocation.value_or(QString());
    const QString server = serverOf(location);
    if (server.isEmpty())
        return QStringLiteral("The upload's location is not an SFTP location.");
    const Credentials credentials = m_credentials();
    // Compared in the same "host:port" form that uploadFile writes into the location.
    if (!credentials.target
        || server != credentials.target->host + u':' + QString::number(credentials.target->port))
        return QStringLiteral("It went to %1, which is no longer the SFTP server in the settings.").arg(server);
    if (!credentials.password || credentials.password->isEmpty())
        return QStringLiteral("The SFTP password is missing from the settings.");
    return std::nullopt;
}

QCoro::Task<> SFTPUploadRemover::remove(HistoryRecord record)
{
    if (const auto reason = cannotRemove(record))
        throw AppError::invalidConfiguration(*reason);
    // The callback is read again; the dereferences below rely on cannotRemove having just found a
    // target and a password.
    const Credentials credentials = m_credentials();
    const QString remotePath = clipboardText({*record.item.remoteLocation, UploadProviderType::sftp});
    QCoro::Task<bool> removal = m_uploader->removeFile(remotePath, *credentials.target, *credentials.password);
    co_await std::move(removal);
}

S3UploadRemover::S3UploadRemover(std::shared_ptr<S3Uploader> uploader, std::function<Credentials()> credentials)
    : m_uploader(std::move(uploader)), m_credentials(std::move(credentials))
{
}

std::optional<QString> S3UploadRemover::cannotRemove(const HistoryRecord &record) const
{
    // Uploads of versions that did not record the object's address.
    if (!record.upload.deletionLink || !record.upload.deletionLink->isValid())
        return QStringLiteral("Where the object is kept in the bucket was not recorded.");
    const Credentials credentials = m_credentials();
    // keyOf gives none for an object under another endpoint or bucket, so a changed bucket setting
    // also lands here.
    if (!credentials.bucket || !S3Uploader::keyOf(*credentials.bucket, *record.upload.deletionLink)) {
        const QUrl &object = *record.upload.deletionLink;
        // port() is negative when the recorded URL names no port, so the host is shown alone.
        const QString store = object.port() < 0 ? object.host() : object.host() + u':' + QString::number(object.port());
        return QStringLiteral("It went to a bucket on %1, which is no longer the S3 bucket in the settings.").arg(store);
    }
    if (!credentials.secretKey || credentials.secretKey->isEmpty())
        return QStringLiteral("The S3 secret key is missing from the settings.");
    return std::nullopt;
}

QCoro::Task<> S3UploadRemover::remove(HistoryRecord record)
{
    if (const auto reason = cannotRemove(record))
        throw AppError::invalidConfiguration(*reason);
    const Credentials credentials = m_credentials();
    // The recorded deletion link is the object's address that deleteObject expects.
    QCoro::Task<> removal = m_uploader->deleteObject(*record.upload.deletionLink, *credentials.bucket, *credentials.secretKey);
    co_await std::move(removal);
}

} // namespace glimra
