/*
 * Uploads captures to an S3-compatible store with SigV4-signed requests, deletes them again, and
 * checks a bucket's settings. Every request goes through send, which signs it, sends it on the
 * shared network manager, reads a bounded body and releases the reply before it returns. send
 * throws networkFailed when no usable HTTP answer came, and otherwise returns the status, body and
 * ETag for the caller to judge. upload reads the file off the main thread and sends either one PUT
 * or a multipart sequence (start, parts, complete, abort on failure), then builds a public or
 * presigned link. deleteObject maps an object URL back to its key, and testConnection puts, reads
 * back and deletes a probe object.
 */
#include "upload/S3Uploader.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <exception>

#include "SigV4.h"
#include "core/AppError.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "upload/HttpReply.h"

namespace glimra {

namespace {

// Store text quoted in messages is cut to this many characters.
constexpr qsizetype kMaxQuotedText = 500;

// The cut counts UTF-16 units. If unit 500 is the first half of a surrogate pair, only 499 are
// kept so no half character remains: a 600-unit text whose index 499 is a high surrogate becomes
// its first 499 units plus "…". Text of 500 units or fewer comes back unchanged.
QString clipped(QString text)
{
    if (text.size() <= kMaxQuotedText)
        return text;
    qsizetype length = kMaxQuotedText;
    if (text[length - 1].isHighSurrogate())
        --length;
    text.truncate(length);
    return text + QChar(0x2026);
}

// The SigV4 helpers take std::string, and toStdString hands them the text as UTF-8 bytes, the
// encoding that is hashed and percent-encoded.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Where an object is, in both addressing styles.
struct ObjectAddress
{
    QByteArray host; // as the Host header carries it, and as it is signed
    std::string path; // percent-encoded
    QByteArray origin; // scheme://host
};

// With endpoint host H and bucket B, virtual-hosted addressing gives host "B.H" and path "/<key>",
// while path addressing gives host "H" and path "/B/<key>". The same host string goes into the
// Host header, the signature and the origin, so they cannot differ.
ObjectAddress addressOf(const S3Configuration &bucket, const QString &key)
{
    const QUrl endpoint(bucket.endpoint.trimmed(), QUrl::StrictMode);
    // toAce turns an internationalized name into its ASCII form, and the result is lowercased so
    // the signed Host matches the one sent.
    QByteArray host = QUrl::toAce(endpoint.host()).toLower();
    if (host.isEmpty()) // an IP address, which toAce does not take
        host = endpoint.host().toLower().toUtf8();
    if (bucket.addressing == S3Configuration::Addressing::virtualHosted)
        host = bucket.bucket.trimmed().toUtf8() + '.' + host;
    // An IPv6 literal is bracketed before any port is added, so the port's colon stays outside the
    // brackets.
    if (host.contains(':'))
        host = '[' + host + ']';
    // Only a port that differs from the scheme's default is written: an http endpoint on 9000
    // gives "H:9000", while https on 443 gives plain "H".
    const int defaultPort = endpoint.scheme() == u"https" ? 443 : 80;
    const int port = endpoint.port(defaultPort);
    if (port != defaultPort)
        host += ':' + QByteArray::number(port);
    std::string path = "/";
    // In path addressing the bucket is the first path segment; in virtual-hosted addressing it is
    // already in the host.
    if (bucket.addressing == S3Configuration::Addressing::path)
        path += server::uriEncode(utf8(bucket.bucket.trimmed()), false) + "/";
    path += server::uriEncode(utf8(key), true);
    return {host, path, endpoint.scheme().toUtf8() + "://" + host};
}

server::S3Credentials credentialsOf(const S3Configuration &bucket, const QString &secretKey)
{
    // The access key ID and region are trimmed, but the secret is passed exactly as given.
    return {utf8(bucket.accessKeyId.trimmed()), utf8(secretKey), utf8(bucket.region.trimmed())};
}

// The text of an element of an S3 error document; empty when absent.
QString xmlText(const QByteArray &xml, QLatin1String element)
{
    // Returns the first element of that name at any depth. On malformed XML the reader stops with
    // an error, atEnd turns true, and the result is empty.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == element)
            return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    }
    return {};
}

// The store's error code wins over the status, so a 403 with SignatureDoesNotMatch names the
// secret key, while a bare 403 from a HEAD gets "Access denied". A status missing from the switch,
// such as 400 with no known code, gets the generic text.
QString wordsFor(int status, const QString &code)
{
    static const std::pair<const char *, const char *> known[] = {
        {"SignatureDoesNotMatch", "The store refused the signature: check the secret key"},
        {"InvalidAccessKeyId", "The store does not know the access key ID"},
        {"NoSuchBucket", "No such bucket"},
        {"AccessDenied", "Access denied"},
        {"AuthorizationHeaderMalformed", "Wrong region"},
        {"AuthorizationQueryParametersError", "Wrong region"},
        {"InvalidRegion", "Wrong region"},
        {"IllegalLocationConstraintException", "Wrong region"},
        {"PermanentRedirect", "Wrong region or endpoint: the bucket is elsewhere"},
        {"RequestTimeTooSkewed", "This computer's clock is too far from the store's"},
        {"EntityTooLarge", "The capture is larger than the store takes"},
        {"QuotaExceeded", "The bucket is full"},
    };
    for (const auto &[name, words] : known)
        if (code == QLatin1String(name))
            return QString::fromUtf8(words);
    // Answers without a body (HEAD) have only their status.
    switch (status) {
    case 301:
    case 307:
        return QStringLiteral("Wrong region or endpoint: the bucket is elsewhere");
    case 403: return QStringLiteral("Access denied");
    case 404: return QStringLiteral("Not found");
    default: return QStringLiteral("The store refused the request");
    }
}

// The root element of an XML answer; empty when it is not XML.
QString rootElement(const QByteArray &xml)
{
    // Only the first start element is looked at, so an answer of "<Error>…" gives "Error" whatever
    // follows.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement())
            return reader.name().toString();
    }
    return {};
}

