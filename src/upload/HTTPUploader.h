#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace glimra {

// Sends one saved capture to the hosted endpoint as a multipart form and returns the share link.
// Use on the thread that owns the network manager (the main thread).
class HTTPUploader
{
public:
    explicit HTTPUploader(QNetworkAccessManager &network);

    // Throws uploadFailed or networkFailed; sends exactly one request and never retries.
    QCoro::Task<QString> uploadFile(QUrl fileURL, QUrl endpoint, std::optional<QString> apiKey);

    // The endpoint itself when its path already ends in an "upload" component, else with
    // "upload" appended.
    static QUrl uploadAddress(const QUrl &endpoint);

private:
    QNetworkAccessManager &m_network;
};

} // namespace glimra
