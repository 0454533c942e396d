/*
 * Drives CustomHTTPUploader against a local recording server. Each test builds a Configuration,
 * either by hand or from an sxcu text run through importSxcu, then checks both what the server
 * received and the link or error text that came back. init scripts a default 200 answer holding a
 * JSON url and writes a small PNG-headed file, so a test that only needs a successful upload can
 * just call upload(). The upload helper folds success and failure into one string, the link or the
 * AppError's debug description, so data rows compare outcomes as plain text. One test starts the
 * program's own server process and goes through upload, fetch and deletion.
 */
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include "core/AppError.h"
#include "core/CustomUploaderConfiguration.h"
#include "support/RecordingHttpServer.h"
#include "ServerTestSupport.h"
#include "support/TestSupport.h"
#include "upload/CustomHTTPUploader.h"

using namespace glimra;
using Configuration = CustomUploaderConfiguration;
using Reply = test::RecordingHttpServer::Reply;
// Registers Reply as a metatype so that answers_data can use it as a column type and answers can
// QFETCH it.
Q_DECLARE_METATYPE(Reply)

// Any HTTP upload service, as its configuration (or imported custom-uploader file) describes it:
// what goes out, how the link is read back, and what the user is told when it is not there.
class CustomHTTPUploaderTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. It binds the server only once, clears
    // what it recorded, restores the default 200 answer and rewrites m_file, which
    // theProgramsOwnServer replaces with its own file.
    void init();
    void requests_data();
    void requests();
    void answers_data();
    void answers();
    void redirectIsNotFollowed();
    void unsafeHeaderSendsNothing();
    void theProgramsOwnServer();
    void connectionTestUploadsAProbeImage();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The link, or the error's debug description.
    QString upload(const Configuration &configuration, HTTPUploadReceipt *receipt = nullptr);
    Configuration imported(const QByteArray &sxcu);

    // Lives as long as the test object, so the files from every test share one directory, which is
    // removed when the object is destroyed.
    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;
    // Bound once and reused by every test, so its base URL stays the same for the whole run; init
    // resets its requests and its script.
    test::RecordingHttpServer m_server;
    // The file that upload() sends. init sets it, and theProgramsOwnServer points it at a real
    // PNG.
    QString m_file;
};

void CustomHTTPUploaderTest::init()
{
    // port() is zero only until the first successful listen, so later calls to init reuse the same
    // socket.
    if (!m_server.port())
        QVERIFY(m_server.listen());
    m_server.clear();
    m_server.script({Reply{200, R"({"url":"https://example.test/s/abc"})"}});
    // Holds the eight PNG signature bytes followed by "bytes", 13 in all. The requests rows expect
    // exactly these bytes as a raw body, or their first four inside a multipart part.
    m_file = writeFile(QStringLiteral("Glimra 2026-12-13.png"), QByteArray("\x89PNG\r\n\x1a\nbytes", 13));
}

// Returns the full path, or an empty string when the file cannot be opened for writing. QFile
// closes when it leaves scope, so the bytes are on disk before the path is used.
QString CustomHTTPUploaderTest::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}

// Uses a fresh uploader on the shared network manager for each call and blocks in test::waitFor
// until the task ends. receipt is written only on success, so after a failure the caller's receipt
// keeps whatever it held before.
QString CustomHTTPUploaderTest::upload(const Configuration &configuration, HTTPUploadReceipt *receipt)
{
    CustomHTTPUploader uploader(m_network);
    try {
        const HTTPUploadReceipt got = test::waitFor(uploader.upload(QUrl::fromLocalFile(m_file), configuration));
        if (receipt)
            *receipt = got;
        return got.link;
    } catch (const AppError &error) {
        return error.debugDescription();
    }
}

// Substitutes the server's base URL for every BASE in the text before importing, so sxcu rows can
// be written without knowing the port. A refused import ends the whole run through qFatal,
// printing the refusal's reason.
Configuration CustomHTTPUploaderTest::imported(const QByteArray &sxcu)
{
    QByteArray file = sxcu;
    file.replace("BASE", m_server.baseUrl());
    const auto read = importSxcu(file);
    if (const auto *refused = std::get_if<SxcuRefusal>(&read))
        qFatal("refused: %s", qPrintable(refused->reason));
    return std::get<Configuration>(read);
}

// Each row gives an sxcu text, the method and path the server must record, one header written as
// "name: value", and byte strings that must each appear somewhere in the body. An empty inBody
// list means only the header is checked.
void CustomHTTPUploaderTest::requests_data()
{
    QTest::addColumn<QByteArray>("sxcu");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("header"); // name: value, names lower-cased
    QTest::addColumn<QByteArrayList>("inBody");

    // The multipart body must hold the Arguments field as its own part, and a file part carrying
    // the file's name, an image/png type and the start of the file's bytes.
    QTest::newRow("multipart with a field and a key header")
        << QByteArray(R"({"RequestURL": "BASE/api/upload", "Headers": {"Authorization": "abc123"}, "FileFormName": "file",
                        "Arguments": {"album": "work"}, "URL": "{json:url}"})")
        << QByteArray("POST") << QByteArray("/api/upload") << QByteArray("authorization: abc123")
        << QByteArrayList{"name=\"album\"\r\n\r\nwork\r\n", "name=\"file\"; filename=\"Glimra 2026-12-13.png\"\r\nContent-Type: image/png\r\n\r\n\x89PNG"};
    // Both {filename} in the URL and the space in the Parameters value go out percent-encoded.
    // With Body Binary the whole 13-byte file is the body, sent with Content-Type image/png.
    QTest::newRow("raw file by PUT to its own name, with a query")
        << QByteArray(R"({"RequestMethod": "PUT", "RequestURL": "BASE/u/{filename}", "Parameters": {"key": "k 1"},
                        "Body": "Binary", "URL": "{json:url}"})")
        << QByteArray("PUT") << QByteArray("/u/Glimra%202026-12-13.png?key=k%201") << QByteArray("content-type: image/png")
        << QByteArrayList{QByteArray("\x89PNG\r\n\x1a\nbytes", 13)};
    // The {base64:...} placeholder is filled in inside the header value before sending. The form
    // name f[] goes out unchanged as the part's name.
    QTest::newRow("basic login in a header")
        << QByteArray(R"({"RequestURL": "BASE/up", "Headers": {"Authorization": "Basic {base64:anna:pw}"}, "FileFormName": "f[]",
                        "URL": "{json:url}"})")
        << QByteArray("POST") << QByteArray("/up") << QByteArray("authorization: Basic YW5uYTpwdw==")
        << QByteArrayList{"name=\"f[]\"; filename="};
    // Even with no Headers at all, the User-Agent names the program and the build's
    // GLIMRA_VERSION.
    QTest::newRow("the program's name to the server") << QByteArray(R"({"RequestURL": "BASE/up", "FileFormName": "f", "URL": "{json:url}"})")
                                                      << QByteArray("POST") << QByteArray("/up")
                                                      << QByteArray("user-agent: Glimra/" GLIMRA_VERSION) << QByteArrayList{};
}