// Each random byte becomes two hex digits, so 16 bytes give 32 characters.
QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toHex();
}

} // namespace

S3Uploader::S3Uploader(QNetworkAccessManager &network) : m_network(network) {}

// Prefix "shots/" and file "a.png" give "shots/<32 hex digits>/a.png". The random folder keeps
// captures with the same file name apart inside one prefix.
QString S3Uploader::newObjectKey(const QString &prefix, const QString &fileName)
{
    return prefix + QString::fromLatin1(randomHex(16)) + u'/' + fileName;
}

// With a public base URL, trailing slashes are stripped before the encoded key is joined, so
// "…/x//" and "…/x" give the same link. Otherwise the link is a presigned GET that signs only the
// host header and lasts linkLifetimeSeconds from now.
QString S3Uploader::objectLink(const S3Configuration &bucket, const QString &secretKey, const QString &key,
                               std::time_t now)
{
    if (bucket.links == S3Configuration::Links::publicBaseURL) {
        QString base = bucket.publicBaseURL.trimmed();
        while (base.endsWith(u'/'))
            base.chop(1);
        return base + u'/' + QString::fromStdString(server::uriEncode(utf8(key), true));
    }
    const ObjectAddress address = addressOf(bucket, key);
    const server::SignedRequest request{"GET", address.path, {}, {{"host", address.host.toStdString()}}, {}};
    const auto query = server::presignV4(request, credentialsOf(bucket, secretKey), now,
                                         long(bucket.linkLifetimeSeconds));
    return QString::fromUtf8(address.origin) + QString::fromStdString(address.path + "?" + server::canonicalQuery(query));
}

// A 403 whose body has Code AccessDenied and Message "Access Denied" reads "Access denied (HTTP
// 403 AccessDenied: Access Denied)". Without a body only "(HTTP 403)" follows the words, and the
// code and message are both clipped.
QString S3Uploader::describeRefusal(int status, const QByteArray &body)
{
    const QString code = xmlText(body, QLatin1String("Code"));
    const QString message = clipped(xmlText(body, QLatin1String("Message")));
    QString detail = QStringLiteral("HTTP ") + QString::number(status);
    if (!code.isEmpty())
        detail += u' ' + clipped(code);
    if (!message.isEmpty())
        detail += QStringLiteral(": ") + message;
    return wordsFor(status, code) + QStringLiteral(" (") + detail + u')';
}

QUrl S3Uploader::objectURL(const S3Configuration &bucket, const QString &key)
{
    const ObjectAddress address = addressOf(bucket, key);
    // The path is already percent-encoded, and fromEncoded in strict mode keeps it as it is
    // instead of encoding it again.
    return QUrl::fromEncoded(address.origin + QByteArray::fromStdString(address.path), QUrl::StrictMode);
}

