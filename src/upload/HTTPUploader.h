#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "core/CaptureHistory.h"

class QNetworkAccessManager;
class QObject;

namespace glimra {

// What the endpoint answered to an upload: the share link and what it tells besides. A deletion
// link is kept only when it is http(s) on the endpoint's own server: a reply cannot send a later
// Delete anywhere else.
struct HTTPUploadReceipt
{
    QString link;
    UploadDetails details;
};

// Sends one saved capture to the hosted endpoint as a multipart form and returns the share link.
// Use on the thread that owns the network manager (the main thread).
class HTTPUploader
{
public:
    explicit HTTPUploader(QNetworkAccessManager &network);
    ~HTTPUploader();

    // Opens the connection an upload to the endpoint will take (TCP, and TLS for https) and keeps
    // it for that upload, so that the upload does not wait a round trip for it. Nothing is sent
    // on it; a failure is the upload's to find and report.
    void connectAhead(const QUrl &endpoint);

    // Throws uploadFailed or networkFailed; sends exactly one request and never retries.
    QCoro::Task<QString> uploadFile(QUrl fileURL, QUrl endpoint, std::optional<QString> apiKey);
    // The same upload, with everything the endpoint answered.
    QCoro::Task<HTTPUploadReceipt> upload(QUrl fileURL, QUrl endpoint, std::optional<QString> apiKey);
    // DELETE on an upload's deletion link (which is its own credential: no key goes with it).
    // True when the server removed it, false when it had it no more (404). Throws uploadFailed
    // for any other answer, networkFailed when there is none.
    QCoro::Task<bool> removeUpload(QUrl deletionLink);

    // The endpoint itself when its path already ends in an "upload" component, else with
    // "upload" appended.
    static QUrl uploadAddress(const QUrl &endpoint);

private:
    QNetworkAccessManager &m_network;
    // Ends the network manager's replies of connections opened ahead, once they are open.
    std::unique_ptr<QObject> m_aheadReplies;
};

} // namespace glimra
