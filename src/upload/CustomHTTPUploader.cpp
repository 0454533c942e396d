/*
 * Uploads one file to an HTTP service described by a CustomUploaderConfiguration and reads the
 * resulting link from the answer. upload fills the request's placeholders through fillRequestText,
 * and it rejects addresses, headers or field names that cannot be sent. It builds a binary or
 * multipart body by awaiting readBody through runInBackground and sends it with the configured
 * method. It copies status, headers and body before releasing the reply, then turns redirects,
 * error statuses, truncated bodies or unreadable links into thrown errors. testConnection writes a
 * small probe image to a temporary folder and runs it through upload.
 */
#include "upload/CustomHTTPUploader.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>

#include "core/AppError.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "upload/CustomUploadTemplate.h"
#include "upload/HttpReply.h"

namespace glimra {

namespace {

using Configuration = CustomUploaderConfiguration;

bool web(const QUrl &address)
{
    return address.isValid() && !address.host().isEmpty() && (address.scheme() == u"https" || address.scheme() == u"http");
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

// A form field's name or file name inside its quotes.
QByteArray quotedField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Backslashes are doubled before quotes are escaped; in the other order the backslash added
    // before a quote would itself be doubled. E.g. a"b becomes a\"b.
    bytes.replace('\\', "\\\\").replace('"', "\\\"");
    return bytes;
}

// Result of readBody: an empty error means bytes hold the finished body.
struct Body
{
    QByteArray bytes;
    QString error;
};

Body readBody(const QString &path, const Configuration &configuration, const QByteArray &boundary,
              const QList<QPair<QString, QString>> &arguments)
{
    Body body;
    QFile file(path);
    // Open and read errors are both returned as text in the result instead of thrown, so the
    // caller can log the path and raise its own error.
    if (!file.open(QIODevice::ReadOnly)) {
        body.error = file.errorString();
        return body;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        body.error = file.errorString();
        return body;
    }
    // Binary mode sends the file's bytes as they are, with no boundary or form fields.
    if (configuration.body == Configuration::Body::binary) {
        body.bytes = content;
        return body;
    }
    // Each form argument becomes its own part before the file part, and the body ends with the
    // boundary followed by "--".
    for (const auto &[name, value] : arguments)
        body.bytes += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quotedField(name) + "\"\r\n\r\n"
                      + value.toUtf8() + "\r\n";
    body.bytes += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quotedField(configuration.fileFormName)
                  + "\"; filename=\"" + quotedField(QFileInfo(path).fileName()) + "\"\r\nContent-Type: image/png\r\n\r\n";
    body.bytes += content;
    body.bytes += "\r\n--" + boundary + "--\r\n";
    return body;
}

// A header or field the request cannot carry as written (a line break would start another one).
bool unsafeText(const QString &text)
{
    // CR, LF or NUL could end a header line early or cut a field, so any of them makes the text
    // unsendable.
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

// A 2x2 PNG: what the connection test sends.
const QByteArray kProbePng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d494844520000000200000002080600000072b60d24000000114944415478da63b0e9f9ff1f84"
    "19600c005e720b198b566edc0000000049454e44ae426082");

// An HTML page (a proxy's error page, a sign-in page) is named by its title, or its first line.
std::optional<QString> htmlSummary(const QByteArray &body)
{
    // Looks at the first 64 KiB only, and only at text that begins with '<' once trimmed, so JSON
    // or plain text answers yield nothing here.
    const QString text = QString::fromUtf8(body.left(64 * 1024)).trimmed();
    if (!text.startsWith(u'<'))
        return std::nullopt;
    static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"), QRegularExpression::CaseInsensitiveOption);
    QString summary = title.match(text).captured(1).simplified();
    // Without a title, the page's first line stands in; either way the summary is cut to 200
    // characters.
    if (summary.isEmpty())
        summary = text.section(u'\n', 0, 0).trimmed();
    return QStringLiteral("The service answered with a web page: \"%1\"").arg(summary.left(200));
}

} // namespace

CustomHTTPUploader::CustomHTTPUploader(QNetworkAccessManager &network) : m_network(network) {}

QCoro::Task<HTTPUploadReceipt> CustomHTTPUploader::upload(QUrl fileURL, Configuration configuration)
{
    const QString path = fileURL.toLocalFile();
    const QString fileName = QFileInfo(path).fileName();
    // The file's name goes into the address as one encoded piece: its spaces, '?' or '#' change nothing else.
    QUrl address(fillRequestText(configuration.requestURL, QString::fromLatin1(QUrl::toPercentEncoding(fileName))));
    // Checked after filling, since a placeholder can make up the whole address.
    if (!web(address))
        throw AppError::invalidConfiguration(QStringLiteral("The upload address is not an http or https address"));
    // Query values get the raw file name because QUrlQuery does the encoding itself, unlike the
    // address filled above.
    if (!configuration.parameters.isEmpty()) {
        QUrlQuery query(address);
        for (const auto &[name, value] : configuration.parameters)
            query.addQueryItem(name, fillRequestText(value, fileName));
        address.setQuery(query);
    }
    // The query and the user part may hold keys: the log names the service and its path only.
    const QByteArray addressText =
        address.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toUtf8();
    // Only the stripped address is logged, never the query or the headers.
    qCInfo(lcHttpUpload, "Custom upload start localFile=%s endpoint=%s", qUtf8Printable(path), addressText.constData());

    // Header names are trimmed before the check below, so " X-Key" passes as "X-Key", while an
    // empty name or one with a colon is refused.
    QList<QPair<QString, QString>> headers;
    for (const auto &[name, value] : configuration.headers)
        headers.append({name.trimmed(), fillRequestText(value, fileName)});
    QList<QPair<QString, QString>> arguments;
    for (const auto &[name, value] : configuration.arguments)
        arguments.append({name, fillRequestText(value, fileName)});
    for (const auto &[name, value] : headers)
        if (name.isEmpty() || unsafeText(name) || unsafeText(value) || name.contains(u':'))
            throw AppError::invalidConfiguration(QStringLiteral("The header \"%1\" cannot be sent: it holds a line break or a colon")
                                                     .arg(name.left(60)));
    // Only field names are checked here, since they go into a quoted part header; values go into
    // the part's body.
    for (const auto &[name, value] : arguments)
        if (unsafeText(name))
            throw AppError::invalidConfiguration(QStringLiteral("The form field \"%1\" cannot be sent: its name holds a line break")
                                                     .arg(name.left(60)));

    // A fresh random UUID makes a clash between the boundary and the file's bytes unlikely.
    const QByteArray boundary = "Boundary-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
    // The lambda captures copies of everything readBody needs, so the background work refers to no
    // local of this coroutine.
    auto read = [path, configuration, boundary, arguments] { return readBody(path, configuration, boundary, arguments); };
    const Body body = co_await runInBackground(std::move(read));
    if (!body.error.isEmpty()) {
        qCCritical(lcHttpUpload, "Custom upload failed reason=read_file path=%s error=%s", qUtf8Printable(path),
                   qUtf8Printable(body.error));
        throw AppError::uploadFailed(QStringLiteral("Unable to read file for upload"));
    }

    QNetworkRequest request = http::request(address);
    // The multipart type must carry the same boundary that readBody wrote into the body.
    request.setRawHeader("Content-Type", configuration.body == Configuration::Body::binary
                                             ? QByteArray("image/png")
                                             : "multipart/form-data; boundary=" + boundary);
    // Set after Content-Type, so a configured header with that name overwrites it.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());

    http::Reply reply(m_network.sendCustomRequest(request, methodName(configuration.method).toLatin1(), body.bytes));
    QNetworkReply *pending = reply.get();
    // The bounded receiver is attached before the await; its bytes are later used as the body, and
    // its cut flag marks a body that was not read whole.
    auto received = http::receiveBounded(pending);
    co_await pending;
    received->take(pending);
    // Status, transport error and headers are read before the reply is released just below.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<QString> networkError = http::transportFailure(*reply, *received);
    CustomUploadAnswer answer;
    for (const auto &[name, value] : reply->rawHeaderPairs())
        answer.headers.append({name, value});
    co_await http::release(std::move(reply));
    if (networkError) {
        // Any password in the error text is removed, using the address it may belong to.
        const QString description = http::withoutPassword(*networkError, address);
        qCCritical(lcHttpUpload, "Custom upload failed reason=network endpoint=%s error=%s", addressText.constData(),
                   qUtf8Printable(description));
        throw AppError::networkFailed(description);
    }
    // No HTTP status attribute means there is no HTTP answer to read.
    if (!statusAttribute.isValid()) {
        qCCritical(lcHttpUpload, "Custom upload failed reason=invalid_response_type endpoint=%s", addressText.constData());
        throw AppError::uploadFailed(QStringLiteral("Invalid upload response"));
    }
    answer.status = statusAttribute.toInt();
    answer.body = received->bytes;
    const QString status = QStringLiteral("HTTP ") + QString::number(answer.status) + QStringLiteral(": ");
    // Logs with the given reason tag and returns the error to throw, its text prefixed by the
    // status, e.g. "HTTP 403: bad key".
    const auto fail = [&](const QString &reason, const char *why) {
        qCCritical(lcHttpUpload, "Custom upload failed reason=%s status=%d endpoint=%s error=%s", why, answer.status,
                   addressText.constData(), qUtf8Printable(reason));
        return AppError::uploadFailed(status + reason);
    };

    // A 3xx answer fails instead of being followed; the Location shown has no query or user part,
    // and if several Location headers exist the last one wins.
    if (answer.status >= 300 && answer.status <= 399) {
        QString location;
        for (const auto &[name, value] : answer.headers)
            if (name.compare("location", Qt::CaseInsensitive) == 0)
                location = QUrl(QString::fromUtf8(value)).adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
        throw fail(QStringLiteral("the service sent the upload on to %1, which Glimra does not follow")
                       .arg(location.isEmpty() ? QStringLiteral("another address") : location),
                   "redirect");
    }
    if (answer.status < 200 || answer.status > 299) {
        QString said;
        // The configured error rule is tried only on a complete body. E.g. rule
        // {json:error.message} on {"error":{"message":"bad key"}} gives "bad key". If it finds
        // nothing, an HTML summary follows, then the quoted body.
        if (!configuration.errorMessage.isEmpty() && !received->cut)
            if (const auto message = readFromAnswer(configuration.errorMessage, answer, fileName); std::holds_alternative<QString>(message))
                said = std::get<QString>(message).trimmed();
        if (said.isEmpty())
            said = htmlSummary(received->bytes).value_or(http::quotedBody(*received));
        throw fail(said, "http_error");
    }
    // A successful answer that was cut off fails, since a link read from part of it could be
    // wrong.
    if (received->cut)
        throw fail(QStringLiteral("The response is larger than 1 MiB"), "decode_response");

    // With no rule, the whole trimmed body is taken as the link.
    const QString rule = configuration.url.isEmpty() ? QStringLiteral("{response}") : configuration.url;
    const auto found = readFromAnswer(rule, answer, fileName);
    if (const auto *error = std::get_if<CustomUploadAnswerError>(&found))
        throw fail(error->reason, "decode_response");
    const QString text = std::get<QString>(found).trimmed();
    // A link given from the service's root ("/f/1.png") is on the service's own server.
    const QUrl link = text.startsWith(u'/') && !text.startsWith(QLatin1String("//")) ? address.resolved(QUrl(text)) : QUrl(text);
    // The link must be non-empty, an http or https address with a host, and free of line breaks;
    // the shown text is cut to 120 characters.
    if (text.isEmpty() || !web(link) || unsafeText(text))
        throw fail(QStringLiteral("The link read from the answer is not a web address: \"%1\"").arg(text.left(120)), "decode_response");

    HTTPUploadReceipt receipt{link.toString(QUrl::FullyEncoded), {}};
    // A missing or foreign deletion link is only logged: the upload still succeeds without it.
    // "other_server" means the rule gave text that was rejected, "not_found" means the rule itself
    // failed.
    if (!configuration.deletionURL.isEmpty()) {
        const auto deletion = readFromAnswer(configuration.deletionURL, answer, fileName);
        const QString deletionText = std::holds_alternative<QString>(deletion) ? std::get<QString>(deletion).trimmed() : QString();
        const QUrl deletionLink = deletionText.startsWith(u'/') ? address.resolved(QUrl(deletionText)) : QUrl(deletionText);
        if (web(deletionLink) && sameServer(deletionLink, address))
            receipt.details.deletionLink = deletionLink;
        else
            qCCritical(lcHttpUpload, "Custom upload deletion link ignored reason=%s endpoint=%s",
                       std::holds_alternative<QString>(deletion) ? "other_server" : "not_found", addressText.constData());
    }
    qCInfo(lcHttpUpload, "Custom upload succeeded endpoint=%s", addressText.constData());
    co_return receipt;
}

QCoro::Task<QString> CustomHTTPUploader::testConnection(Configuration configuration)
{
    // The folder and probe are removed when this coroutine ends, which is only after the awaited
    // upload has read the file.
    QTemporaryDir folder;
    if (!folder.isValid())
        throw AppError::uploadFailed(QStringLiteral("No temporary folder for the test image"));
    QFile probe(folder.filePath(QStringLiteral("glimra-connection-test.png")));
    // A short write or failed flush counts as a failure, so the upload never sends a partial
    // image.
    if (!probe.open(QIODevice::WriteOnly) || probe.write(kProbePng) != kProbePng.size() || !probe.flush())
        throw AppError::uploadFailed(QStringLiteral("Unable to write the test image: ") + probe.errorString());
    // Closed before the upload opens the file again by its name.
    probe.close();
    const HTTPUploadReceipt receipt = co_await upload(QUrl::fromLocalFile(probe.fileName()), std::move(configuration));
    co_return receipt.link;
}

} // namespace glimra
