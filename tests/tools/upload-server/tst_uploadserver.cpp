#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

#include "core/AppError.h"
#include "ServerTestSupport.h"
#include "upload/HTTPUploader.h"

// The real glimra-upload-server on 127.0.0.1, driven by Glimra's own HTTP uploader, by curl and
// by raw sockets for what well-behaved clients never send.
using namespace glimra;
using namespace glimra::test;

namespace {

const QByteArray kOtherKey = "k-beta-0a9c3e55d2714b6f9e02";
const QByteArray kDisabledKey = "k-gamma-51b7e0a4c6d84d0f8c3a";

QByteArray multipart(const QByteArray &boundary, const QByteArray &name, const QByteArray &content)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name
           + "\"; filename=\"capture.png\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--"
           + boundary + "--\r\n";
}

// Resident memory high-water mark of a process, in KiB.
qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class UploadServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void uploadThenDownload_data();
    void uploadThenDownload();
    void linkHeaders();
    void deletionLinkRemovesTheCapture();
    void refusals_data();
    void refusals();
    void uploaderShowsRefusal();
    void rateLimitIsPerKey();
    void truncatedBodyStoresNothing();
    void oversizedBodyRefusedEarly_data();
    void oversizedBodyRefusedEarly();
    void slowClientTimesOut_data();
    void slowClientTimesOut();
    void concurrentUploads();
    void expiredLinksAreRemoved();
    void restartKeepsLinks();
    void hangupReloadsKeys();
    void badConfigurationRefusesToStart_data();
    void badConfigurationRefusesToStart();

private:
    QString storage() const { return m_dir.filePath(QStringLiteral("storage")); }
    QString keysFile() const { return m_dir.filePath(QStringLiteral("keys")); }
    QString writeFile(const QString &name, const QByteArray &bytes);
    QStringList local(const QStringList &options = {}) const
    {
        return QStringList{"--storage", storage(), "--keys", keysFile()} + options;
    }
    QString uploadWithGlimra(const ServerProcess &server, const QString &file, const QByteArray &key = kKey)
    {
        return test::uploadWithGlimra(m_network, server.base(), file, key);
    }
    // Every entry of the storage folder, hidden ones included.
    QStringList stored() const;

    std::unique_ptr<QTemporaryDir> m_temporary;
    QDir m_dir;
    QNetworkAccessManager m_network;
};

void UploadServerTest::init()
{
    m_temporary = std::make_unique<QTemporaryDir>();
    m_dir = QDir(m_temporary->path());
    writeFile(QStringLiteral("keys"), "# test keys\n" + kKey + "\n\n" + kOtherKey + "\n" + kDisabledKey + " disabled\n");
}

QString UploadServerTest::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

QStringList UploadServerTest::stored() const
{
    return QDir(storage()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

void UploadServerTest::uploadThenDownload_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QByteArray>("png");
    const QByteArray capture = noisePng(640);
    QTest::newRow("Glimra, 1.2 MB capture") << "glimra" << capture;
    QTest::newRow("curl, 1.2 MB capture") << "curl" << capture;
    QTest::newRow("Glimra, tiny PNG") << "glimra" << noisePng(1);
    QTest::newRow("Glimra, just under the limit") << "glimra" << pngOfSize(20 * 1024 * 1024 - 1);
}

void UploadServerTest::uploadThenDownload()
{
    QFETCH(QString, client);
    QFETCH(QByteArray, png);
    ServerProcess server(local());
    QVERIFY2(server.running(), server.errors());
    const QString file = writeFile(QStringLiteral("Glimra_area_2025-01-01_10-00-00 copy.png"), png);

    QString link;
    if (client == QLatin1String("glimra")) {
        link = uploadWithGlimra(server, file);
    } else {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-sS", "-H", "Authorization: Bearer " + kKey, "-F", "file=@" + file,
                                            server.base() + "/upload"});
        QVERIFY(curl.waitForFinished(60000));
        QCOMPARE(curl.exitCode(), 0);
        link = QJsonDocument::fromJson(curl.readAllStandardOutput()).object().value("url").toString();
    }
    QVERIFY2(link.startsWith(server.base() + "/f/"), qPrintable(link));
    QVERIFY(!link.contains(QLatin1String("Glimra_area")));

    QProcess curl;
    const QString downloaded = m_dir.filePath(QStringLiteral("downloaded.png"));
    curl.start(QStringLiteral("curl"), {"-sS", "-f", "-o", downloaded, link});
    QVERIFY(curl.waitForFinished(60000));
    QCOMPARE(curl.exitCode(), 0);
    QFile copy(downloaded);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == png);
    QCOMPARE(stored().size(), 1);
    QCOMPARE(server.stop(), 0);
}