// The sample path is "/B/k" in path addressing or "/k" in virtual-hosted addressing. Chopping the
// "k" leaves the prefix keys follow, so "/B/shots/x/a.png" yields "shots/x/a.png". Scheme, host
// (case aside) and effective port must match, and a URL with a query, a fragment or nothing after
// the prefix gives nullopt.
std::optional<QString> S3Uploader::keyOf(const S3Configuration &bucket, const QUrl &objectURL)
{
    // An object named "k" shows where the bucket's keys start.
    const QUrl sample = S3Uploader::objectURL(bucket, QStringLiteral("k"));
    if (!objectURL.isValid() || objectURL.scheme() != sample.scheme()
        || objectURL.host().toLower() != sample.host().toLower()
        || objectURL.port(objectURL.scheme() == u"https" ? 443 : 80) != sample.port(sample.scheme() == u"https" ? 443 : 80)
        || objectURL.hasQuery() || objectURL.hasFragment())
        return std::nullopt;
    QString prefix = sample.path(QUrl::FullyDecoded);
    prefix.chop(1);
    const QString path = objectURL.path(QUrl::FullyDecoded);
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return std::nullopt;
    return path.mid(prefix.size());
}

QCoro::Task<S3Uploader::Answer> S3Uploader::send(Call call, S3Configuration bucket, QString secretKey)
{
    const ObjectAddress address = addressOf(bucket, call.key);
    // Multipart parts bring a hash already computed off the main thread; any other body is hashed
    // here.
    const std::string payloadHash =
        !call.payloadHash.empty() ? call.payloadHash
                                  : server::sha256Hex(std::string_view(call.body.constData(), size_t(call.body.size())));
    server::SignedRequest signing{call.method.toStdString(), address.path, call.query,
                                  {{"host", address.host.toStdString()}}, payloadHash};
    if (!call.contentType.isEmpty())
        signing.headers.emplace_back("content-type", call.contentType.toStdString());
    // The signature is dated now, so the store's clock must be close to this computer's: a skew
    // shows up as RequestTimeTooSkewed.
    const server::Signature signature = server::signV4(signing, credentialsOf(bucket, secretKey), std::time(nullptr));

    // The URL is put together from the encoded path and the canonical query, the same strings that
    // were signed, so what is sent matches what was signed.
    QByteArray target = address.origin + QByteArray::fromStdString(address.path);
    if (!call.query.empty())
        target += '?' + QByteArray::fromStdString(server::canonicalQuery(call.query));
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    // A 3xx of the store is answered as a refusal: the signed request never goes elsewhere.
    QNetworkRequest request = http::request(url);
    // Host is set to the signed value instead of the one Qt would derive from the URL.
    request.setRawHeader("Host", address.host);
    request.setRawHeader("x-amz-date", QByteArray::fromStdString(signature.amzDate));
    request.setRawHeader("x-amz-content-sha256", QByteArray::fromStdString(payloadHash));
    request.setRawHeader("Authorization", QByteArray::fromStdString(signature.authorization));
    if (!call.contentType.isEmpty())
        request.setRawHeader("Content-Type", call.contentType);

    const QByteArray &method = call.method;
    QNetworkReply *started = nullptr;
    // Qt has calls of its own for PUT, POST and HEAD; any other method, DELETE here, goes through
    // sendCustomRequest.
    if (method == "PUT")
        started = m_network.put(request, call.body);
    else if (method == "POST")
        started = m_network.post(request, call.body);
    else if (method == "HEAD")
        started = m_network.head(request);
    else
        started = m_network.sendCustomRequest(request, method);
    http::Reply reply(started);
    QNetworkReply *pending = reply.get();
    auto received = http::receiveBounded(pending);
    co_await pending;
    // readyRead may not have delivered the last bytes before the reply finished, so whatever
    // remains is taken after the await.
    received->take(pending);

    // Status, error and ETag are read while the reply still exists, because release below ends it.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray etag = reply->rawHeader("ETag");
    // A HEAD's answer announces the object's length and brings no body: its status is the answer.
    std::optional<QString> networkError;
    if (method != "HEAD")
        networkError = http::transportFailure(*reply, *received);
    // A reply with no HTTP status fails as well, with Qt's error text or, when Qt saw no error,
    // "No HTTP answer".
    if (!networkError && !statusAttribute.isValid())
        networkError = error == QNetworkReply::NoError ? QStringLiteral("No HTTP answer") : reply->errorString();
    // The reply is released before the throw, so a failure never leaves it pending.
    co_await http::release(std::move(reply));
    if (networkError) {
        // A refused TLS handshake gets its own wording, while every other transport failure reads
        // as no answer from the store.
        const QString description = error == QNetworkReply::SslHandshakeFailedError
                                        ? QStringLiteral("The store's TLS certificate was refused: ") + *networkError
                                        : QStringLiteral("The store did not answer: ") + *networkError;
        qCCritical(lcS3, "S3 request failed reason=network method=%s store=%s error=%s", method.constData(),
                   address.origin.constData(), qUtf8Printable(*networkError));
        throw AppError::networkFailed(description);
    }
    // A refusal such as 403 or 404 comes back here as an ordinary answer, and each caller decides
    // what its status means.
    co_return Answer{statusAttribute.toInt(), received->bytes, etag};
}

