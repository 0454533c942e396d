#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/CaptureHistory.h"
#include "core/S3Configuration.h"
#include "core/SFTPTargetConfiguration.h"

namespace glimra {

class HTTPUploader;
class S3Uploader;
class SFTPUploader;

// An App Cloud upload goes through the deletion link its endpoint answered with.
class HTTPUploadRemover : public UploadRemover
{
public:
    explicit HTTPUploadRemover(std::shared_ptr<HTTPUploader> uploader);
    std::optional<QString> cannotRemove(const HistoryRecord &record) const override;
    QCoro::Task<> remove(HistoryRecord record) override;

private:
    std::shared_ptr<HTTPUploader> m_uploader;
};

// An SFTP upload is removed over SFTP with the server and password of the settings, which must
// still be the server the capture went to.
class SFTPUploadRemover : public UploadRemover
{
public:
    // The SFTP destination as it is set at the moment of the removal.
    struct Credentials
    {
        std::optional<SFTPTargetConfiguration> target;
        std::optional<QString> password;
    };

    SFTPUploadRemover(std::shared_ptr<SFTPUploader> uploader, std::function<Credentials()> credentials);
    std::optional<QString> cannotRemove(const HistoryRecord &record) const override;
    QCoro::Task<> remove(HistoryRecord record) override;

private:
    std::shared_ptr<SFTPUploader> m_uploader;
    std::function<Credentials()> m_credentials;
};

// An S3 upload is deleted with the bucket and secret key of the settings, which must still be the
// bucket the object went to.
class S3UploadRemover : public UploadRemover
{
public:
    // The S3 destination as it is set at the moment of the removal.
    struct Credentials
    {
        std::optional<S3Configuration> bucket;
        std::optional<QString> secretKey;
    };

    S3UploadRemover(std::shared_ptr<S3Uploader> uploader, std::function<Credentials()> credentials);
    std::optional<QString> cannotRemove(const HistoryRecord &record) const override;
    QCoro::Task<> remove(HistoryRecord record) override;

private:
    std::shared_ptr<S3Uploader> m_uploader;
    std::function<Credentials()> m_credentials;
};

} // namespace glimra