void UploadServerTest::linkHeaders()
{
    ServerProcess server(local());
    QVERIFY2(server.running(), server.errors());
    const QByteArray png = noisePng(64);
    const QUrl link(uploadWithGlimra(server, writeFile(QStringLiteral("a.png"), png)));

    const HttpReply get = request(m_network, "GET", link);
    QCOMPARE(get.status, 200);
    QCOMPARE(get.headers.value("content-type"), QByteArray("image/png"));
    QCOMPARE(get.headers.value("content-length").toLongLong(), png.size());
    QVERIFY(get.body == png);
    static const QRegularExpression caching(QStringLiteral("^public, max-age=(\\d+), immutable$"));
    const auto maxAge = caching.match(QString::fromLatin1(get.headers.value("cache-control")));
    QVERIFY2(maxAge.hasMatch(), get.headers.value("cache-control"));
    QVERIFY(maxAge.captured(1).toInt() > 0 && maxAge.captured(1).toInt() <= 24 * 3600);
    QVERIFY(!get.headers.value("etag").isEmpty());
    QVERIFY(!get.headers.value("expires").isEmpty());

    const HttpReply head = request(m_network, "HEAD", link);
    QCOMPARE(head.status, 200);
    QCOMPARE(head.headers.value("content-length").toLongLong(), png.size());
    QVERIFY(head.body.isEmpty());

    const HttpReply revalidated = request(m_network, "GET", link, {{"If-None-Match", get.headers.value("etag")}});
    QCOMPARE(revalidated.status, 304);
    QVERIFY(revalidated.body.isEmpty());

    const HttpReply range = request(m_network, "GET", link, {{"Range", "bytes=8-15"}});
    QCOMPARE(range.status, 206);
    QVERIFY(range.body == png.mid(8, 8));

    // Another name of the same form, a mangled one, and the storage's hidden files are unknown.
    QString other = link.toString();
    other[other.size() - 6] = other[other.size() - 6] == u'A' ? u'B' : u'A';
    QCOMPARE(request(m_network, "GET", QUrl(other)).status, 404);
    QCOMPARE(request(m_network, "GET", server.url("/f/..%2Fkeys.png")).status, 404);
    QCOMPARE(request(m_network, "GET", server.url("/f/capture.png")).status, 404);
    QCOMPARE(request(m_network, "GET", server.url("/healthz")).body, QByteArray("ok"));

    // One line per request, in the combined format, never with the key.
    server.stop();
    const QList<QByteArray> lines = server.accessLog().trimmed().split('\n');
    QVERIFY2(lines.size() >= 9, server.accessLog());
    static const QRegularExpression combined(QStringLiteral(
        R"(^127\.0\.0\.1 - - \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "(GET|HEAD|POST) \S+ HTTP/1\.1" \d{3} (\d+|-) "[^"]*" "[^"]*" \d+\.\d{3}$)"));
    for (const QByteArray &line : lines)
        QVERIFY2(combined.match(QString::fromUtf8(line)).hasMatch(), line);
    QVERIFY(lines.first().contains("\"POST /upload HTTP/1.1\" 200"));
    QVERIFY(!server.accessLog().contains(kKey));
}

