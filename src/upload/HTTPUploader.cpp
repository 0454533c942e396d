/*
 * Sends a saved capture to an endpoint's upload address as a multipart/form-data POST, turns the
 * bounded reply into a share link with optional details, and sends DELETE for a deletion link.
 * Every request goes through the shared network manager, so all calls belong on the thread that
 * owns it. connectAhead opens the upload's connection early, and one helper object, made on its
 * first call, ends the manager's replies for those early connections. upload resolves the address
 * with uploadAddress, builds the body in the background, posts it, collects at most maxReplyBytes,
 * and releases the reply before judging it. It then maps the status and the decoded body to a
 * receipt or a thrown AppError; uploadFile keeps only the link.
 */
#include "upload/HTTPUploader.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <cstring>
#include <memory>

#include "core/AppError.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "platform/TcpLowDelay.h"
#include "upload/HttpReply.h"
#include "upload/UploadResponse.h"

namespace glimra {

HTTPUploader::HTTPUploader(QNetworkAccessManager &network) : m_network(network) {}

HTTPUploader::~HTTPUploader() = default;

// Uses the same address as upload will, through uploadAddress, so the host and port opened here
// match the upload's. An invalid or hostless address, or any scheme other than http and https,
// returns silently.
void HTTPUploader::connectAhead(const QUrl &endpoint)
{
    const QUrl address = uploadAddress(endpoint);
    if (!address.isValid() || address.host().isEmpty())
        return;
    const bool encrypted = address.scheme() == u"https";
    if (!encrypted && address.scheme() != u"http")
        return;
    // The listener is connected only once and later calls reuse it. Because its context object is
    // m_aheadReplies, the connection ends when the uploader is destroyed.
    if (!m_aheadReplies) {
        // The manager keeps the reply of every connection it opens ahead until it ends itself.
        m_aheadReplies = std::make_unique<QObject>();
        QObject::connect(&m_network, &QNetworkAccessManager::finished, m_aheadReplies.get(), [](QNetworkReply *reply) {
            const QUrl opened = reply->url();
            // Only the manager's connect-ahead replies are handled here. The replies of real
            // uploads and removals return untouched and stay owned by their http::Reply.
            if (!opened.scheme().startsWith(QLatin1String("preconnect-")))
                return;
            // Else the body waits for the server to acknowledge the request's head.
            if (reply->error() == QNetworkReply::NoError)
                sendWithoutDelayTo(quint16(opened.port(opened.scheme() == u"preconnect-https" ? 443 : 80)));
            reply->deleteLater();
        });
    }
    // The same TLS configuration as the upload's own request: Qt gives the upload this connection
    // only then, and checks the certificate as it would for the upload.
    if (encrypted)
        m_network.connectToHostEncrypted(address.host(), quint16(address.port(443)));
    else
        m_network.connectToHost(address.host(), quint16(address.port(80)));
}

// Leading and trailing slashes are ignored when comparing. For example, "/api/upload/" strips to
// "api/upload", which ends in "/upload", so the endpoint is returned as is. "/api" becomes
// "/api/upload", and an empty path becomes "/upload". Query and fragment are kept because the
// endpoint is copied.
QUrl HTTPUploader::uploadAddress(const QUrl &endpoint)
{
    QString path = endpoint.path();
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && path[start] == u'/')
        ++start;
    while (end > start && path[end - 1] == u'/')
        --end;
    const QString stripped = path.mid(start, end - start);
    if (stripped == QLatin1String("upload") || stripped.endsWith(QLatin1String("/upload")))
        return endpoint;

    QUrl address = endpoint;
    if (!path.endsWith(u'/'))
        path += u'/';
    address.setPath(path + QStringLiteral("upload"));
    return address;
}

namespace {

// Opens the body's only part: a form field named "file" carrying the file's own name and a generic
// binary type.
QByteArray partHeader(const QByteArray &boundary, const QString &fileName)
{
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8()
           + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
}

// Closes that part and the whole form; the trailing "--" after the boundary marks the end.
QByteArray partTrailer(const QByteArray &boundary)
{
    return "\r\n--" + boundary + "--\r\n";
}

} // namespace

// Discards everything in the receipt except the link; failures propagate as upload's exceptions.
QCoro::Task<QString> HTTPUploader::uploadFile(QUrl fileURL, QUrl endpoint, std::optional<QString> apiKey)
{
    QCoro::Task<HTTPUploadReceipt> sent = upload(std::move(fileURL), std::move(endpoint), std::move(apiKey));
    const HTTPUploadReceipt receipt = co_await std::move(sent);
    co_return receipt.link;
}