QCoro::Task<QString> S3Uploader::uploadFile(QUrl fileURL, S3Configuration bucket, QString secretKey)
{
    const S3UploadReceipt receipt = co_await upload(std::move(fileURL), std::move(bucket), std::move(secretKey));
    co_return receipt.link;
}

QCoro::Task<S3UploadReceipt> S3Uploader::upload(QUrl fileURL, S3Configuration bucket, QString secretKey)
{
    // Settings are checked before any file is read or request is sent.
    if (const std::optional<QString> problem = bucket.problem())
        throw AppError::invalidConfiguration(*problem);
    const QString path = fileURL.toLocalFile();
    struct ReadResult
    {
        QByteArray bytes;
        qint64 size = 0;
        QString error;
    };
    // A file for a multipart upload is read a part at a time, later.
    auto readFile = [path, threshold = m_multipart.threshold] {
        ReadResult result;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = file.errorString();
            return result;
        }
        result.size = file.size();
        if (result.size > threshold)
            return result;
        result.bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            result.error = file.errorString();
        return result;
    };
    const ReadResult read = co_await runInBackground(std::move(readFile));
    // The log keeps the path and the system's error, while the error thrown carries only a general
    // sentence.
    if (!read.error.isEmpty()) {
        qCCritical(lcS3, "S3 upload failed reason=read_file path=%s error=%s", qUtf8Printable(path),
                   qUtf8Printable(read.error));
        throw AppError::uploadFailed(QStringLiteral("Unable to read file for upload"));
    }
    const QString key = newObjectKey(bucket.keyPrefix, QFileInfo(path).fileName());
    qCInfo(lcS3, "S3 upload start localFile=%s bucket=%s bytes=%lld", qUtf8Printable(path),
           qUtf8Printable(bucket.bucket), read.size);
    if (read.size > m_multipart.threshold) {
        co_await uploadInParts(path, read.size, bucket, secretKey, key);
    } else {
        // A single PUT always labels the capture image/png.
        Call put{"PUT", key, {}, read.bytes, "image/png", {}};
        const Answer answer = co_await send(std::move(put), bucket, secretKey);
        if (!answer.ok()) {
            const QString refusal = describeRefusal(answer.status, answer.body);
            qCCritical(lcS3, "S3 upload failed reason=refused bucket=%s detail=%s", qUtf8Printable(bucket.bucket),
                       qUtf8Printable(refusal));
            throw AppError::uploadFailed(refusal);
        }
    }
    qCInfo(lcS3, "S3 upload succeeded bucket=%s", qUtf8Printable(bucket.bucket));
    // One time value both signs the presigned link and sets its expiry, so linkExpiresAt is
    // exactly the link's lifetime from signing.
    const std::time_t now = std::time(nullptr);
    S3UploadReceipt receipt{objectLink(bucket, secretKey, key, now), {objectURL(bucket, key), std::nullopt}};
    if (bucket.links == S3Configuration::Links::presigned)
        receipt.details.linkExpiresAt = QDateTime::fromSecsSinceEpoch(qint64(now) + bucket.linkLifetimeSeconds);
    co_return receipt;
}