void UploadServerTest::deletionLinkRemovesTheCapture()
{
    ServerProcess server(local());
    QVERIFY2(server.running(), server.errors());
    const auto upload = [&](const QByteArray &png) {
        const HttpReply reply = request(m_network, "POST", server.url("/upload"),
                                        {{"Authorization", "Bearer " + kKey}, {"Content-Type", "multipart/form-data; boundary=b"}},
                                        multipart("b", "file", png));
        return QJsonDocument::fromJson(reply.body).object();
    };
    const QByteArray kept = noisePng(16);
    const QJsonObject first = upload(noisePng(16));
    const QJsonObject second = upload(kept);
    const QString link = first.value("url").toString();
    const QString deletion = first.value("deleteUrl").toString();
    QVERIFY2(deletion.startsWith(server.base() + "/d/"), qPrintable(deletion));
    // Both name the same expiry, which the answer also gives as a time.
    const QString name = link.mid(link.lastIndexOf(u'/') + 1).chopped(4);
    const QString deletionName = deletion.mid(deletion.lastIndexOf(u'/') + 1);
    QCOMPARE(deletionName.left(11), name.left(11));
    QVERIFY(deletionName != name);
    const QDateTime expires = QDateTime::fromString(first.value("expires").toString(), Qt::ISODate);
    QCOMPARE(expires.toSecsSinceEpoch(), name.left(10).toLongLong());
    QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(expires) - 24 * 3600) < 60);

    // Only DELETE of the deletion link itself removes anything.
    const HttpReply read = request(m_network, "GET", QUrl(deletion));
    QCOMPARE(read.status, 405);
    QCOMPARE(read.headers.value("allow"), QByteArray("DELETE"));
    QCOMPARE(request(m_network, "DELETE", QUrl(link)).status, 405);
    QString mangled = deletion;
    mangled[mangled.size() - 3] = mangled[mangled.size() - 3] == u'A' ? u'B' : u'A';
    QCOMPARE(request(m_network, "DELETE", QUrl(mangled)).status, 404);
    // Knowing the link gives no way to delete it.
    QCOMPARE(request(m_network, "DELETE", server.url("/d/" + name)).status, 404);
    QCOMPARE(request(m_network, "DELETE", server.url("/d/" + name + "/x")).status, 404);
    QCOMPARE(request(m_network, "GET", QUrl(link)).status, 200);
    QCOMPARE(stored().size(), 2);

    const HttpReply removed = request(m_network, "DELETE", QUrl(deletion));
    QCOMPARE(removed.status, 204);
    QVERIFY(removed.body.isEmpty());
    QCOMPARE(request(m_network, "GET", QUrl(link)).status, 404);
    QCOMPARE(request(m_network, "DELETE", QUrl(deletion)).status, 404);
    QCOMPARE(stored().size(), 1);
    const HttpReply other = request(m_network, "GET", QUrl(second.value("url").toString()));
    QCOMPARE(other.status, 200);
    QVERIFY(other.body == kept);

    // The log tells the requests apart without a token that would delete or fetch anything.
    server.stop();
    const QByteArray log = server.accessLog();
    QVERIFY2(log.contains("\"DELETE /d/" + name.left(11).toUtf8() + "~"), log);
    QVERIFY(log.contains(" 204 - \""));
    for (const QString &token : {deletionName.mid(11), name.mid(11)})
        QVERIFY2(!log.contains(token.toUtf8()), log);
}