QCoro::Task<HTTPUploadReceipt> HTTPUploader::upload(QUrl fileURL, QUrl endpoint, std::optional<QString> apiKey)
{
    const QUrl address = uploadAddress(endpoint);
    // Used only in log lines, with the password removed.
    const QByteArray addressText = address.toString(QUrl::FullyEncoded | QUrl::RemovePassword).toUtf8();
    const QString path = fileURL.toLocalFile();
    qCInfo(lcHttpUpload, "HTTP upload start localFile=%s endpoint=%s", qUtf8Printable(path), addressText.constData());

    // A fresh random boundary for each upload, so the file's bytes are unlikely to contain it.
    const QByteArray boundary = "Boundary-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
    struct ReadResult
    {
        QByteArray body;
        QString error;
        bool ok = false;
    };
    // Captures copies of the path and the boundary, so the work depends on nothing in the
    // coroutine frame.
    auto readBody = [path, boundary] {
        ReadResult result;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = file.errorString();
            return result;
        }
        // The file is read straight into its place in the body: one copy of a large capture.
        const QByteArray header = partHeader(boundary, QFileInfo(path).fileName());
        const QByteArray trailer = partTrailer(boundary);
        const qint64 size = file.size();
        // The body is allocated once at its final size. For example, a 150-byte header, a
        // 2,000,000-byte file and a 50-byte trailer give one buffer of 2,000,200 bytes.
        result.body = QByteArray(header.size() + size + trailer.size(), Qt::Uninitialized);
        std::memcpy(result.body.data(), header.constData(), size_t(header.size()));
        const qint64 read = file.read(result.body.data() + header.size(), size);
        // The size is taken before reading, so a file that shrank or failed mid-read gives a short
        // count and ok stays false.
        result.ok = read == size && file.error() == QFileDevice::NoError;
        if (!result.ok) {
            result.error = file.errorString();
            return result;
        }
        // The trailer is written only after a full read, so no uninitialized byte of the buffer is
        // ever sent.
        std::memcpy(result.body.data() + header.size() + size, trailer.constData(), size_t(trailer.size()));
        return result;
    };
    const ReadResult read = co_await runInBackground(std::move(readBody));
    if (!read.ok) {
        qCCritical(lcHttpUpload, "HTTP upload failed reason=read_file path=%s error=%s", qUtf8Printable(path),
                   qUtf8Printable(read.error));
        // The user sees a generic message; the file's own error text goes only to the log.
        throw AppError::uploadFailed(QStringLiteral("Unable to read file for upload"));
    }
    const QByteArray &body = read.body;

    QNetworkRequest request = http::request(address);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    // A key that is empty or only whitespace sends no Authorization header at all.
    if (apiKey) {
        const QString key = apiKey->trimmed();
        if (!key.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    }

    // The reply is owned at once, so any exit, thrown errors included, disconnects, aborts and
    // deletes it through ReplyDeleter.
    http::Reply reply(m_network.post(request, body));
    QNetworkReply *pending = reply.get();
    // Connected before the wait, so data arriving during the transfer is collected. The take after
    // the wait picks up what is left once the reply has finished.
    auto received = http::receiveBounded(pending);
    co_await pending;
    received->take(pending);

    // Both the status and the transport failure are read now, because the reply is gone after
    // release.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<QString> networkError = http::transportFailure(*reply, *received);
    // The reply is gone before the caller goes on: Qt's network thread may still be delivering
    // a reply that was cut short, and a caller may end its network manager as soon as we return.
    co_await http::release(std::move(reply));
    if (networkError) {
        const QString description = http::withoutPassword(*networkError, address);
        qCCritical(lcHttpUpload, "HTTP upload failed reason=network endpoint=%s error=%s", addressText.constData(),
                   qUtf8Printable(description));
        throw AppError::networkFailed(description);
    }
    // A reply with no transport failure and no HTTP status is not an HTTP answer to read.
    if (!statusAttribute.isValid()) {
        qCCritical(lcHttpUpload, "HTTP upload failed reason=invalid_response_type endpoint=%s",
                   addressText.constData());
        throw AppError::uploadFailed(QStringLiteral("Invalid upload response"));
    }

    const int status = statusAttribute.toInt();
    const QByteArray &responseBody = received->bytes;
    // Any status outside 2xx throws with the quoted body, so a 413 with body "too big" becomes
    // "HTTP 413: too big". The 429 log line leaves the body out.
    if (status < 200 || status > 299) {
        const QString bodyText = http::quotedBody(*received);
        const QByteArray bodyUtf8 = bodyText.toUtf8();
        switch (status) {
        case 401:
            qCCritical(lcHttpUpload, "HTTP upload failed reason=unauthorized status=401 endpoint=%s body=%s",
                       addressText.constData(), bodyUtf8.constData());
            break;
        case 403:
            qCCritical(lcHttpUpload, "HTTP upload failed reason=forbidden status=403 endpoint=%s body=%s",
                       addressText.constData(), bodyUtf8.constData());
            break;
        case 429:
            qCCritical(lcHttpUpload, "HTTP upload failed reason=rate_limited status=429 endpoint=%s",
                       addressText.constData());
            break;
        default:
            qCCritical(lcHttpUpload, "HTTP upload failed reason=http_error status=%ld endpoint=%s body=%s",
                       static_cast<long>(status), addressText.constData(), bodyUtf8.constData());
        }
        throw AppError::uploadFailed(QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(": ") + bodyText);
    }

    // A body cut at the size limit is never decoded; it counts as an undecodable response with
    // that reason.
    const DecodedUploadResponse decoded =
        received->cut ? notAnUploadResponse(QStringLiteral("The response is larger than 1 MiB"))
                      : decodeUploadResponse(responseBody);
    if (!decoded.url) {
        qCCritical(lcHttpUpload, "HTTP upload failed reason=decode_response endpoint=%s error=%s",
                   addressText.constData(), qUtf8Printable(decoded.error));
        throw AppError::uploadFailed(QStringLiteral("Invalid response payload"));
    }
    if (decoded.url->isEmpty()) {
        qCCritical(lcHttpUpload, "HTTP upload failed reason=empty_url endpoint=%s", addressText.constData());
        throw AppError::uploadFailed(QStringLiteral("Upload response URL is empty"));
    }
    qCInfo(lcHttpUpload, "HTTP upload succeeded endpoint=%s", addressText.constData());
    // The details carry the decoded expiry. The deletion link is filled in only after the check
    // below.
    HTTPUploadReceipt receipt{*decoded.url, {std::nullopt, decoded.expiresAt}};
    if (decoded.deletionLink) {
        const QUrl &deletion = *decoded.deletionLink;
        const bool web = deletion.scheme() == u"https" || deletion.scheme() == u"http";
        if (web && deletion.scheme() == address.scheme() && deletion.host() == address.host()
            && deletion.port(-1) == address.port(-1))
            receipt.details.deletionLink = deletion;
        else
            qCCritical(lcHttpUpload, "HTTP upload deletion link ignored reason=other_server endpoint=%s",
                       addressText.constData());
    }
    co_return receipt;
}

