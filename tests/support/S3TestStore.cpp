#include "support/S3TestStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace glimra::test {

namespace {

// Status and the named header of one request to Swift's API.
std::pair<int, QByteArray> swiftCall(const QByteArray &method, const QUrl &url,
                                     const QList<std::pair<QByteArray, QByteArray>> &headers,
                                     const QByteArray &wanted = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = network.sendCustomRequest(request, method);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray value = wanted.isEmpty() ? QByteArray() : reply->rawHeader(wanted);
    delete reply;
    return {status, value};
}

} // namespace

std::optional<S3TestStore> S3TestStore::open()
{
    S3TestStore store;
    store.endpoint = qEnvironmentVariable("GLIMRA_TEST_S3_ENDPOINT");
    if (store.endpoint.isEmpty())
        return std::nullopt;
    store.region = qEnvironmentVariable("GLIMRA_TEST_S3_REGION");
    store.accessKey = qEnvironmentVariable("GLIMRA_TEST_S3_ACCESS_KEY");
    store.secretKey = qEnvironmentVariable("GLIMRA_TEST_S3_SECRET_KEY");
    const QUrl auth(store.endpoint + QStringLiteral("/auth/v1.0"));
    store.token = swiftCall("GET", auth, {{"X-Auth-User", store.accessKey.toUtf8()}, {"X-Auth-Key", store.secretKey.toUtf8()}},
                            "X-Auth-Token")
                      .second;
    store.storageUrl = swiftCall("GET", auth, {{"X-Auth-User", store.accessKey.toUtf8()}, {"X-Auth-Key", store.secretKey.toUtf8()}},
                                 "X-Storage-Url")
                           .second;
    if (store.token.isEmpty() || store.storageUrl.isEmpty())
        return std::nullopt;
    return store;
}

QString S3TestStore::makeBucket(bool publicRead) const
{
    static int made = 0;
    const QString name = QStringLiteral("glimra-%1-%2").arg(QCoreApplication::applicationPid()).arg(++made);
    QList<std::pair<QByteArray, QByteArray>> headers{{"X-Auth-Token", token}};
    if (publicRead)
        headers.append(std::pair<QByteArray, QByteArray>("X-Container-Read", ".r:*"));
    const int status = swiftCall("PUT", QUrl(publicBase(name)), headers).first;
    return status / 100 == 2 ? name : QString();
}

S3Configuration S3TestStore::bucket(const QString &name) const
{
    S3Configuration configuration;
    configuration.endpoint = endpoint;
    configuration.region = region;
    configuration.bucket = name;
    configuration.accessKeyId = accessKey;
    return configuration;
}

QString S3TestStore::publicBase(const QString &name) const
{
    return QString::fromUtf8(storageUrl) + u'/' + name;
}

} // namespace glimra::test