void UploadServerTest::refusals_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");

    const QByteArray form = "multipart/form-data; boundary=XyZ";
    const QByteArray png = noisePng(8);
    QTest::newRow("no key") << QByteArray() << form << QByteArray() << multipart("XyZ", "file", png) << 401
                            << QByteArray("Missing or invalid API key");
    QTest::newRow("wrong key") << QByteArray("k-alpha-7d1f0c2e9b4a4f35a8e2") << form << QByteArray() << multipart("XyZ", "file", png)
                               << 401 << QByteArray("Missing or invalid API key");
    QTest::newRow("disabled key") << kDisabledKey << form << QByteArray() << multipart("XyZ", "file", png) << 403
                                  << QByteArray("This API key is not allowed to upload");
    QTest::newRow("not a form") << kKey << QByteArray("image/png") << QByteArray() << png << 400
                                << QByteArray("Expected a multipart form with a part named \"file\"");
    QTest::newRow("form without file") << kKey << form << QByteArray() << multipart("XyZ", "picture", png) << 400
                                       << QByteArray("The form has no part named \"file\"");
    QTest::newRow("two files") << kKey << form << QByteArray()
                               << multipart("XyZ", "file", png).replace("--XyZ--\r\n", "")
                                      + multipart("XyZ", "file", png)
                               << 400 << QByteArray("The form has more than one part named \"file\"");
    QTest::newRow("garbage body") << kKey << form << QByteArray() << QByteArray(4096, '\x17') << 400
                                  << QByteArray("The upload is not a complete multipart form");
    QTest::newRow("boundary never closed") << kKey << form << QByteArray() << multipart("XyZ", "file", png).chopped(9) << 400
                                           << QByteArray("The upload is not a complete multipart form");
    QTest::newRow("JPEG named .png") << kKey << form << QByteArray()
                                     << multipart("XyZ", "file", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF", 10)
                                                                          + QByteArray(2000, 'j'))
                                     << 415 << QByteArray("The file is not a PNG image");
    QByteArray badHeader = png;
    badHeader[25] = 5; // no such colour type
    QTest::newRow("PNG signature, bad header") << kKey << form << QByteArray() << multipart("XyZ", "file", badHeader) << 415
                                               << QByteArray("The file is not a PNG image");
    QTest::newRow("shorter than a PNG header") << kKey << form << QByteArray() << multipart("XyZ", "file", png.left(20)) << 415
                                               << QByteArray("The file is not a PNG image");
    QTest::newRow("above the size limit") << kKey << form << QByteArray() << multipart("XyZ", "file", pngOfSize(64 * 1024 + 1))
                                          << 413 << QByteArray("The capture is larger than the limit of 64 KiB");
    QTest::newRow("compressed body") << kKey << form << QByteArray("gzip") << multipart("XyZ", "file", png)
                                     << 415 << QByteArray("Compressed uploads are not accepted");
}

void UploadServerTest::refusals()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    ServerProcess server(local({"--max-size", "64K"}));
    QVERIFY2(server.running(), server.errors());

    QMap<QByteArray, QByteArray> headers{{"Content-Type", contentType}};
    if (!encoding.isEmpty())
        headers.insert("Content-Encoding", encoding);
    if (!key.isEmpty())
        headers.insert("Authorization", "Bearer " + key);
    const HttpReply reply = request(m_network, "POST", server.url("/upload"), headers, body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, message);
    QVERIFY2(stored().isEmpty(), qPrintable(stored().join(' ')));
    // The server goes on serving after each refusal.
    const QByteArray png = noisePng(8);
    QVERIFY(uploadWithGlimra(server, writeFile(QStringLiteral("ok.png"), png)).startsWith(server.base()));
}

void UploadServerTest::uploaderShowsRefusal()
{
    ServerProcess server(local());
    QVERIFY2(server.running(), server.errors());
    const QString file = writeFile(QStringLiteral("a.png"), noisePng(8));
    QCOMPARE(uploadWithGlimra(server, file, "not-a-key"),
             QStringLiteral("uploadFailed(HTTP 401: Missing or invalid API key)"));
    QCOMPARE(uploadWithGlimra(server, file, kDisabledKey),
             QStringLiteral("uploadFailed(HTTP 403: This API key is not allowed to upload)"));
    const QString text = writeFile(QStringLiteral("notes.png"), QByteArray(100, 'x'));
    QCOMPARE(uploadWithGlimra(server, text), QStringLiteral("uploadFailed(HTTP 415: The file is not a PNG image)"));
}

void UploadServerTest::rateLimitIsPerKey()
{
    ServerProcess server(local({"--rate-limit", "2/h"}));
    QVERIFY2(server.running(), server.errors());
    const QString file = writeFile(QStringLiteral("a.png"), noisePng(8));
    QVERIFY(uploadWithGlimra(server, file).startsWith(server.base()));
    QVERIFY(uploadWithGlimra(server, file).startsWith(server.base()));

    const QByteArray form = multipart("b", "file", noisePng(8));
    const HttpReply third = request(m_network, "POST", server.url("/upload"),
                                    {{"Authorization", "Bearer " + kKey}, {"Content-Type", "multipart/form-data; boundary=b"}},
                                    form);
    QCOMPARE(third.status, 429);
    QVERIFY(third.headers.value("retry-after").toInt() > 0);
    QVERIFY(uploadWithGlimra(server, file)
                .startsWith(QLatin1String("uploadFailed(HTTP 429: Too many uploads with this key; try again in ")));
    QVERIFY(uploadWithGlimra(server, file, kOtherKey).startsWith(server.base()));
    QCOMPARE(stored().size(), 3);
}

