#include "upload/HTTPUploader.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUuid>

#include <cstring>
#include <memory>

#include "app/AppError.h"
#include "app/Async.h"
#include "app/Logging.h"

namespace glimra {

namespace {

constexpr int kTimeoutMs = 60 * 1000;

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The "url" member, or the reason the body is not an upload response.
struct DecodedResponse
{
    std::optional<QString> url;
    QString error;
};

DecodedResponse decodeResponse(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("The response is not valid JSON: ") + parseError.errorString()};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("The response is not a JSON object")};
    const QJsonValue url = document.object().value(QLatin1String("url"));
    if (url.isUndefined())
        return {std::nullopt, QStringLiteral("The response has no \"url\" member")};
    if (!url.isString())
        return {std::nullopt, QStringLiteral("The response's \"url\" member is not a string")};
    return {url.toString(), {}};
}

} // namespace

HTTPUploader::HTTPUploader(QNetworkAccessManager &network) : m_network(network) {}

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

QByteArray partHeader(const QByteArray &boundary, const QString &fileName)
{
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8()
           + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
}

QByteArray partTrailer(const QByteArray &boundary)
{
    return "\r\n--" + boundary + "--\r\n";
}

} // namespace

QCoro::Task<QString> HTTPUploader::uploadFile(QUrl fileURL, QUrl endpoint, std::optional<QString> apiKey)
{
    const QUrl address = uploadAddress(endpoint);
    const QByteArray addressText = address.toString(QUrl::FullyEncoded).toUtf8();
    const QString path = fileURL.toLocalFile();
    qCInfo(lcHttpUpload, "HTTP upload start localFile=%s endpoint=%s", qUtf8Printable(path), addressText.constData());

    const QByteArray boundary = "Boundary-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
    struct ReadResult
    {
        QByteArray body;
        QString error;
        bool ok = false;
    };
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
        result.body = QByteArray(header.size() + size + trailer.size(), Qt::Uninitialized);
        std::memcpy(result.body.data(), header.constData(), size_t(header.size()));
        const qint64 read = file.read(result.body.data() + header.size(), size);
        result.ok = read == size && file.error() == QFileDevice::NoError;
        if (!result.ok) {
            result.error = file.errorString();
            return result;
        }
        std::memcpy(result.body.data() + header.size() + size, trailer.constData(), size_t(trailer.size()));
        return result;
    };
    const ReadResult read = co_await runInBackground(std::move(readBody));
    if (!read.ok) {
        qCCritical(lcHttpUpload, "HTTP upload failed reason=read_file path=%s error=%s", qUtf8Printable(path),
                   qUtf8Printable(read.error));
        throw AppError::uploadFailed(QStringLiteral("Unable to read file for upload"));
    }
    const QByteArray &body = read.body;

    QNetworkRequest request(address);
    request.setTransferTimeout(kTimeoutMs);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    if (apiKey) {
        const QString key = apiKey->trimmed();
        if (!key.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    }

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network.post(request, body));
    QNetworkReply *pending = reply.get();
    co_await pending;

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        if (reply->error() != QNetworkReply::NoError) {
            const QString description = reply->errorString();
            qCCritical(lcHttpUpload, "HTTP upload failed reason=network endpoint=%s error=%s",
                       addressText.constData(), qUtf8Printable(description));
            throw AppError::networkFailed(description);
        }
        qCCritical(lcHttpUpload, "HTTP upload failed reason=invalid_response_type endpoint=%s",
                   addressText.constData());
        throw AppError::uploadFailed(QStringLiteral("Invalid upload response"));
    }

    const int status = statusAttribute.toInt();
    const QByteArray responseBody = reply->readAll();
    if (status < 200 || status > 299) {
        const QString bodyText = decodeUtf8(responseBody).value_or(QStringLiteral("Unknown server error"));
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

    const DecodedResponse decoded = decodeResponse(responseBody);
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
    co_return *decoded.url;
}

} // namespace glimra
