#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include "ServerTestSupport.h"

// glimra-upload-server keeping its captures in a bucket of OpenStack Swift's S3 layer on
// 127.0.0.1, which checks every SigV4 signature and payload hash: several server instances on one
// bucket. Swift's own API (tempauth) looks into the bucket behind the servers' backs.
using namespace glimra::test;

namespace {

QByteArray environment(const char *name)
{
    return qgetenv(name);
}

// Forwards connections from a port of 127.0.0.1 to the store, on a thread of its own (so that
// it forwards while the test waits on a process). Taken down, the store looks stopped to the
// server: connections are refused and open ones cut.
class StoreRelay
{
public:
    explicit StoreRelay(quint16 target) : m_target(target)
    {
        m_thread.start();
        m_server.moveToThread(&m_thread);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { forward(); });
        setUp(true);
    }

    ~StoreRelay()
    {
        setUp(false);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }

    void setUp(bool up)
    {
        QMetaObject::invokeMethod(
            &m_server,
            [this, up] {
                if (up) {
                    m_server.listen(QHostAddress::LocalHost, m_port);
                    m_port = m_server.serverPort();
                    return;
                }
                m_server.close();
                for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
                    socket->abort();
            },
            Qt::BlockingQueuedConnection);
    }

private:
    void forward()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto *store = new QTcpSocket(&m_server);
            client->setParent(&m_server);
            store->connectToHost(QHostAddress::LocalHost, m_target);
            QObject::connect(client, &QTcpSocket::readyRead, store, [client, store] { store->write(client->readAll()); });
            QObject::connect(store, &QTcpSocket::readyRead, client, [client, store] { client->write(store->readAll()); });
            for (auto [from, to] : {std::pair{client, store}, std::pair{store, client}})
                QObject::connect(from, &QTcpSocket::disconnected, to, [from, to] {
                    to->disconnectFromHost();
                    from->deleteLater();
                });
        }
    }

    quint16 m_target;
    quint16 m_port = 0;
    QThread m_thread;
    QTcpServer m_server;
};

} // namespace

class S3StorageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void linkWorksOnAnotherInstance_data();
    void linkWorksOnAnotherInstance();
    void largeUploadGoesInParts();
    void failedPartAbortsTheUpload();
    void refusedCredentialsAreReported_data();
    void refusedCredentialsAreReported();
    void storeDownAnswers503();
    void anyInstanceRemovesExpiredCaptures();
    void anyInstanceDeletesOnRequest();

private:
    // Arguments of an instance on `bucket`.
    QStringList s3(const QString &bucket, const QStringList &options = {}) const;
    QString writeFile(const QString &name, const QByteArray &bytes);
    QString link(const ServerProcess &server, const QString &name) const { return server.base() + "/f/" + name; }
    // The name part of a link ("<name>.png").
    static QString fileName(const QString &link) { return link.mid(link.lastIndexOf(u'/') + 1); }

    // Swift's own API.
    HttpReply swift(const QByteArray &method, const QString &path, const QMap<QByteArray, QByteArray> &headers = {});
    QString newBucket(const QMap<QByteArray, QByteArray> &headers = {});
    QStringList objects(const QString &container);

    QByteArray m_endpoint;
    QByteArray m_token;
    QByteArray m_storageUrl;
    std::unique_ptr<QTemporaryDir> m_temporary;
    QDir m_dir;
    QNetworkAccessManager m_network;
    int m_buckets = 0;
};

void S3StorageTest::initTestCase()
{
    m_endpoint = environment("GLIMRA_TEST_S3_ENDPOINT");
    if (m_endpoint.isEmpty())
        QSKIP("No S3 store: Swift with its S3 layer is not installed (scripts/packages-s3-tests.txt)");
    const HttpReply auth = request(m_network, "GET", QUrl(QString::fromUtf8(m_endpoint + "/auth/v1.0")),
                                   {{"X-Auth-User", environment("GLIMRA_TEST_S3_ACCESS_KEY")},
                                    {"X-Auth-Key", environment("GLIMRA_TEST_S3_SECRET_KEY")}});
    m_token = auth.headers.value("x-auth-token");
    m_storageUrl = auth.headers.value("x-storage-url");
    QVERIFY2(!m_token.isEmpty() && !m_storageUrl.isEmpty(), auth.body);
}