void UploadServerTest::truncatedBodyStoresNothing()
{
    ServerProcess server(local());
    QVERIFY2(server.running(), server.errors());
    const QByteArray body = multipart("b", "file", pngOfSize(300 * 1024));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(socket.waitForConnected());
    socket.write("POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKey
                 + "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(body.size() / 2));
    QVERIFY(socket.waitForBytesWritten());
    QTRY_VERIFY(!stored().isEmpty()); // the spool file of the upload under way
    socket.disconnectFromHost();      // ends the request half-way
    QTRY_VERIFY_WITH_TIMEOUT(stored().isEmpty(), 30000);
    QVERIFY(server.running());
    QVERIFY(uploadWithGlimra(server, writeFile(QStringLiteral("a.png"), noisePng(8))).startsWith(server.base()));
    QCOMPARE(stored().size(), 1);
}

void UploadServerTest::oversizedBodyRefusedEarly_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("declared length, no body sent") << "length";
    QTest::newRow("chunked, no length") << "chunked";
    QTest::newRow("curl, which waits for 100 Continue") << "curl";
}

void UploadServerTest::oversizedBodyRefusedEarly()
{
    QFETCH(QString, how);
    constexpr qint64 kBody = 100 * 1024 * 1024;
    ServerProcess server(local({"--max-size", "20M"}));
    QVERIFY2(server.running(), server.errors());
    // A first upload, so that the high-water mark already holds what any upload needs.
    QVERIFY(uploadWithGlimra(server, writeFile(QStringLiteral("a.png"), pngOfSize(2 * 1024 * 1024)))
                .startsWith(server.base()));
    const qint64 before = peakMemoryKiB(server.pid());
    QVERIFY(before > 0);

    QByteArray response;
    if (how == QLatin1String("curl")) {
        QFile big(m_dir.filePath(QStringLiteral("big.png")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write(pngOfSize(1024)) > 0 && big.resize(kBody));
        big.close();
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-sS", "-H", "Authorization: Bearer " + kKey, "-F",
                                            "file=@" + big.fileName(), "-w", "\n%{http_code}", server.base() + "/upload"});
        QVERIFY(curl.waitForFinished(60000));
        response = curl.readAllStandardOutput();
        QVERIFY2(response.endsWith("\n413"), response);
    } else {
        const bool chunked = how == QLatin1String("chunked");
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket.waitForConnected());
        socket.write("POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKey
                     + "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                     + (chunked ? QByteArray("Transfer-Encoding: chunked") : "Content-Length: " + QByteArray::number(kBody))
                     + "\r\n\r\n");
        if (chunked) {
            const QByteArray piece = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n"
                                     + pngOfSize(64 * 1024);
            socket.write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
            for (qint64 sent = piece.size(); sent < kBody && socket.bytesAvailable() == 0; sent += 64 * 1024) {
                socket.write(chunk);
                if (!socket.waitForBytesWritten(30000))
                    break;
                socket.waitForReadyRead(0);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState, 30000);
        socket.waitForReadyRead(1000);
        response = socket.readAll();
        QVERIFY2(response.startsWith("HTTP/1.1 413 "), response);
        QVERIFY(response.contains("The capture is larger than the limit of 20 MiB"));
    }
    // Nothing of the body was kept: not on disk, not in memory.
    QTRY_COMPARE(stored().size(), 1);
    const qint64 after = peakMemoryKiB(server.pid());
    QVERIFY2(after - before < 16 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(after - before)));
}

void UploadServerTest::slowClientTimesOut_data()
{
    QTest::addColumn<bool>("inHeaders");
    QTest::newRow("trickling the headers") << true;
    QTest::newRow("trickling the body") << false;
}