QCoro::Task<> S3Uploader::uploadInParts(QString path, qint64 size, S3Configuration bucket, QString secretKey,
                                        QString key)
{
    auto refused = [&bucket](const QString &what, const Answer &answer) {
        const QString refusal = what + QStringLiteral(" failed: ") + describeRefusal(answer.status, answer.body);
        qCCritical(lcS3, "S3 upload failed reason=refused bucket=%s detail=%s", qUtf8Printable(bucket.bucket),
                   qUtf8Printable(refusal));
        return AppError::uploadFailed(refusal);
    };
    // A POST with the empty "uploads" query starts the multipart upload, and its answer must carry
    // the UploadId that every later request names.
    Call start{"POST", key, {{"uploads", ""}}, {}, "image/png", {}};
    const Answer started = co_await send(std::move(start), bucket, secretKey);
    if (!started.ok())
        throw refused(QStringLiteral("Starting the multipart upload"), started);
    const QString uploadId = xmlText(started.body, QLatin1String("UploadId"));
    if (uploadId.isEmpty()) {
        qCCritical(lcS3, "S3 upload failed reason=no_upload_id bucket=%s", qUtf8Printable(bucket.bucket));
        throw AppError::uploadFailed(QStringLiteral("The store started no multipart upload: its answer has no upload ID"));
    }
    const std::string id = uploadId.toStdString();
    // The floor of 1 keeps a zero part size from dividing by zero. Counting rounds up: 25 MiB in
    // 10 MiB parts gives 3 parts, the last one 5 MiB.
    const qint64 partSize = std::max<qint64>(m_multipart.partSize, 1);
    const qint64 parts = (size + partSize - 1) / partSize;
    qCInfo(lcS3, "S3 multipart upload started bucket=%s parts=%lld", qUtf8Printable(bucket.bucket), parts);

    // The failure is kept instead of handled in a catch block, because C++ allows no co_await
    // inside a handler and the abort below has to await send.
    std::exception_ptr failure;
    try {
        QByteArray completion = "<CompleteMultipartUpload>";
        for (qint64 number = 1; number <= parts; ++number) {
            struct Part
            {
                QByteArray bytes;
                std::string hash;
                QString error;
            };
            // Each part opens the file again and reads only its own range, so at most one part is
            // in memory. Part n starts at (n-1)*partSize, and the last part is shorter.
            auto readPart = [path, offset = (number - 1) * partSize, length = std::min(partSize, size - (number - 1) * partSize)] {
                Part part;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
                    part.error = file.errorString();
                    return part;
                }
                part.bytes = file.read(length);
                // A short read with no file error means the file shrank after its size was taken.
                if (part.bytes.size() != length) {
                    part.error = file.error() != QFileDevice::NoError ? file.errorString()
                                                                      : QStringLiteral("the file became shorter");
                    return part;
                }
                part.hash = server::sha256Hex(std::string_view(part.bytes.constData(), size_t(part.bytes.size())));
                return part;
            };
            Part part = co_await runInBackground(std::move(readPart));
            if (!part.error.isEmpty()) {
                qCCritical(lcS3, "S3 upload failed reason=read_file path=%s error=%s", qUtf8Printable(path),
                           qUtf8Printable(part.error));
                throw AppError::uploadFailed(QStringLiteral("Unable to read file for upload"));
            }
            // Parts are sent with no content type; the type was given when the upload was started.
            Call call{"PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", id}}, std::move(part.bytes), {},
                      std::move(part.hash)};
            const Answer answer = co_await send(std::move(call), bucket, secretKey);
            const QString what = QStringLiteral("Uploading part %1 of %2").arg(number).arg(parts);
            if (!answer.ok())
                throw refused(what, answer);
            // Completion must list each part's ETag, so an answer without one cannot finish the
            // upload.
            if (answer.etag.isEmpty())
                throw AppError::uploadFailed(what + QStringLiteral(" failed: the store's answer has no ETag"));
            // ETags usually carry quote marks, which toHtmlEscaped turns into entities inside the
            // XML. Parts are listed in ascending number order, as the loop produced them.
            completion += "<Part><PartNumber>" + QByteArray::number(number) + "</PartNumber><ETag>"
                          + QString::fromLatin1(answer.etag).toHtmlEscaped().toLatin1() + "</ETag></Part>";
        }
        completion += "</CompleteMultipartUpload>";
        Call complete{"POST", key, {{"uploadId", id}}, completion, "application/xml", {}};
        const Answer completed = co_await send(std::move(complete), bucket, secretKey);
        // A store that took long to put the parts together may still answer 200 with an error.
        if (!completed.ok() || rootElement(completed.body) == u"Error")
            throw refused(QStringLiteral("Completing the multipart upload"), completed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // No parts stay behind in the bucket, where they would be kept (and billed) unseen.
    bool aborted = false;
    try {
        Call abortion{"DELETE", key, {{"uploadId", id}}, {}, {}, {}};
        const Answer answer = co_await send(std::move(abortion), bucket, secretKey);
        // A 404 also counts as aborted, because the upload is gone either way. An exception from
        // the abort is swallowed so that the original failure is the one rethrown.
        aborted = answer.ok() || answer.status == 404;
    } catch (const std::exception &) {
    }
    if (aborted)
        qCInfo(lcS3, "S3 multipart upload aborted bucket=%s", qUtf8Printable(bucket.bucket));
    else
        qCCritical(lcS3, "S3 multipart upload not aborted bucket=%s uploadId=%s", qUtf8Printable(bucket.bucket),
                   qUtf8Printable(uploadId));
    std::rethrow_exception(failure);
}

