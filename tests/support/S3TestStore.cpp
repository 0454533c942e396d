/*
 * Connects tests to a local Swift store that also speaks S3. open reads the endpoint and
 * credentials from GLIMRA_TEST_S3_* environment variables, then logs in through tempauth to get a
 * token and a storage URL. makeBucket and limitParts call Swift's own API with that token, while
 * unfinishedUploads signs an S3 request with signV4 and asks the S3 layer. Every request runs
 * synchronously in a nested event loop inside call. The other members rely on token and
 * storageUrl, so they are meant to be used on a store returned by open.
 */
#include "support/S3TestStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#include <ctime>

#include "SigV4.h"

namespace glimra::test {

namespace {

// One finished request. status is 0 when no HTTP status came back, for example when the connection
// was refused.
struct Answer
{
    int status = 0;
    QByteArray header;
    QByteArray body;
};

// Status, the named header and the body of one request.
Answer call(const QByteArray &method, const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers,
            const QByteArray &wanted = {})
{
    // A fresh manager is made per call; the nested loop blocks the caller until the reply
    // finishes, with no time limit.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = network.sendCustomRequest(request, method);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An empty name means no header was asked for.
    const QByteArray value = wanted.isEmpty() ? QByteArray() : reply->rawHeader(wanted);
    const QByteArray body = reply->readAll();
    delete reply;
    return {status, value, body};
}

// Swift API calls only need the status and one header, never the body.
std::pair<int, QByteArray> swiftCall(const QByteArray &method, const QUrl &url,
                                     const QList<std::pair<QByteArray, QByteArray>> &headers,
                                     const QByteArray &wanted = {})
{
    const Answer answer = call(method, url, headers, wanted);
    return {answer.status, answer.header};
}

} // namespace

std::optional<S3TestStore> S3TestStore::open()
{
    S3TestStore store;
    store.endpoint = qEnvironmentVariable("GLIMRA_TEST_S3_ENDPOINT");
    // Without the endpoint variable there is no store, and nothing is contacted.
    if (store.endpoint.isEmpty())
        return std::nullopt;
    store.region = qEnvironmentVariable("GLIMRA_TEST_S3_REGION");
    store.accessKey = qEnvironmentVariable("GLIMRA_TEST_S3_ACCESS_KEY");
    store.secretKey = qEnvironmentVariable("GLIMRA_TEST_S3_SECRET_KEY");
    // tempauth takes the credentials in X-Auth-User and X-Auth-Key on GET and returns the token
    // and storage URL as response headers.
    const QUrl auth(store.endpoint + QStringLiteral("/auth/v1.0"));
    store.token = swiftCall("GET", auth, {{"X-Auth-User", store.accessKey.toUtf8()}, {"X-Auth-Key", store.secretKey.toUtf8()}},
                            "X-Auth-Token")
                      .second;
    store.storageUrl = swiftCall("GET", auth, {{"X-Auth-User", store.accessKey.toUtf8()}, {"X-Auth-Key", store.secretKey.toUtf8()}},
                                 "X-Storage-Url")
                           .second;
    // If either header is missing, for example because the credentials are wrong, the open fails.
    if (store.token.isEmpty() || store.storageUrl.isEmpty())
        return std::nullopt;
    return store;
}

QString S3TestStore::makeBucket(bool publicRead) const
{
    // The counter is shared by every store in the process, and the process id keeps names apart
    // across runs at the same time, for example glimra-4321-1, then glimra-4321-2.
    static int made = 0;
    const QString name = QStringLiteral("glimra-%1-%2").arg(QCoreApplication::applicationPid()).arg(++made);
    QList<std::pair<QByteArray, QByteArray>> headers{{"X-Auth-Token", token}};
    if (publicRead)
        headers.append(std::pair<QByteArray, QByteArray>("X-Container-Read", ".r:*"));
    // A PUT to the storage URL plus a name creates a Swift container, which the S3 layer shows as
    // a bucket.
    const int status = swiftCall("PUT", QUrl(publicBase(name)), headers).first;
    // Any 2xx counts as made: 201 / 100 gives 2.
    return status / 100 == 2 ? name : QString();
}

S3Configuration S3TestStore::bucket(const QString &name) const
{
    S3Configuration configuration;
    configuration.endpoint = endpoint;
    configuration.region = region;
    configuration.bucket = name;
    // Only the access key id is put in the configuration; no secret key is set on it.
    configuration.accessKeyId = accessKey;
    return configuration;
}

bool S3TestStore::limitParts(const QString &name, qint64 bytes) const
{
    const QList<std::pair<QByteArray, QByteArray>> headers{{"X-Auth-Token", token},
                                                           {"X-Container-Meta-Quota-Bytes", QByteArray::number(bytes)}};
    // The parts container is the bucket name with +segments appended; a PUT carrying the quota
    // metadata header sets the byte limit on it.
    return swiftCall("PUT", QUrl(publicBase(name + QStringLiteral("+segments"))), headers).first / 100 == 2;
}

int S3TestStore::unfinishedUploads(const QString &name) const
{
    const QUrl base(endpoint);
    // The signed host header has to match what the HTTP client sends, which is host:port of the
    // endpoint.
    const std::string host = QStringLiteral("%1:%2").arg(base.host()).arg(base.port()).toStdString();
    const std::string path = "/" + name.toStdString();
    // A GET has no body, so the payload hash is of empty input.
    const std::string emptyHash = server::sha256Hex({});
    // The query key uploads with an empty value asks for ListMultipartUploads on the bucket,
    // addressed path-style.
    const server::SignedRequest request{"GET", path, {{"uploads", ""}}, {{"host", host}}, emptyHash};
    const server::Signature signature =
        server::signV4(request, {accessKey.toStdString(), secretKey.toStdString(), region.toStdString()}, std::time(nullptr));
    // The URL carries the query in the same canonical form that was signed, so the server computes
    // the same signature.
    const QUrl url(endpoint + QString::fromStdString(path + "?" + server::canonicalQuery(request.query)));
    const Answer answer = call("GET", url,
                               {{"x-amz-date", QByteArray::fromStdString(signature.amzDate)},
                                {"x-amz-content-sha256", QByteArray::fromStdString(emptyHash)},
                                {"Authorization", QByteArray::fromStdString(signature.authorization)}});
    // An error status, or a body of another kind, counts as not listed.
    if (answer.status != 200 || !answer.body.contains("ListMultipartUploadsResult"))
        return -1;
    int uploads = 0;
    QXmlStreamReader reader(answer.body);
    // Counts each Upload start element in the listing, one per unfinished upload.
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"Upload")
            ++uploads;
    return uploads;
}

QString S3TestStore::publicBase(const QString &name) const
{
    return QString::fromUtf8(storageUrl) + u'/' + name;
}

} // namespace glimra::test