void UploadServerTest::slowClientTimesOut()
{
    QFETCH(bool, inHeaders);
    ServerProcess server(local({"--timeout", "2s"}));
    QVERIFY2(server.running(), server.errors());

    QByteArray start = "POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kKey
                       + "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n";
    if (!inHeaders)
        start += "\r\n--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n";
    QTcpSocket slow;
    slow.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(slow.waitForConnected());
    slow.write(start);
    // One byte every 100 ms, for as long as the server listens.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &slow, [&slow, inHeaders] {
        if (slow.state() == QAbstractSocket::ConnectedState)
            slow.write(inHeaders ? "X" : "\x89");
    });
    trickle.start(100);

    // Others are served meanwhile.
    for (int i = 0; i < 3; ++i)
        QVERIFY(uploadWithGlimra(server, writeFile(QStringLiteral("a.png"), noisePng(16))).startsWith(server.base()));

    QTRY_VERIFY_WITH_TIMEOUT(slow.state() == QAbstractSocket::UnconnectedState, 60000);
    const QByteArray response = slow.readAll();
    QVERIFY2(response.startsWith("HTTP/1.1 408 "), response);
    QCOMPARE(stored().size(), 3);
}

void UploadServerTest::concurrentUploads()
{
    constexpr int kClients = 32;
    ServerProcess server(local({"--rate-limit", "0"}));
    QVERIFY2(server.running(), server.errors());
    QList<QByteArray> pngs;
    QList<QString> files;
    for (int i = 0; i < kClients; ++i) {
        pngs.append(noisePng(160));
        files.append(writeFile(QStringLiteral("capture %1.png").arg(i), pngs.last()));
    }
    // One network manager each: a shared one would open at most six connections.
    std::vector<std::unique_ptr<QNetworkAccessManager>> networks;
    std::vector<std::unique_ptr<HTTPUploader>> uploaders;
    QList<QString> links(kClients);
    int done = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kClients; ++i) {
        networks.push_back(std::make_unique<QNetworkAccessManager>());
        uploaders.push_back(std::make_unique<HTTPUploader>(*networks.back()));
        tasks.push_back([](HTTPUploader &uploader, QString file, QString base, QString *link, int *done) -> QCoro::Task<> {
            try {
                const QUrl fileUrl = QUrl::fromLocalFile(file);
                const QUrl endpoint(base);
                const QString key = QString::fromUtf8(kKey);
                *link = co_await uploader.uploadFile(fileUrl, endpoint, key);
            } catch (const AppError &error) {
                *link = error.debugDescription();
            }
            ++*done;
        }(*uploaders.back(), files[i], server.base(), &links[i], &done));
    }
    QTRY_COMPARE_WITH_TIMEOUT(done, kClients, 120000);

    QSet<QString> distinct;
    for (int i = 0; i < kClients; ++i) {
        QVERIFY2(links[i].startsWith(server.base()), qPrintable(links[i]));
        distinct.insert(links[i]);
        const HttpReply download = request(m_network, "GET", QUrl(links[i]));
        QCOMPARE(download.status, 200);
        QVERIFY2(download.body == pngs[i], qPrintable(QStringLiteral("link %1 serves other bytes").arg(i)));
    }
    QCOMPARE(distinct.size(), kClients);
    QCOMPARE(stored().size(), kClients);
}

void UploadServerTest::expiredLinksAreRemoved()
{
    ServerProcess server(local({"--expiry", "1s"}));
    QVERIFY2(server.running(), server.errors());
    const QUrl link(uploadWithGlimra(server, writeFile(QStringLiteral("a.png"), noisePng(8))));
    QVERIFY(link.isValid());
    // The server removes the file by itself, and the link stops working.
    QTRY_VERIFY_WITH_TIMEOUT(stored().isEmpty(), 30000);
    QCOMPARE(request(m_network, "GET", link).status, 404);
}

