/*
 * Drives HTTPUploader against a local recording server. It checks where an upload is sent, the
 * exact multipart body, the bearer header, how each reply status and body becomes a link or an
 * AppError, and what gets logged. Most tests go through the upload helper, which folds the result
 * into one string. Many also capture log lines, to check that keys, passwords and hostile reply
 * text are kept out of the log or escaped. Other tests hold the uploader themselves to check
 * connectAhead's single connection, refusal of an untrusted TLS certificate, the receipt's
 * deletion link and expiry, and removeUpload's DELETE.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/AppError.h"
#include "core/Logging.h"
#include "platform/TcpLowDelay.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"
#include "upload/HTTPUploader.h"

using namespace glimra;


// QTest runs the slots in declaration order, and each _data slot supplies the rows of the slot
// with the same name.
class HTTPUploaderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void uploadAddress_data();
    void uploadAddress();
    void bodyBytes_data();
    void bodyBytes();
    void authorizationHeader_data();
    void authorizationHeader();
    void replies_data();
    void replies();
    void redirectsAreNotFollowed_data();
    void redirectsAreNotFollowed();
    void hostileReplies_data();
    void hostileReplies();
    void passwordInEndpointNeverShown_data();
    void passwordInEndpointNeverShown();
    void closedPortIsNetworkFailure();
    void callerEndsWithTheUpload_data();
    void callerEndsWithTheUpload();
    void unreadableFileSendsNothing();
    void connectionOpenedAheadCarriesTheUpload_data();
    void connectionOpenedAheadCarriesTheUpload();
    void untrustedCertificateIsNetworkFailure_data();
    void untrustedCertificateIsNetworkFailure();
    void receiptTellsDeletionLinkAndExpiry_data();
    void receiptTellsDeletionLinkAndExpiry();
    void removeUpload_data();
    void removeUpload();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The link, or the error's debug description.
    QString upload(const QString &path, const QByteArray &endpoint, std::optional<QString> key = std::nullopt);

    QTemporaryDir m_dir;
    // Shared by tests that only need a result. Tests that count connections or leftover replies
    // make their own manager, so earlier tests cannot affect the count.
    QNetworkAccessManager m_network;
    // Bound once and reused; init resets its recorded requests and scripted answer before every
    // row.
    test::RecordingHttpServer m_server;
};

void HTTPUploaderTest::init()
{
    if (!m_server.port())
        QVERIFY(m_server.listen());
    m_server.clear();
    // Default answer for tests that do not script their own.
    m_server.script({test::RecordingHttpServer::Reply{200, R"({"url":"https://example.test/s/abc"})"}});
}

// Returns the path, or an empty string when the file cannot be created. QFile closes when it
// leaves scope, so the bytes are on disk before any upload reads them.
QString HTTPUploaderTest::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}

// Makes a fresh uploader on the shared manager and blocks until the task ends. The key is passed
// through as given, so trimming and dropping blank keys are left to the uploader.
QString HTTPUploaderTest::upload(const QString &path, const QByteArray &endpoint, std::optional<QString> key)
{
    HTTPUploader uploader(m_network);
    try {
        return test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(path), QUrl(QString::fromUtf8(endpoint)), key));
    } catch (const AppError &error) {
        return error.debugDescription();
    }
}

// The endpoint's path decides where the POST goes: /upload is appended unless the last whole path
// component is already "upload". For example, /api/files and /api/files/ both go to
// /api/files/upload, /upload/ stays as written, and /myupload becomes /myupload/upload because a
// partial match does not count.
void HTTPUploaderTest::uploadAddress_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("sentTo");
    QTest::newRow("no path") << QByteArray() << QByteArray("/upload");
    QTest::newRow("single slash") << QByteArray("/") << QByteArray("/upload");
    QTest::newRow("other folder") << QByteArray("/api/files") << QByteArray("/api/files/upload");
    QTest::newRow("other folder with slash") << QByteArray("/api/files/") << QByteArray("/api/files/upload");
    QTest::newRow("upload") << QByteArray("/upload") << QByteArray("/upload");
    QTest::newRow("upload with slash") << QByteArray("/upload/") << QByteArray("/upload/");
    QTest::newRow("nested upload") << QByteArray("/api/upload") << QByteArray("/api/upload");
    QTest::newRow("only whole component") << QByteArray("/myupload") << QByteArray("/myupload/upload");
}

void HTTPUploaderTest::uploadAddress()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, sentTo);
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    QCOMPARE(upload(file, m_server.baseUrl() + path), QStringLiteral("https://example.test/s/abc"));
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests()[0].method, QByteArray("POST"));
    QCOMPARE(m_server.requests()[0].path, sentTo);
}

// Each row's file must appear byte for byte inside the multipart body, whatever its name or
// content.
void HTTPUploaderTest::bodyBytes_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    // The explicit length of 13 is needed because the content holds a zero byte, which would
    // otherwise end the literal early.
    QTest::newRow("binary") << "Glimra_fullScreen_2026-12-13_10-00-00.png" << QByteArray("\x89PNG\r\n\x1a\n\0\xff--", 13);
    QTest::newRow("name with spaces") << "my shot (1).png" << QByteArray("x");
    QTest::newRow("empty file") << "empty.png" << QByteArray();
}

// Uploads the same file twice. The first request is checked byte for byte; the second only needs a
// different boundary.
void HTTPUploaderTest::bodyBytes()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    const QString file = writeFile(fileName, content);
    upload(file, m_server.baseUrl() + "/upload");
    upload(file, m_server.baseUrl() + "/upload");
    QCOMPARE(m_server.requests().size(), 2);

    const auto &request = m_server.requests()[0];
    const QByteArray contentType = request.headers.value("content-type");
    // The boundary is "Boundary-" followed by five groups of uppercase hex digits, 8-4-4-4-12
    // long. The captured value is then used to build the exact body expected.
    const QRegularExpression pattern(QStringLiteral(
        "^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    const auto match = pattern.match(QString::fromLatin1(contentType));
    QVERIFY2(match.hasMatch(), contentType.constData());
    const QByteArray boundary = match.captured(1).toLatin1();

    // The file name goes into the part as UTF-8, the part type is application/octet-stream
    // whatever the extension, and the body ends with the closing boundary and CR LF. An empty file
    // leaves nothing between the part's blank line and that closing CR LF.
    const QByteArray expected = "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
    QCOMPARE(request.body, expected);
    // Server logs tell the program's uploads apart.
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Glimra/" GLIMRA_VERSION));
    // A fresh boundary per upload.
    QVERIFY(m_server.requests()[1].headers.value("content-type") != contentType);
}

void HTTPUploaderTest::authorizationHeader_data()
{
    QTest::addColumn<QVariant>("key"); // invalid: none
    QTest::addColumn<QByteArray>("header"); // empty: no header
    // Spaces and the newline are trimmed before "Bearer " is put in front. A key made only of
    // whitespace sends no header, the same as no key.
    QTest::newRow("trimmed") << QVariant(QStringLiteral(" k3y-123\n")) << QByteArray("Bearer k3y-123");
    QTest::newRow("plain") << QVariant(QStringLiteral("abc")) << QByteArray("Bearer abc");
    QTest::newRow("blank") << QVariant(QStringLiteral("  \t\n")) << QByteArray();
    QTest::newRow("none") << QVariant() << QByteArray();
}

void HTTPUploaderTest::authorizationHeader()
{
    QFETCH(QVariant, key);
    QFETCH(QByteArray, header);
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    // Captures the log during the upload so the key can be searched for afterwards.
    logging::LogCapture logs;
    upload(file, m_server.baseUrl(), key.isValid() ? std::optional(key.toString()) : std::nullopt);
    // QList::value returns an empty request when nothing was recorded, so a missing request fails
    // the header comparisons instead of crashing.
    const auto &headers = m_server.requests().value(0).headers;
    QCOMPARE(headers.contains("authorization"), !header.isEmpty());
    QCOMPARE(headers.value("authorization"), header);
    if (!header.isEmpty())
        QVERIFY(logs.matching(QString::fromLatin1(header.mid(7))).isEmpty());
}

// status and body form one scripted reply; result is the link or error text, and logLine is the
// exact log line expected. The error line includes the body for most statuses but not for 429. A
// body that is not valid UTF-8 is replaced by "Unknown server error" in both the message and the
// log.
void HTTPUploaderTest::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logLine"); // "%1" stands for the upload address

    QTest::newRow("401") << 401 << QByteArray("invalid key") << "uploadFailed(HTTP 401: invalid key)"
                         << "com.glimra.app.http_upload error HTTP upload failed reason=unauthorized status=401 endpoint=%1 body=invalid key";
    QTest::newRow("403") << 403 << QByteArray("no") << "uploadFailed(HTTP 403: no)"
                         << "com.glimra.app.http_upload error HTTP upload failed reason=forbidden status=403 endpoint=%1 body=no";
    QTest::newRow("429") << 429 << QByteArray("slow down") << "uploadFailed(HTTP 429: slow down)"
                         << "com.glimra.app.http_upload error HTTP upload failed reason=rate_limited status=429 endpoint=%1";
    QTest::newRow("502 empty") << 502 << QByteArray() << "uploadFailed(HTTP 502: )"
                               << "com.glimra.app.http_upload error HTTP upload failed reason=http_error status=502 endpoint=%1 body=";
    QTest::newRow("500 not UTF-8") << 500 << QByteArray("\xff\xfe\xfd") << "uploadFailed(HTTP 500: Unknown server error)"
                                   << "com.glimra.app.http_upload error HTTP upload failed reason=http_error status=500 endpoint=%1 body=Unknown server error";
    // A url containing a space is returned as it is, and extra members such as expires make no
    // difference.
    QTest::newRow("200 with url") << 200 << QByteArray(R"({"url":"https://x.test/a b","expires":3})") << "https://x.test/a b"
                                  << "com.glimra.app.http_upload info HTTP upload succeeded endpoint=%1";
    // Only an empty url is refused, because whitespace is not trimmed.
    QTest::newRow("200 url of spaces") << 200 << QByteArray(R"({"url":"  "})") << "  "
                                       << "com.glimra.app.http_upload info HTTP upload succeeded endpoint=%1";
    // An empty logLine marks a decode failure. replies checks those by their fixed decode_response
    // prefix, because the parser's error text after it varies.
    QTest::newRow("200 without url") << 200 << QByteArray(R"({"link":"x"})") << "uploadFailed(Invalid response payload)" << "";
    QTest::newRow("200 plain text") << 200 << QByteArray("done") << "uploadFailed(Invalid response payload)" << "";
    QTest::newRow("200 url not a string") << 200 << QByteArray(R"({"url":5})") << "uploadFailed(Invalid response payload)" << "";
    QTest::newRow("200 empty url") << 200 << QByteArray(R"({"url":""})") << "uploadFailed(Upload response URL is empty)"
                                   << "com.glimra.app.http_upload error HTTP upload failed reason=empty_url endpoint=%1";
    QTest::newRow("204") << 204 << QByteArray() << "uploadFailed(Invalid response payload)" << "";
}

// An endpoint of /v1 is sent to /v1/upload, and that is the address every log line must name.
void HTTPUploaderTest::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(QString, logLine);
    m_server.script({test::RecordingHttpServer::Reply{status, body}});
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    logging::LogCapture logs;
    QCOMPARE(upload(file, m_server.baseUrl() + "/v1"), result);
    QCOMPARE(m_server.requests().size(), 1);
    const QString address = QString::fromLatin1(m_server.baseUrl() + "/v1/upload");
    QVERIFY(logs.contains(QStringLiteral("com.glimra.app.http_upload info HTTP upload start localFile=%1 endpoint=%2")
                              .arg(file, address)));
    // A decode failure ends with a parser message, so only the fixed text up to "error=" is
    // matched.
    if (result.startsWith(QLatin1String("uploadFailed(Invalid response payload)")))
        QVERIFY(!logs.matching(QStringLiteral("reason=decode_response endpoint=") + address + QStringLiteral(" error=")).isEmpty());
    else
        QVERIFY2(logs.contains(logLine.arg(address)), qPrintable(logs.lines().join(u'\n')));
}

// Each of the five redirect statuses is tried twice: once pointing to another server and once to
// the same one.
void HTTPUploaderTest::redirectsAreNotFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("otherOrigin");
    for (const int status : {301, 302, 303, 307, 308}) {
        QTest::addRow("%d to another origin", status) << status << true;
        QTest::addRow("%d to the same origin", status) << status << false;
    }
}

// A redirect is answered as the status it is: the key never reaches another server, and an upload
// turned into a GET is never a success.
void HTTPUploaderTest::redirectsAreNotFollowed()
{
    QFETCH(int, status);
    QFETCH(bool, otherOrigin);
    test::RecordingHttpServer other;
    QVERIFY(other.listen());
    // A same-origin target is not followed either, so both rows expect the same outcome.
    const QByteArray location = (otherOrigin ? other.baseUrl() : m_server.baseUrl()) + "/elsewhere";
    m_server.script({test::RecordingHttpServer::Reply{status, "moved", "text/plain", 0, {"Location: " + location}}});
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    // The redirect's body "moved" becomes the error message, as with any other status that is not
    // a success.
    QCOMPARE(upload(file, m_server.baseUrl(), QStringLiteral("k3y")), QStringLiteral("uploadFailed(HTTP %1: moved)").arg(status));
    QCOMPARE(m_server.requests().size(), 1);
    QVERIFY(other.requests().isEmpty());
}

// Each row sends a reply that is cut short, oversized, split inside a character or shaped like a
// log line. Every row must produce exactly one error log line, under 1000 characters, and no
// success line.
void HTTPUploaderTest::hostileReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("declaredLength"); // -1: the body's own
    QTest::addColumn<QString>("result");        // a trailing "*" matches any rest
    QTest::addColumn<QString>("logLine");       // part of the error line; %1 the upload address
    QTest::addColumn<QByteArray>("header");     // a further header line, if any

    // The declared Content-Length is longer than the body sent, so the reply ends early. That is a
    // network failure, and its text after "networkFailed(" is not fixed.
    QTest::newRow("JSON shorter than declared") << 200 << QByteArray(R"({"url":"https://x.test/a"})") << qint64(100)
                                                << "networkFailed(*" << "reason=network endpoint=" << QByteArray();
    QTest::newRow("error shorter than declared") << 500 << QByteArray("oops") << qint64(100) << "networkFailed(*"
                                                 << "reason=network endpoint=" << QByteArray();
    // The gzip form of {"url":"https://x.test/a"} without its last 8 bytes, its check sum and size.
    const QByteArray compressed("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x2d\xca\x51\xb2\x52\xca\x28\x29"
                                "\x29\x28\xb6\xd2\xd7\xaf\xd0\x2b\x49\x2d\x2e\xd1\x4f\x54\xaa\x05\x00",
                                38);
    // 46 bytes are declared but only the 38 shown are sent, with gzip encoding, so this too must
    // be a network failure rather than a decode error.
    QTest::newRow("compressed JSON cut short") << 200 << compressed << qint64(46) << "networkFailed(*"
                                               << "reason=network endpoint=" << QByteArray("Content-Encoding: gzip");
    // Error text is cut to 500 characters followed by U+2026, the ellipsis, in both the message
    // and the log line.
    const QString cutText = QString(500, u'A') + QChar(0x2026);
    // 32 << 20 bytes is 32 MiB. Reading stops at 1 MiB, and the message keeps only the first 500
    // characters.
    QTest::newRow("32 MiB error text") << 500 << QByteArray(32 << 20, 'A') << qint64(-1)
                                       << "uploadFailed(HTTP 500: " + cutText + ")"
                                       << "reason=http_error status=500 endpoint=%1 body=" + cutText << QByteArray();
    // 2 << 20 bytes of padding push an otherwise valid success over the 1 MiB limit, and this is
    // reported as a decode failure.
    QTest::newRow("2 MiB JSON") << 200 << R"({"url":"https://x.test/a","pad":")" + QByteArray(2 << 20, 'p') + "\"}"
                                << qint64(-1) << "uploadFailed(Invalid response payload)"
                                << "reason=decode_response endpoint=%1 error=The response is larger than 1 MiB" << QByteArray();
    // Two-byte characters, one byte out of step: the limit falls inside a character.
    const QString accents = QString(499, QChar(0xE9));
    // U+00E9 takes two bytes in UTF-8, and the leading "a" shifts every pair by one, so the 1 MiB
    // cut falls inside a character. The message is still "a" plus 499 accented characters, 500 in
    // all, then the ellipsis.
    QTest::newRow("limit inside a character") << 502 << "a" + QString(1 << 20, QChar(0xE9)).toUtf8() << qint64(-1)
                                              << "uploadFailed(HTTP 502: a" + accents + QChar(0x2026) + ")"
                                              << "body=a" + accents << QByteArray();
    // The body holds a newline and an escape sequence. The message keeps them as sent, but the log
    // writes them as \n and \x1b, so the body cannot start a line that looks like a success.
    QTest::newRow("forged log line") << 500 << QByteArray("no\ncom.glimra.app.http_upload info HTTP upload succeeded endpoint=forged\x1b[0m")
                                     << qint64(-1)
                                     << "uploadFailed(HTTP 500: no\ncom.glimra.app.http_upload info HTTP upload succeeded endpoint=forged\x1b[0m)"
                                     << "body=no\\ncom.glimra.app.http_upload info HTTP upload succeeded endpoint=forged\\x1b[0m" << QByteArray();
}

// Builds one text/plain reply, overriding its length or adding one header only when the row asks
// for it.
void HTTPUploaderTest::hostileReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(qint64, declaredLength);
    QFETCH(QString, result);
    QFETCH(QString, logLine);
    QFETCH(QByteArray, header);
    test::RecordingHttpServer::Reply reply{status, body, "text/plain"};
    if (declaredLength >= 0)
        reply.declaredLength = declaredLength;
    if (!header.isEmpty())
        reply.headers = {header};
    m_server.script({reply});
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    logging::LogCapture logs;
    const QString outcome = upload(file, m_server.baseUrl());
    // A trailing "*" means only the start is compared; outcome.left(200) keeps a long failure
    // message readable.
    if (result.endsWith(u'*'))
        QVERIFY2(outcome.startsWith(result.chopped(1)), qPrintable(outcome.left(200)));
    else
        QCOMPARE(outcome, result);

    const QString address = QString::fromLatin1(m_server.baseUrl() + "/upload");
    const QStringList errors = logs.matching(QStringLiteral("com.glimra.app.http_upload error HTTP upload failed "));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QString(logLine).replace(QLatin1String("%1"), address)), qPrintable(errors[0].left(300)));
    // Cutting must keep even the 32 MiB row's log line under 1000 characters.
    QVERIFY(errors[0].size() < 1000);
    // No line may claim success, which also catches a forged line written out unescaped.
    for (const QString &line : logs.lines())
        QVERIFY2(!line.startsWith(QLatin1String("com.glimra.app.http_upload info HTTP upload succeeded")), qPrintable(line));
}

void HTTPUploaderTest::passwordInEndpointNeverShown_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("declaredLength"); // -1: the body's own
    // The three rows cover the success log, the HTTP error path and a network failure caused by a
    // short reply.
    QTest::newRow("success") << 200 << qint64(-1);
    QTest::newRow("server error") << 500 << qint64(-1);
    QTest::newRow("network error") << 200 << qint64(500);
}

void HTTPUploaderTest::passwordInEndpointNeverShown()
{
    QFETCH(int, status);
    QFETCH(qint64, declaredLength);
    test::RecordingHttpServer::Reply reply{status, R"({"url":"https://x.test/a"})"};
    if (declaredLength >= 0)
        reply.declaredLength = declaredLength;
    m_server.script({reply});
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    logging::LogCapture logs;
    // Puts a user and a password into the endpoint's authority and adds /v1.
    const QByteArray withPassword = m_server.baseUrl().replace("http://", "http://anna:s3cret-pw@") + "/v1";
    const QString outcome = upload(file, withPassword);
    QVERIFY(!outcome.contains(QLatin1String("s3cret-pw")));
    QVERIFY2(logs.matching(QStringLiteral("s3cret-pw")).isEmpty(), qPrintable(logs.lines().join(u'\n')));
    // The start line shows the user but not the password, and appears exactly once.
    QCOMPARE(logs.matching(QStringLiteral("HTTP upload start localFile=%1 endpoint=%2/v1/upload")
                               .arg(file, QString::fromLatin1(m_server.baseUrl()).replace(QLatin1String("http://"), QLatin1String("http://anna@"))))
                 .size(),
             1);
}

void HTTPUploaderTest::closedPortIsNetworkFailure()
{
    // Binds a free local port and closes it straight away, so a connection to it is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    logging::LogCapture logs;
    const QString result = upload(file, "http://127.0.0.1:" + QByteArray::number(port));
    // "networkFailed(" is 14 characters and "networkFailed()" is 15, so anything longer has some
    // error text inside the parentheses.
    QVERIFY2(result.startsWith(QLatin1String("networkFailed(")) && result.size() > 15, qPrintable(result));
    QCOMPARE(logs.matching(QStringLiteral("HTTP upload failed reason=network endpoint=http://127.0.0.1:%1/upload error=").arg(port)).size(), 1);
}

void HTTPUploaderTest::callerEndsWithTheUpload_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    // A plain success, where the reply ends normally before the upload returns.
    QTest::newRow("link") << 200 << QByteArray(R"({"url":"https://example.test/s/abc"})") << "https://example.test/s/abc";
    // Cut at 1 MiB: the reply is aborted from a queued call, and ends inside that abort().
    QTest::newRow("32 MiB error text") << 500 << QByteArray(32 << 20, 'A')
                                       << "uploadFailed(HTTP 500: " + QString(500, u'A') + QChar(0x2026) + ")";
}

// A caller whose network manager lives in the coroutine that awaits the upload, as a small tool's
// does, ends the manager as soon as the upload returns. A reply still alive then (cut short and
// only scheduled for deletion, with Qt's network thread still delivering to it) took such a
// caller down with SIGSEGV: when the upload returns, its reply is gone.
void HTTPUploaderTest::callerEndsWithTheUpload()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    m_server.script({test::RecordingHttpServer::Reply{status, body, "text/plain"}});
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    qsizetype repliesLeft = -1;
    // The arguments are taken by value so they live in the coroutine frame across the co_await.
    // The manager is local to the coroutine and is destroyed when it returns.
    const auto caller = [](QString path, QByteArray endpoint, qsizetype *left) -> QCoro::Task<QString> {
        QNetworkAccessManager network;
        HTTPUploader uploader(network);
        const QUrl fileUrl = QUrl::fromLocalFile(path);
        const QUrl address(QString::fromUtf8(endpoint));
        QString outcome;
        try {
            outcome = co_await uploader.uploadFile(fileUrl, address, std::nullopt);
        } catch (const AppError &error) {
            outcome = error.debugDescription();
        }
        *left = network.findChildren<QNetworkReply *>().size();
        co_return outcome;
    };
    QCOMPARE(test::waitFor(caller(file, m_server.baseUrl(), &repliesLeft)), result);
    QCOMPARE(repliesLeft, 0);
}

void HTTPUploaderTest::connectionOpenedAheadCarriesTheUpload_data()
{
    // aheadCalls is how many times connectAhead runs before the upload. The second row's endpoint
    // already ends in /upload, and the third row calls twice, which must not open a second
    // connection.
    QTest::addColumn<int>("aheadCalls");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("once") << 1 << QByteArray();
    QTest::newRow("upload path given") << 1 << QByteArray("/upload");
    QTest::newRow("again before the upload") << 2 << QByteArray("/api");
}

// A capture's upload goes out on the connection opened while the picture was taken: the server
// sees that connection before any request, and no other.
void HTTPUploaderTest::connectionOpenedAheadCarriesTheUpload()
{
    QFETCH(int, aheadCalls);
    QFETCH(QByteArray, path);
    QNetworkAccessManager network;
    HTTPUploader uploader(network);
    const QUrl endpoint(QString::fromUtf8(m_server.baseUrl() + path));
    const QString file = writeFile(QStringLiteral("a.png"), "png");
    // After each call the server must have seen exactly one connection in total, so a repeated
    // call must not open another.
    for (int call = 0; call < aheadCalls; ++call) {
        uploader.connectAhead(endpoint);
        QTRY_COMPARE(m_server.connections(), 1);
    }
    QVERIFY(m_server.requests().isEmpty());
    // The manager lets go of what it made for it: nothing piles up capture after capture.
    QTRY_COMPARE(network.findChildren<QNetworkReply *>().size(), 0);
    // The request's body goes out right behind its head, not once the server acknowledged it.
    const QList<int> connections = tcpConnectionsTo(m_server.port());
    // At least one connection to the server's port must be found. Each one must have TCP_NODELAY
    // set, which getsockopt reports as 1.
    QVERIFY(!connections.isEmpty());
    for (const int connection : connections) {
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        QVERIFY(getsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0);
        QCOMPARE(noDelay, 1);
    }

    // The key is given only now, yet it still reaches the server as a Bearer header over the
    // connection opened earlier.
    QCOMPARE(test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(file), endpoint, QStringLiteral("k"))),
             QStringLiteral("https://example.test/s/abc"));
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests()[0].headers.value("authorization"), QByteArray("Bearer k"));
    // Still one connection, so the upload went out on the one opened ahead.
    QCOMPARE(m_server.connections(), 1);
}

// The file is never written, so reading fails before any request is made. The log names the path
// with the reason read_file.
void HTTPUploaderTest::unreadableFileSendsNothing()
{
    logging::LogCapture logs;
    const QString missing = m_dir.filePath(QStringLiteral("gone.png"));
    QCOMPARE(upload(missing, m_server.baseUrl()), QStringLiteral("uploadFailed(Unable to read file for upload)"));
    QVERIFY(m_server.requests().isEmpty());
    QCOMPARE(logs.matching(QStringLiteral("HTTP upload failed reason=read_file path=") + missing + QStringLiteral(" error=")).size(), 1);
}

namespace {

// Accepts TLS connections with a self-signed certificate nobody trusts.
class SelfSignedTlsServer : public QTcpServer
{
public:
    // Set by the test before listen, then applied to every accepted socket.
    QSslConfiguration configuration;
    // Counts connections that started a server handshake, whether or not it finished, since the
    // client refuses the certificate.
    int handshakes = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Each socket is a child of the server and is freed along with it.
        auto *socket = new QSslSocket(this);
        socket->setSslConfiguration(configuration);
        socket->setSocketDescriptor(descriptor);
        ++handshakes;
        socket->startServerEncryption();
    }
};

} // namespace

void HTTPUploaderTest::untrustedCertificateIsNetworkFailure_data()
{
    QTest::addColumn<bool>("connectedAhead");
    QTest::addColumn<int>("handshakes");
    QTest::newRow("upload alone") << false << 1;
    // The connection opened ahead is refused as the upload's own would be; the upload tries its
    // own and is refused too.
    QTest::newRow("connection opened ahead") << true << 2;
}

void HTTPUploaderTest::untrustedCertificateIsNetworkFailure()
{
    QFETCH(bool, connectedAhead);
    QFETCH(int, handshakes);
    // Skips the test where Qt has no TLS backend.
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    const QString certificate = m_dir.filePath(QStringLiteral("cert.pem"));
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                                "-subj", "/CN=127.0.0.1", "-days", "1"}),
             0);
    QFile keyFile(key), certificateFile(certificate);
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certificateFile.open(QIODevice::ReadOnly));
    SelfSignedTlsServer server;
    // Starts from the default configuration and adds only the key and the certificate.
    server.configuration = QSslConfiguration::defaultConfiguration();
    server.configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    server.configuration.setLocalCertificate(QSslCertificate(certificateFile.readAll()));
    QVERIFY(server.listen(QHostAddress::LocalHost));

    const QString file = writeFile(QStringLiteral("a.png"), "png");
    const QByteArray endpoint = "https://127.0.0.1:" + QByteArray::number(server.serverPort());
    QNetworkAccessManager network;
    HTTPUploader uploader(network);
    // The connection opened ahead must finish its one handshake and release its reply before the
    // upload starts, so the handshake count stays exact.
    if (connectedAhead) {
        uploader.connectAhead(QUrl(QString::fromUtf8(endpoint)));
        QTRY_COMPARE(server.handshakes, 1);
        QTRY_COMPARE(network.findChildren<QNetworkReply *>().size(), 0);
    }
    logging::LogCapture logs;
    QString result;
    try {
        result = test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(file), QUrl(QString::fromUtf8(endpoint)), std::nullopt));
    } catch (const AppError &error) {
        result = error.debugDescription();
    }
    QVERIFY2(result.startsWith(QLatin1String("networkFailed(")), qPrintable(result));
    QCOMPARE(server.handshakes, handshakes);
    // Exactly one network failure is logged, even when the connection opened ahead was refused
    // first.
    QCOMPARE(logs.matching(QStringLiteral("HTTP upload failed reason=network")).size(), 1);
}

// BASE in both columns stands for the server's base URL. An empty column means the receipt must
// hold no such value.
void HTTPUploaderTest::receiptTellsDeletionLinkAndExpiry_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("deletionLink"); // BASE: the endpoint's own server
    QTest::addColumn<QString>("expires");
    QTest::newRow("both") << QByteArray(R"({"url":"https://x/f/1.png","deleteUrl":"BASE/d/17-abc","expires":"2026-12-14T15:55:46Z"})")
                          << "BASE/d/17-abc" << "2026-12-14T15:55:46Z";
    QTest::newRow("only the link") << QByteArray(R"({"url":"https://x/f/1.png"})") << QString() << QString();
    // A reply cannot send a later Delete to another server, nor anywhere but the web.
    QTest::newRow("deletion elsewhere") << QByteArray(R"({"url":"https://x/f/1.png","deleteUrl":"http://10.0.0.1:80/d/1"})")
                                        << QString() << QString();
    QTest::newRow("deletion as a file") << QByteArray(R"({"url":"https://x/f/1.png","deleteUrl":"file:///home/u/.ssh/id_rsa"})")
                                        << QString() << QString();
    // A number as deleteUrl and text that is no date as expires are both left out, without failing
    // the upload.
    QTest::newRow("members of other forms") << QByteArray(R"({"url":"https://x/f/1.png","deleteUrl":17,"expires":"soon"})")
                                            << QString() << QString();
}

void HTTPUploaderTest::receiptTellsDeletionLinkAndExpiry()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, deletionLink);
    QFETCH(QString, expires);
    const QByteArray base = m_server.baseUrl();
    // Replaces BASE in the row's own answer buffer, then scripts it as a 200 reply.
    m_server.script({{200, answer.replace("BASE", base)}});
    HTTPUploader uploader(m_network);
    const QString path = writeFile(QStringLiteral("a.png"), "\x89PNG");
    const HTTPUploadReceipt receipt =
        test::waitFor(uploader.upload(QUrl::fromLocalFile(path), QUrl(QString::fromUtf8(base)), QStringLiteral("k")));
    QCOMPARE(receipt.link, QStringLiteral("https://x/f/1.png"));
    deletionLink.replace(QLatin1String("BASE"), QString::fromUtf8(base));
    QCOMPARE(receipt.details.deletionLink ? receipt.details.deletionLink->toString() : QString(), deletionLink);
    // The expiry is compared in UTC and ISO form, as the row writes it.
    QCOMPARE(receipt.details.linkExpiresAt ? receipt.details.linkExpiresAt->toUTC().toString(Qt::ISODate) : QString(), expires);
}

// removeUpload returns true when the file was deleted and false on 404, and throws on any other
// failure.
void HTTPUploaderTest::removeUpload_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("removed") << 204 << QByteArray() << "removed";
    QTest::newRow("gone already") << 404 << QByteArray("Not found") << "gone";
    QTest::newRow("server busy") << 503 << QByteArray("try again later") << "uploadFailed(HTTP 503: try again later)";
    QTest::newRow("refused") << 403 << QByteArray("no") << "uploadFailed(HTTP 403: no)";
}

void HTTPUploaderTest::removeUpload()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    m_server.clear();
    m_server.script({{status, body, "text/plain"}});
    HTTPUploader uploader(m_network);
    const QUrl link(QString::fromUtf8(m_server.baseUrl()) + QStringLiteral("/d/1797263746-n34Pz5ARObanAEyoVsiyjg"));
    logging::LogCapture log;
    QString result;
    try {
        // Maps true to "removed" and false to "gone"; a thrown AppError becomes its debug
        // description.
        result = test::waitFor(uploader.removeUpload(link)) ? QStringLiteral("removed") : QStringLiteral("gone");
    } catch (const AppError &error) {
        result = error.debugDescription();
    }
    QCOMPARE(result, outcome);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().first().method, QByteArray("DELETE"));
    // The DELETE goes to the link's own path, unchanged.
    QCOMPARE(m_server.requests().first().path, QByteArray("/d/1797263746-n34Pz5ARObanAEyoVsiyjg"));
    // The link is its own credential: no key goes with it, and the log never shows it.
    QVERIFY(!m_server.requests().first().headers.contains("authorization"));
    QVERIFY(!log.lines().join('\n').contains(QStringLiteral("n34Pz5ARObanAEyoVsiyjg")));
}

QTEST_GUILESS_MAIN(HTTPUploaderTest)
#include "tst_httpuploader.moc"