// Every row must succeed with init's default answer, and must make exactly one request.
void CustomHTTPUploaderTest::requests()
{
    QFETCH(QByteArray, sxcu);
    QFETCH(QByteArray, header);
    QFETCH(QByteArrayList, inBody);
    QCOMPARE(upload(imported(sxcu)), QStringLiteral("https://example.test/s/abc"));
    QCOMPARE(m_server.requests().size(), 1);
    const auto &request = m_server.requests().first();
    QTEST(request.method, "method");
    QTEST(request.path, "path");
    // Splits "authorization: abc123" at the first colon, giving "authorization". mid(name.size() +
    // 2) then skips the colon and the space to leave "abc123". Only the first colon splits, so a
    // value may itself hold colons.
    const QByteArray name = header.left(header.indexOf(':'));
    QCOMPARE(request.headers.value(name), header.mid(name.size() + 2));
    for (const QByteArray &part : inBody)
        QVERIFY2(request.body.contains(part), request.body.constData());
}

// Each row pairs a URL rule and an error-message rule with one scripted answer. outcome is the
// link read back or the AppError's debug description, and BASE in it stands for the server's base
// URL.
void CustomHTTPUploaderTest::answers_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("JSON path") << "{json:files[0].url}" << "" << Reply{200, R"({"files":[{"url":"https://f.example/u/1.png"}]})"}
                               << "https://f.example/u/1.png";
    QTest::newRow("whole body") << "" << "" << Reply{200, "https://w.example/2.png\n", "text/plain"} << "https://w.example/2.png";
    QTest::newRow("header") << "{header:Location}" << "" << Reply{201, "", "text/plain", 0, {"Location: https://h.example/3.png"}}
                            << "https://h.example/3.png";
    QTest::newRow("regex") << R"x({regex:href='([^']+)'|1})x" << "" << Reply{200, "<a href='https://r.example/4.png'>ok</a>", "text/html"}
                           << "https://r.example/4.png";
    // A link starting with a slash is resolved against the service's root. Here the request URL is
    // BASE/up, so /i/5.png becomes BASE/i/5.png.
    QTest::newRow("from the service's root") << "{json:path}" << "" << Reply{200, R"({"path":"/i/5.png"})"} << "BASE/i/5.png";
    QTest::newRow("sign-in page instead of JSON")
        << "{json:url}" << "" << Reply{200, "<!DOCTYPE html>\n<html><title>Sign in</title></html>", "text/html"}
        << "uploadFailed(HTTP 200: The answer is not JSON: \"<!DOCTYPE html>\".)";
    QTest::newRow("path on an object") << "{json:data}" << "" << Reply{200, R"({"data":{"link":"x"}})"}
                                       << "uploadFailed(HTTP 200: data in the answer is an object, not a link.)";
    QTest::newRow("a body that is no link") << "" << "" << Reply{200, R"({"ok":true})"}
                                            << "uploadFailed(HTTP 200: The link read from the answer is not a web address: \"{\"ok\":true}\")";
    QTest::newRow("not a web address") << "{json:url}" << "" << Reply{200, R"x({"url":"javascript:alert(1)"})x"}
                                       << "uploadFailed(HTTP 200: The link read from the answer is not a web address: \"javascript:alert(1)\")";
    QTest::newRow("refused, with the service's message") << "{json:url}" << "{json:error.message}"
                                                         << Reply{403, R"({"error":{"message":"Quota exceeded"}})"}
                                                         << "uploadFailed(HTTP 403: Quota exceeded)";
    // The error rule expects JSON but the body is plain text, so it finds nothing and the body
    // itself becomes the message.
    QTest::newRow("refused, the message not found: the body") << "{json:url}" << "{json:error}" << Reply{500, "Internal error", "text/plain"}
                                                              << "uploadFailed(HTTP 500: Internal error)";
    // For a web page the page's title is quoted. The next row has no title, so it quotes
    // "<!DOCTYPE html>", which is the part before the first line break.
    QTest::newRow("refused with a proxy's web page")
        << "{json:url}" << "" << Reply{502, "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>nginx</body></html>", "text/html"}
        << "uploadFailed(HTTP 502: The service answered with a web page: \"502 Bad Gateway\")";
    QTest::newRow("refused with an untitled web page")
        << "{json:url}" << "" << Reply{401, "<!DOCTYPE html>\n<p>Log in first</p>", "text/html"}
        << "uploadFailed(HTTP 401: The service answered with a web page: \"<!DOCTYPE html>\")";
    // 1100 KiB of text is over the 1 MiB limit, so even the catch-all {response} rule never gets
    // the body.
    QTest::newRow("answer over 1 MiB") << "{response}" << "" << Reply{200, QByteArray(1100 * 1024, 'a'), "text/plain"}
                                       << "uploadFailed(HTTP 200: The response is larger than 1 MiB)";
}