QCoro::Task<bool> HTTPUploader::removeUpload(QUrl deletionLink)
{
    // The link is a credential: the log names its server only.
    const QByteArray server = deletionLink.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                                    | QUrl::RemoveUserInfo)
                                  .toString(QUrl::FullyEncoded)
                                  .toUtf8();
    // The request is built from the full link; only the log text above is reduced to scheme, host
    // and port.
    const QNetworkRequest request = http::request(deletionLink);
    http::Reply reply(m_network.sendCustomRequest(request, "DELETE"));
    QNetworkReply *pending = reply.get();
    auto received = http::receiveBounded(pending);
    co_await pending;
    received->take(pending);
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<QString> networkError;
    // Only a missing status counts as a network failure here; any reply with an HTTP status is
    // judged by that status alone.
    if (!statusAttribute.isValid())
        networkError = reply->errorString();
    co_await http::release(std::move(reply));
    if (networkError) {
        const QString description = http::withoutPassword(*networkError, deletionLink);
        qCCritical(lcHttpUpload, "HTTP upload removal failed reason=network server=%s error=%s", server.constData(),
                   qUtf8Printable(description));
        throw AppError::networkFailed(description);
    }
    const int status = statusAttribute.toInt();
    // 404 is an answer, not an error: the server no longer has the upload.
    if (status == 404) {
        qCInfo(lcHttpUpload, "HTTP upload removal found nothing server=%s", server.constData());
        co_return false;
    }
    if (status < 200 || status > 299) {
        const QString bodyText = http::quotedBody(*received);
        qCCritical(lcHttpUpload, "HTTP upload removal failed reason=http_error status=%ld server=%s body=%s",
                   static_cast<long>(status), server.constData(), qUtf8Printable(bodyText));
        throw AppError::uploadFailed(QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(": ") + bodyText);
    }
    qCInfo(lcHttpUpload, "HTTP upload removed server=%s", server.constData());
    co_return true;
}

} // namespace glimra
