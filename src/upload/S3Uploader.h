#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/CaptureHistory.h"
#include "core/S3Configuration.h"

class QNetworkAccessManager;

namespace glimra {

struct S3UploadReceipt
{
    QString link;
    // The object's address as its deletion link; when a pre-signed link expires.
    UploadDetails details;
};

// Puts a saved capture into an S3-compatible bucket with one signed PUT (SigV4), or a multipart
// upload when it is large, and returns its link. Use on the thread that owns the network manager
// (the main thread).
class S3Uploader
{
public:
    // Files larger than `threshold` go up in parts of `partSize` bytes (the last one smaller):
    // a capture is one PUT, a long recording does not hang on one request. Stores take parts of
    // 5 MiB at least.
    struct MultipartSizes
    {
        qint64 threshold = 16 * 1024 * 1024;
        qint64 partSize = 8 * 1024 * 1024;
    };

    explicit S3Uploader(QNetworkAccessManager &network);
    void setMultipartSizes(MultipartSizes sizes) { m_multipart = sizes; }

    // The object's link: the public base URL with the object's key, or a pre-signed GET valid for
    // the bucket's link lifetime. Throws invalidConfiguration (what is wrong with the bucket's
    // description), uploadFailed (the store refused: in words, with its status, code and message)
    // or networkFailed (no answer, or a certificate refused).
    QCoro::Task<S3UploadReceipt> upload(QUrl fileURL, S3Configuration bucket, QString secretKey);
    // The link of upload() alone.
    QCoro::Task<QString> uploadFile(QUrl fileURL, S3Configuration bucket, QString secretKey);
    // Puts, heads and deletes a small probe object. Throws as uploadFile.
    QCoro::Task<> testConnection(S3Configuration bucket, QString secretKey);
    // Deletes the object at `objectURL` (as objectURL made it), which must be in `bucket`.
    // Done also when the store has it no more. Throws as uploadFile.
    QCoro::Task<> deleteObject(QUrl objectURL, S3Configuration bucket, QString secretKey);

    // Where the store keeps an object, unsigned: what the history records to delete it later.
    static QUrl objectURL(const S3Configuration &bucket, const QString &key);
    // The key of an object of `bucket` at that address; none when it lies elsewhere (another
    // endpoint or bucket).
    static std::optional<QString> keyOf(const S3Configuration &bucket, const QUrl &objectURL);

    // The prefix, 32 hex digits of 128 random bits, "/", the file's name.
    static QString newObjectKey(const QString &prefix, const QString &fileName);
    // What a capture's object is shared as; `now` starts a pre-signed link's lifetime.
    static QString objectLink(const S3Configuration &bucket, const QString &secretKey, const QString &key,
                              std::time_t now);
    // A store's refusal in words, with its status, and its own code and message when it sent them.
    static QString describeRefusal(int status, const QByteArray &body);

private:
    struct Answer
    {
        int status = 0;
        QByteArray body;
        QByteArray etag;
        bool ok() const { return status >= 200 && status <= 299; }
    };
    struct Call
    {
        QByteArray method;
        QString key;
        // Decoded names and values.
        std::vector<std::pair<std::string, std::string>> query;
        QByteArray body;
        QByteArray contentType;
        // Hex SHA-256 of the body when already known.
        std::string payloadHash;
    };
    QCoro::Task<Answer> send(Call call, S3Configuration bucket, QString secretKey);
    QCoro::Task<> uploadInParts(QString path, qint64 size, S3Configuration bucket, QString secretKey, QString key);

    QNetworkAccessManager &m_network;
    MultipartSizes m_multipart;
};

} // namespace glimra