// Builds the Configuration by hand, setting only the request URL and the two rules. This puts each
// row's answer straight against the reading rules.
void CustomHTTPUploaderTest::answers()
{
    QFETCH(QString, url);
    QFETCH(QString, errorMessage);
    QFETCH(Reply, reply);
    QFETCH(QString, outcome);
    m_server.script({reply});
    Configuration configuration;
    configuration.requestURL = QString::fromUtf8(m_server.baseUrl()) + QStringLiteral("/up");
    configuration.url = url;
    configuration.errorMessage = errorMessage;
    // QString::replace changes outcome in place and returns it, so the expected text already holds
    // the real base URL when it is compared.
    QCOMPARE(upload(configuration), outcome.replace(QStringLiteral("BASE"), QString::fromUtf8(m_server.baseUrl())));
}

// A redirect is answered as the failure it is: the keys never reach where it points.
void CustomHTTPUploaderTest::redirectIsNotFollowed()
{
    // A second server on its own port plays the redirect target, and it must end up recording
    // nothing.
    test::RecordingHttpServer login;
    QVERIFY(login.listen());
    m_server.script({Reply{302, "moved", "text/plain", 0, {"Location: " + login.baseUrl() + "/login?next=/up"}}});
    Configuration configuration;
    configuration.requestURL = QString::fromUtf8(m_server.baseUrl()) + QStringLiteral("/up");
    configuration.headers = {{QStringLiteral("X-Api-Key"), QStringLiteral("secret-1")}};
    // The message names the target without its query, only up to /login.
    QCOMPARE(upload(configuration),
             QStringLiteral("uploadFailed(HTTP 302: the service sent the upload on to %1/login, which Glimra does not follow)")
                 .arg(QString::fromUtf8(login.baseUrl())));
    // Exactly one request reaches the first server, so the upload was neither retried nor re-sent.
    QCOMPARE(m_server.requests().size(), 1);
    QVERIFY(login.requests().isEmpty());
}

