#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <ctime>

#include "core/S3Configuration.h"

class QNetworkAccessManager;

namespace glimra {

// Puts a saved capture into an S3-compatible bucket with one signed PUT (SigV4) and returns its
// link. Use on the thread that owns the network manager (the main thread).
class S3Uploader
{
public:
    explicit S3Uploader(QNetworkAccessManager &network);

    // The object's link: the public base URL with the object's key, or a pre-signed GET valid for
    // the bucket's link lifetime. Throws invalidConfiguration (what is wrong with the bucket's
    // description), uploadFailed (the store refused: in words, with its status, code and message)
    // or networkFailed (no answer, or a certificate refused).
    QCoro::Task<QString> uploadFile(QUrl fileURL, S3Configuration bucket, QString secretKey);
    // Puts, heads and deletes a small probe object. Throws as uploadFile.
    QCoro::Task<> testConnection(S3Configuration bucket, QString secretKey);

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
    };
    QCoro::Task<Answer> send(QByteArray method, S3Configuration bucket, QString secretKey, QString key,
                             QByteArray body, QByteArray contentType);

    QNetworkAccessManager &m_network;
};

} // namespace glimra