void S3StorageTest::init()
{
    m_temporary = std::make_unique<QTemporaryDir>();
    m_dir = QDir(m_temporary->path());
    writeFile(QStringLiteral("keys"), kKey + "\n");
    writeFile(QStringLiteral("secret"), environment("GLIMRA_TEST_S3_SECRET_KEY") + "\n");
    QFile::setPermissions(m_dir.filePath(QStringLiteral("secret")), QFile::ReadOwner | QFile::WriteOwner);
}

QString S3StorageTest::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

QStringList S3StorageTest::s3(const QString &bucket, const QStringList &options) const
{
    return QStringList{"--keys",          m_dir.filePath("keys"),
                       "--s3-endpoint",   QString::fromUtf8(m_endpoint),
                       "--s3-bucket",     bucket,
                       "--s3-region",     QString::fromUtf8(environment("GLIMRA_TEST_S3_REGION")),
                       "--s3-access-key", QString::fromUtf8(environment("GLIMRA_TEST_S3_ACCESS_KEY")),
                       "--s3-secret-key-file", m_dir.filePath("secret"),
                       "--spool",         m_dir.filePath("spool")}
           + options;
}

HttpReply S3StorageTest::swift(const QByteArray &method, const QString &path, const QMap<QByteArray, QByteArray> &headers)
{
    QMap<QByteArray, QByteArray> all = headers;
    all.insert("X-Auth-Token", m_token);
    return request(m_network, method, QUrl(QString::fromUtf8(m_storageUrl) + path), all);
}