QCoro::Task<> S3Uploader::deleteObject(QUrl objectURL, S3Configuration bucket, QString secretKey)
{
    if (const std::optional<QString> problem = bucket.problem())
        throw AppError::invalidConfiguration(*problem);
    // A URL outside the configured bucket, or with a query, is refused before any request is sent.
    const std::optional<QString> key = keyOf(bucket, objectURL);
    if (!key)
        throw AppError::invalidConfiguration(QStringLiteral("The object is not in the bucket of the settings."));
    Call removal{"DELETE", *key, {}, {}, {}, {}};
    const Answer answer = co_await send(std::move(removal), bucket, secretKey);
    // Gone already counts as done: S3 answers 204 for a missing key, some stores 404.
    if (answer.ok() || (answer.status == 404 && xmlText(answer.body, QLatin1String("Code")) != u"NoSuchBucket")) {
        qCInfo(lcS3, "S3 object deleted bucket=%s", qUtf8Printable(bucket.bucket));
        co_return;
    }
    const QString refusal = describeRefusal(answer.status, answer.body);
    qCCritical(lcS3, "S3 delete failed reason=refused bucket=%s detail=%s", qUtf8Printable(bucket.bucket),
               qUtf8Printable(refusal));
    throw AppError::uploadFailed(refusal);
}

QCoro::Task<> S3Uploader::testConnection(S3Configuration bucket, QString secretKey)
{
    if (const std::optional<QString> problem = bucket.problem())
        throw AppError::invalidConfiguration(*problem);
    // The probe gets a fresh random key like a capture would, so it lands under the configured
    // prefix and overwrites nothing.
    const QString key = newObjectKey(bucket.keyPrefix, QStringLiteral("connection-test.txt"));
    const std::array<std::pair<QByteArray, QString>, 3> steps{{
        {"PUT", QStringLiteral("Putting a test object")},
        {"HEAD", QStringLiteral("Reading the test object back")},
        {"DELETE", QStringLiteral("Deleting the test object")},
    }};
    bool probeStored = false;
    // The steps run in order and stop at the first refusal. A transport failure thrown by send
    // ends the test without any cleanup.
    for (const auto &[method, what] : steps) {
        const QByteArray body = method == "PUT" ? QByteArrayLiteral("Glimra connection test\n") : QByteArray();
        const QByteArray contentType = method == "PUT" ? QByteArrayLiteral("text/plain") : QByteArray();
        Call step{method, key, {}, body, contentType, {}};
        const Answer answer = co_await send(std::move(step), bucket, secretKey);
        if (answer.ok()) {
            // This turns true once the PUT succeeds and stays true, which lets a failed HEAD know
            // there is a probe to remove.
            probeStored = probeStored || method == "PUT";
            continue;
        }
        const QString refusal = what + QStringLiteral(" failed: ") + describeRefusal(answer.status, answer.body);
        qCCritical(lcS3, "S3 connection test failed bucket=%s detail=%s", qUtf8Printable(bucket.bucket),
                   qUtf8Printable(refusal));
        // The probe does not stay behind when only reading it back failed; what is told is the
        // first failure.
        if (probeStored && method == "HEAD") {
            // A failed cleanup is ignored, and a refused DELETE step leaves the probe in the
            // bucket.
            try {
                Call removal{"DELETE", key, {}, {}, {}, {}};
                co_await send(std::move(removal), bucket, secretKey);
            } catch (const std::exception &) {
            }
        }
        throw AppError::uploadFailed(refusal);
    }
}

} // namespace glimra