// A header from an imported file that would start another header (or end the request's head)
// is refused before anything goes out.
void CustomHTTPUploaderTest::unsafeHeaderSendsNothing()
{
    Configuration configuration;
    configuration.requestURL = QString::fromUtf8(m_server.baseUrl()) + QStringLiteral("/up");
    // The value carries CR LF followed by a whole new header line.
    configuration.headers = {{QStringLiteral("X-Note"), QStringLiteral("a\r\nX-Injected: 1")}};
    QCOMPARE(upload(configuration),
             QStringLiteral("invalidConfiguration(The header \"X-Note\" cannot be sent: it holds a line break or a colon)"));
    // The 50 ms wait gives any request that did go out time to arrive before the test asserts that
    // none did.
    QTest::qWait(50);
    QVERIFY(m_server.requests().isEmpty());
}

// The program's own upload server as a custom service: the link serves the same bytes, and the
// deletion link read from the answer removes them.
void CustomHTTPUploaderTest::theProgramsOwnServer()
{
    QTemporaryDir storage;
    const QString keys = storage.filePath(QStringLiteral("keys"));
    QFile keyFile(keys);
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    // Writes the key as the file's only line. The same key goes into the Authorization header
    // below, so the server accepts the upload.
    keyFile.write(test::kKey + "\n");
    keyFile.close();
    // Storage and the key file both sit in the temporary directory, so everything the server
    // stores is removed with it.
    test::ServerProcess server({QStringLiteral("--storage"), storage.filePath(QStringLiteral("files")), QStringLiteral("--keys"), keys});
    QVERIFY2(server.running(), server.errors().constData());
    // A generated PNG, compared byte for byte with what the link later serves.
    const QByteArray png = test::noisePng(64);
    m_file = writeFile(QStringLiteral("own.png"), png);

    QByteArray sxcu = R"({"Name": "own", "RequestURL": "SERVER/upload", "Headers": {"Authorization": "Bearer KEY"},
                          "Body": "MultipartFormData", "FileFormName": "file", "URL": "{json:url}", "DeletionURL": "{json:deleteUrl}"})";
    // QByteArray::replace returns the array itself, so the two replacements chain on sxcu.
    sxcu.replace("SERVER", server.base().toUtf8()).replace("KEY", test::kKey);
    const auto read = importSxcu(sxcu);
    QVERIFY(std::holds_alternative<Configuration>(read));
    HTTPUploadReceipt receipt;
    // The receipt is needed for the deletion link that the DeletionURL rule reads from the answer.
    const QString link = upload(std::get<Configuration>(read), &receipt);
    QVERIFY2(link.startsWith(server.base()), qPrintable(link));
    const test::HttpReply served = test::request(m_network, "GET", QUrl(link));
    QCOMPARE(served.status, 200);
    QCOMPARE(served.body, png);
    QVERIFY(receipt.details.deletionLink);
    // 204 means the file was deleted, so the following GET of the same link must give 404.
    QCOMPARE(test::request(m_network, "DELETE", *receipt.details.deletionLink).status, 204);
    QCOMPARE(test::request(m_network, "GET", QUrl(link)).status, 404);
}

// What the forms' Test connection sends: a real PNG, as a capture goes, and the link read back.
void CustomHTTPUploaderTest::connectionTestUploadsAProbeImage()
{
    // With Body Binary, the probe image is the request body itself, so the body can be loaded as a
    // PNG.
    const Configuration configuration =
        imported(R"({"RequestURL": "BASE/up", "Body": "Binary", "Headers": {"X-Api-Key": "k1"}, "URL": "{json:url}"})");
    CustomHTTPUploader uploader(m_network);
    // testConnection returns the link read back, just as an upload does, here from init's default
    // answer.
    QCOMPARE(test::waitFor(uploader.testConnection(configuration)), QStringLiteral("https://example.test/s/abc"));
    QCOMPARE(m_server.requests().size(), 1);
    const QByteArray body = m_server.requests().first().body;
    QVERIFY(body.startsWith("\x89PNG\r\n\x1a\n"));
    QImage probe;
    QVERIFY(probe.loadFromData(body, "PNG"));
    // The probe is a generated 2 by 2 picture, not the file in m_file.
    QCOMPARE(probe.size(), QSize(2, 2));
    QCOMPARE(m_server.requests().first().headers.value("x-api-key"), QByteArray("k1"));

    // Scripts a failure for the same uploader. A refused test must throw, with the plain-text body
    // as its message.
    m_server.script({Reply{500, "disk full", "text/plain"}});
    try {
        test::waitFor(uploader.testConnection(configuration));
        QFAIL("the refused test passed");
    } catch (const AppError &error) {
        QCOMPARE(error.debugDescription(), QStringLiteral("uploadFailed(HTTP 500: disk full)"));
    }
}

QTEST_GUILESS_MAIN(CustomHTTPUploaderTest)
#include "tst_customhttpuploader.moc"