void UploadServerTest::restartKeepsLinks()
{
    const QByteArray png = noisePng(32);
    QString link;
    {
        ServerProcess first(local());
        QVERIFY2(first.running(), first.errors());
        link = uploadWithGlimra(first, writeFile(QStringLiteral("a.png"), png));
        QCOMPARE(first.stop(), 0);
    }
    ServerProcess second(local());
    QVERIFY2(second.running(), second.errors());
    // The port differs; the name carries over.
    const QString name = link.mid(link.indexOf(QLatin1String("/f/")));
    const HttpReply download = request(m_network, "GET", second.url(name));
    QCOMPARE(download.status, 200);
    QVERIFY(download.body == png);
}

void UploadServerTest::hangupReloadsKeys()
{
    ServerProcess server(local());
    QVERIFY2(server.running(), server.errors());
    const QString file = writeFile(QStringLiteral("a.png"), noisePng(8));
    const QByteArray newKey = "k-delta-93f0e8c1a7b2";
    QVERIFY(uploadWithGlimra(server, file, newKey).contains(QLatin1String("HTTP 401")));

    writeFile(QStringLiteral("keys"), newKey + "\n" + kKey + " disabled\n");
    server.signal(SIGHUP);
    QTRY_VERIFY(server.errors().contains("reloaded 2 keys"));
    QVERIFY(uploadWithGlimra(server, file, newKey).startsWith(server.base()));
    QVERIFY(uploadWithGlimra(server, file, kKey).contains(QLatin1String("HTTP 403")));

    // A broken file keeps the keys in force.
    writeFile(QStringLiteral("keys"), "");
    server.signal(SIGHUP);
    QTRY_VERIFY(server.errors().contains("kept the old keys"));
    QVERIFY(uploadWithGlimra(server, file, newKey).startsWith(server.base()));
}

void UploadServerTest::badConfigurationRefusesToStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no storage") << QStringList{"--keys", "KEYS"} << "--storage is required";
    QTest::newRow("no keys") << QStringList{"--storage", "STORAGE"} << "--keys is required";
    QTest::newRow("keys file missing") << QStringList{"--storage", "STORAGE", "--keys", "STORAGE/none"}
                                       << "cannot read the keys file";
    QTest::newRow("keys file empty") << QStringList{"--storage", "STORAGE", "--keys", "EMPTY"} << "holds no key";
    QTest::newRow("bad size") << QStringList{"--storage", "STORAGE", "--keys", "KEYS", "--max-size", "20X"}
                              << "max-size: \"20X\" is not a size";
    QTest::newRow("size that would wrap") << QStringList{"--storage", "STORAGE", "--keys", "KEYS", "--max-size", "18446744073709551615"}
                                          << "max-size: \"18446744073709551615\" is larger than the largest limit, 1024G";
    QTest::newRow("proxy that is no address") << QStringList{"--storage", "STORAGE", "--keys", "KEYS", "--trusted-proxies", "10.0.0.1,proxy.lan"}
                                              << "trusted-proxies: \"proxy.lan\" is not an address or address block";
    QTest::newRow("unknown option") << QStringList{"--storage", "STORAGE", "--keys", "KEYS", "--colour", "red"}
                                    << "unknown option \"colour\"";
    QTest::newRow("config file line") << QStringList{"--config", "CONFIG"} << "CONFIG:2: expiry: \"soon\" is not a duration";
}

void UploadServerTest::badConfigurationRefusesToStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    writeFile(QStringLiteral("empty"), "# nothing\n");
    writeFile(QStringLiteral("config"), "storage = " + storage().toUtf8() + "\nexpiry = soon\n");
    const QMap<QString, QString> paths{{"KEYS", keysFile()},
                                       {"STORAGE", storage()},
                                       {"EMPTY", m_dir.filePath("empty")},
                                       {"CONFIG", m_dir.filePath("config")}};
    for (QString &argument : arguments)
        for (auto it = paths.begin(); it != paths.end(); ++it)
            argument.replace(it.key(), it.value());
    message.replace(QLatin1String("CONFIG"), paths["CONFIG"]);
    QProcess process;
    process.start(QStringLiteral(GLIMRA_UPLOAD_SERVER), arguments);
    QVERIFY(process.waitForFinished(30000));
    QVERIFY(process.exitCode() != 0);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
}

QTEST_GUILESS_MAIN(UploadServerTest)
#include "tst_uploadserver.moc"
