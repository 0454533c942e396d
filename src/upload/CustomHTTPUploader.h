#pragma once

#include <QCoroTask>
#include <QUrl>

#include "core/CustomUploaderConfiguration.h"
#include "upload/HTTPUploader.h"

class QNetworkAccessManager;

namespace glimra {

// Sends one saved capture to any HTTP upload service the way its configuration says (its keys
// already filled in), and reads the link from the answer. The same care as the hosted endpoint:
// a redirect is not followed (it would carry the keys elsewhere), the answer is read up to 1 MiB,
// certificate errors fail the upload, and a deletion link counts only on the service's own server.
// Main thread.
class CustomHTTPUploader
{
public:
    explicit CustomHTTPUploader(QNetworkAccessManager &network);

    // Throws uploadFailed (with the service's status and what it said, or why no link was found
    // in its answer), invalidConfiguration for a request that cannot be made, networkFailed.
    QCoro::Task<HTTPUploadReceipt> upload(QUrl fileURL, CustomUploaderConfiguration configuration);
    // Uploads a small probe image as a capture goes, and returns the link read from the answer.
    // Throws as upload does.
    QCoro::Task<QString> testConnection(CustomUploaderConfiguration configuration);

private:
    QNetworkAccessManager &m_network;
};

} // namespace glimra