QString S3StorageTest::newBucket(const QMap<QByteArray, QByteArray> &headers)
{
    const QString name = QStringLiteral("glimra-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_buckets);
    const int status = swift("PUT", "/" + name, headers).status;
    return status == 201 || status == 202 ? name : QString();
}

QStringList S3StorageTest::objects(const QString &container)
{
    const HttpReply listing = swift("GET", "/" + container);
    if (listing.status == 204 || listing.status == 404)
        return {};
    return QString::fromUtf8(listing.body).split(u'\n', Qt::SkipEmptyParts);
}

void S3StorageTest::linkWorksOnAnotherInstance_data()
{
    QTest::addColumn<QStringList>("addressing");
    QTest::newRow("path-style") << QStringList();
    QTest::newRow("virtual-hosted") << QStringList{"--s3-addressing", "virtual"};
}

void S3StorageTest::linkWorksOnAnotherInstance()
{
    QFETCH(QStringList, addressing);
    const QString bucket = newBucket();
    QVERIFY(!bucket.isEmpty());
    QStringList options = s3(bucket, addressing);
    if (!addressing.isEmpty()) // the bucket then goes into the host name, under Swift's domain
        options[options.indexOf("--s3-endpoint") + 1].replace(QLatin1String("127.0.0.1"), QLatin1String("localhost"));
    ServerProcess first(options);
    ServerProcess second(options);
    QVERIFY2(first.running() && second.running(), first.errors() + second.errors());

    const QByteArray png = noisePng(640);
    const QString uploaded = uploadWithGlimra(m_network, first.base(), writeFile(QStringLiteral("a.png"), png));
    QVERIFY2(uploaded.startsWith(first.base() + "/f/"), qPrintable(uploaded));
    QCOMPARE(objects(bucket), QStringList{fileName(uploaded)});

    // The other instance serves it, byte for byte, with curl.
    QProcess curl;
    const QString downloaded = m_dir.filePath(QStringLiteral("downloaded.png"));
    curl.start(QStringLiteral("curl"), {"-sS", "-f", "-o", downloaded, link(second, fileName(uploaded))});
    QVERIFY(curl.waitForFinished(60000));
    QCOMPARE(curl.exitCode(), 0);
    QFile copy(downloaded);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == png);
    const HttpReply head = request(m_network, "HEAD", QUrl(link(second, fileName(uploaded))));
    QCOMPARE(head.headers.value("content-length").toLongLong(), png.size());
    const HttpReply range = request(m_network, "GET", QUrl(link(second, fileName(uploaded))), {{"Range", "bytes=100-199"}});
    QCOMPARE(range.status, 206);
    QVERIFY(range.body == png.mid(100, 100));
    QVERIFY(QDir(m_dir.filePath("spool")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void S3StorageTest::largeUploadGoesInParts()
{
    const QString bucket = newBucket();
    ServerProcess server(s3(bucket, {"--max-size", "40M", "--s3-part-size", "8M"}));
    QVERIFY2(server.running(), server.errors());
    const QByteArray png = pngOfSize(30 * 1024 * 1024);
    const QString uploaded = uploadWithGlimra(m_network, server.base(), writeFile(QStringLiteral("big.png"), png));
    QVERIFY2(uploaded.startsWith(server.base()), server.errors());

    // Swift keeps a multipart upload as a large object made of its parts.
    const HttpReply stored = swift("HEAD", "/" + bucket + "/" + fileName(uploaded));
    QCOMPARE(stored.headers.value("x-static-large-object").toLower(), QByteArray("true"));
    const HttpReply download = request(m_network, "GET", QUrl(uploaded));
    QCOMPARE(download.status, 200);
    QVERIFY(download.body == png);
}

void S3StorageTest::failedPartAbortsTheUpload()
{
    // Swift keeps the upload and its parts in "<bucket>+segments"; a quota there refuses the parts.
    const QString bucket = newBucket();
    QVERIFY(swift("PUT", "/" + bucket + "+segments", {{"X-Container-Meta-Quota-Bytes", "5000000"}}).status / 100 == 2);
    ServerProcess server(s3(bucket, {"--max-size", "40M", "--s3-part-size", "8M"}));
    QVERIFY2(server.running(), server.errors());

    const QString result = uploadWithGlimra(m_network, server.base(),
                                            writeFile(QStringLiteral("big.png"), pngOfSize(30 * 1024 * 1024)));
    QCOMPARE(result, QStringLiteral("uploadFailed(HTTP 503: The server cannot store captures right now; try again later)"));
    QVERIFY(objects(bucket).isEmpty());
    // Aborted: the upload begun does not stay behind.
    QTRY_VERIFY2(objects(bucket + "+segments").isEmpty(), qPrintable(objects(bucket + "+segments").join(' ')));
    QVERIFY2(server.errors().contains("did not take part 1"), server.errors());
    QVERIFY(QDir(m_dir.filePath("spool")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void S3StorageTest::refusedCredentialsAreReported_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("report");
    QTest::newRow("wrong secret") << "--s3-secret-key-file" << "WRONG"
                                  << "HTTP 403 SignatureDoesNotMatch: The request signature we calculated does not match";
    QTest::newRow("no such bucket") << "--s3-bucket" << "glimra-none" << "HTTP 404 NoSuchBucket";
}

void S3StorageTest::refusedCredentialsAreReported()
{
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, report);
    const QString secret = QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"));
    if (value == QLatin1String("WRONG"))
        value = writeFile(QStringLiteral("wrong"), (secret + "x").toUtf8());
    QStringList arguments = s3(newBucket());
    arguments[arguments.indexOf(option) + 1] = value;
    ServerProcess server(arguments);
    QVERIFY(!server.running());
    QCOMPARE(server.stop(), 1);
    const QString errors = QString::fromUtf8(server.errors());
    QVERIFY2(errors.contains(report), qPrintable(errors));
    QVERIFY(!errors.contains(secret + "x") && !errors.contains(QStringLiteral("testing")));
}

void S3StorageTest::storeDownAnswers503()
{
    const QString bucket = newBucket();
    StoreRelay relay(quint16(QUrl(QString::fromUtf8(m_endpoint)).port()));
    QStringList options = s3(bucket);
    options[options.indexOf("--s3-endpoint") + 1] = QStringLiteral("http://127.0.0.1:%1").arg(relay.port());
    ServerProcess server(options);
    QVERIFY2(server.running(), server.errors());
    const QString file = writeFile(QStringLiteral("a.png"), noisePng(32));
    const QString stored = uploadWithGlimra(m_network, server.base(), file);
    QVERIFY(stored.startsWith(server.base()));

    relay.setUp(false);
    QCOMPARE(uploadWithGlimra(m_network, server.base(), file),
             QStringLiteral("uploadFailed(HTTP 503: The server cannot store captures right now; try again later)"));
    QCOMPARE(objects(bucket), QStringList{fileName(stored)});
    QCOMPARE(request(m_network, "GET", QUrl(stored)).status, 503);
    QCOMPARE(request(m_network, "GET", server.url("/healthz")).status, 200);
    QVERIFY(server.errors().contains("the object store cannot be reached"));

    relay.setUp(true);
    const HttpReply again = request(m_network, "GET", QUrl(stored));
    QCOMPARE(again.status, 200);
    QVERIFY(uploadWithGlimra(m_network, server.base(), file).startsWith(server.base()));
    QCOMPARE(objects(bucket).size(), 2);
    QVERIFY(QDir(m_dir.filePath("spool")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void S3StorageTest::anyInstanceRemovesExpiredCaptures()
{
    const QString bucket = newBucket();
    ServerProcess second(s3(bucket, {"--expiry", "2s"}));
    QString uploaded;
    {
        ServerProcess first(s3(bucket, {"--expiry", "2s"}));
        QVERIFY2(first.running() && second.running(), first.errors() + second.errors());
        uploaded = uploadWithGlimra(m_network, first.base(), writeFile(QStringLiteral("a.png"), noisePng(32)));
        QVERIFY(uploaded.startsWith(first.base()));
        QCOMPARE(first.stop(), 0);
    }
    QCOMPARE(objects(bucket).size(), 1);
    // The instance that did not store it removes it once it expired.
    QTRY_VERIFY_WITH_TIMEOUT(objects(bucket).isEmpty(), 60000);
    QVERIFY(second.errors().contains("removed 1 expired captures"));
    QCOMPARE(request(m_network, "GET", QUrl(link(second, fileName(uploaded)))).status, 404);
}

void S3StorageTest::anyInstanceDeletesOnRequest()
{
    const QString bucket = newBucket();
    ServerProcess first(s3(bucket));
    ServerProcess second(s3(bucket));
    QVERIFY2(first.running() && second.running(), first.errors() + second.errors());
    const HttpReply uploaded = request(m_network, "POST", first.url("/upload"),
                                       {{"Authorization", "Bearer " + kKey}, {"Content-Type", "multipart/form-data; boundary=b"}},
                                       "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n"
                                           + noisePng(32) + "\r\n--b--\r\n");
    QCOMPARE(uploaded.status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(uploaded.body).object();
    const QString stored = answer.value("url").toString();
    const QString deletion = answer.value("deleteUrl").toString();
    QVERIFY2(deletion.startsWith(first.base() + "/d/"), uploaded.body);
    QCOMPARE(objects(bucket), QStringList{fileName(stored)});

    // The instance that did not store it checks the token and removes the object at once.
    const QString elsewhere = second.base() + deletion.mid(first.base().size());
    QCOMPARE(request(m_network, "DELETE", QUrl(elsewhere)).status, 204);
    QVERIFY(objects(bucket).isEmpty());
    QCOMPARE(request(m_network, "GET", QUrl(stored)).status, 404);
    QCOMPARE(request(m_network, "DELETE", QUrl(deletion)).status, 404);
}

QTEST_GUILESS_MAIN(S3StorageTest)
#include "tst_s3storage.moc"
