/*
 * Tests S3Uploader in two groups: checks of its static helpers for object keys, links, refusal
 * texts and address-to-key mapping that need no store, and uploads, link fetches and deletes
 * against a live store. initTestCase must run first; when it finds no store it leaves m_endpoint
 * empty and each store test skips. A store test makes a fresh bucket, writes a capture with
 * writeCapture, drives the uploader's asynchronous result to completion with test::waitFor, then
 * fetches links back through the shared m_network. uploadFailure flattens an upload's outcome into
 * one line of text, so refusals can be compared by their words.
 */
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "SigV4.h"
#include "tools/upload-server/ServerTestSupport.h"
#include "core/AppError.h"
#include "core/Logging.h"
#include "support/S3TestStore.h"
#include "support/TestSupport.h"
#include "upload/S3Uploader.h"

// The S3 destination against OpenStack Swift's S3 layer on 127.0.0.1, which checks every SigV4
// signature and payload hash; links are fetched back as a browser would. Swift's own API
// (tempauth) makes the buckets and opens one to the public.
using namespace glimra;
using glimra::test::HttpReply;

// Qt Test runs each private slot as a test function, and a slot ending in _data supplies the rows
// for the slot of the same name without that suffix.
class S3UploaderTest : public QObject
{
    Q_OBJECT

private slots:
    void objectKeys();
    void linksOfBothAddressings_data();
    void linksOfBothAddressings();
    void refusalsInWords_data();
    void refusalsInWords();
    void objectAddressesAndTheirKeys_data();
    void objectAddressesAndTheirKeys();

    // Against the store.
    void initTestCase();
    void uploadedLinkServesTheSameBytes_data();
    void uploadedLinkServesTheSameBytes();
    void expiredLinkIsRefused();
    void storeRefusalsAreNamed_data();
    void storeRefusalsAreNamed();
    void storeNotAnswering();
    void connectionTest();
    void connectionTestNamesTheStep();
    void multipartUploadServesTheSameBytes();
    void failedMultipartUploadLeavesNoParts_data();
    void failedMultipartUploadLeavesNoParts();
    void deleteObject();

private:
    // Needs m_store to hold a store, so it is only called after the m_endpoint check has let the
    // test go on.
    S3Configuration bucket(const QString &name) const { return m_store->bucket(name); }
    // Returns the name of a bucket made for the caller; with publicRead set, its objects can be
    // fetched without signing.
    QString newBucket(bool publicRead) const { return m_store->makeBucket(publicRead); }
    // Returns the path of the written file, or an empty string when the file cannot be opened or
    // not every byte was written.
    QString writeCapture(const QString &name, const QByteArray &bytes);
    // Returns "<uploaded: link>" when the upload goes through and "caseName: reason" when it
    // throws AppError; any other exception passes on to the test.
    QString uploadFailure(const S3Configuration &configuration, const QString &secret);

    // Shared by every uploader and by every fetch made to check a result.
    QNetworkAccessManager m_network;
    // Empty when no store could be opened; set once in initTestCase.
    std::optional<test::S3TestStore> m_store;
    // Empty exactly when there is no store, which is the skip test of every store test function.
    QByteArray m_endpoint;
    // Sent as X-Auth-Token for the Swift API listings that look inside containers.
    QByteArray m_token;
    // Base of Swift's own container URLs; a container URL is this value, a slash and the bucket
    // name.
    QByteArray m_storageUrl;
    // Holds every capture the tests write; QTemporaryDir removes it with its contents when the
    // test object is destroyed.
    QTemporaryDir m_dir;
};

namespace {

// qgetenv gives an empty QByteArray for an unset variable, so a missing secret turns into an empty
// secret, not an error.
QByteArray environment(const char *name)
{
    return qgetenv(name);
}

// A configuration for the tests that need no store: no secret is stored in it, and the endpoint
// carries a non-default port so that port handling shows in the expected links.
S3Configuration example(S3Configuration::Addressing addressing)
{
    S3Configuration configuration;
    configuration.endpoint = QStringLiteral("https://s3.example.org:8443");
    configuration.bucket = QStringLiteral("shots");
    configuration.accessKeyId = QStringLiteral("AKIDEXAMPLE");
    configuration.addressing = addressing;
    return configuration;
}

} // namespace

// Two keys for the same prefix and file name must differ, so uploads of equal names cannot
// overwrite each other. The expected shape is the prefix, 32 lowercase hex characters, a slash,
// then the file name unchanged with its space; \A and \z make the whole key match.
void S3UploaderTest::objectKeys()
{
    const QString first = S3Uploader::newObjectKey(QStringLiteral("glimra/"), QStringLiteral("Shot 1.png"));
    const QString second = S3Uploader::newObjectKey(QStringLiteral("glimra/"), QStringLiteral("Shot 1.png"));
    static const QRegularExpression shape(QStringLiteral("\\Aglimra/[0-9a-f]{32}/Shot 1\\.png\\z"));
    QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    QVERIFY(first != second);
}

// The public base URL ends in two slashes, and its expected link has one slash before the key, so
// extra trailing slashes are dropped. The space in the key becomes %20 in every row.
void S3UploaderTest::linksOfBothAddressings_data()
{
    QTest::addColumn<bool>("virtualHosted");
    QTest::addColumn<bool>("publicLinks");
    QTest::addColumn<QString>("expectedStart");
    QTest::newRow("path style, pre-signed") << false << false << "https://s3.example.org:8443/shots/glimra/a%20b.png?X-Amz-Algorithm=";
    QTest::newRow("virtual-hosted, pre-signed") << true << false << "https://shots.s3.example.org:8443/glimra/a%20b.png?X-Amz-Algorithm=";
    QTest::newRow("public base URL") << false << true << "https://cdn.example.org/x/glimra/a%20b.png";
}

// A fixed signing time makes the date in the credential scope fixed, so the expected credential
// can be written out.
void S3UploaderTest::linksOfBothAddressings()
{
    QFETCH(bool, virtualHosted);
    QFETCH(bool, publicLinks);
    QFETCH(QString, expectedStart);
    S3Configuration configuration = example(virtualHosted ? S3Configuration::Addressing::virtualHosted
                                                          : S3Configuration::Addressing::path);
    if (publicLinks) {
        configuration.links = S3Configuration::Links::publicBaseURL;
        configuration.publicBaseURL = QStringLiteral("https://cdn.example.org/x//");
    }
    // The signing time is passed in rather than read from the clock, which is what lets
    // expiredLinkIsRefused sign a link in the past.
    const QString link = S3Uploader::objectLink(configuration, QStringLiteral("secret"), QStringLiteral("glimra/a b.png"),
                                                1369353600);
    QVERIFY2(link.startsWith(expectedStart), qPrintable(link));
    if (publicLinks) {
        // A public link must be exactly base plus key, with no query parameters at all.
        QCOMPARE(link, expectedStart);
        return;
    }
    // The configuration sets no lifetime, so 86400 seconds is the default; the ampersands on both
    // sides make it a whole parameter, not the start of a longer number.
    QVERIFY2(link.contains(QLatin1String("&X-Amz-Expires=86400&")), qPrintable(link));
    QVERIFY2(link.contains(QLatin1String("X-Amz-Credential=AKIDEXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request")),
             qPrintable(link));
    // The secret must never leak into a link.
    QVERIFY2(!link.contains(QLatin1String("secret")), qPrintable(link));
}

// Each row maps a status and an S3 error body to the user's words: a phrase picked by the error
// code, then status, code and message in parentheses.
void S3UploaderTest::refusalsInWords_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    // The single-quoted XML declaration and the extra StringToSign element must not disturb
    // parsing, and StringToSign stays out of the text.
    QTest::newRow("signature") << 403
                               << QByteArray("<?xml version='1.0'?><Error><Code>SignatureDoesNotMatch</Code><Message>The "
                                             "request signature we calculated does not match</Message>"
                                             "<StringToSign>x</StringToSign></Error>")
                               << "The store refused the signature: check the secret key (HTTP 403 "
                                  "SignatureDoesNotMatch: The request signature we calculated does not match)";
    QTest::newRow("clock") << 403
                           << QByteArray("<Error><Code>RequestTimeTooSkewed</Code><Message>The difference is too "
                                         "large.</Message></Error>")
                           << "This computer's clock is too far from the store's (HTTP 403 RequestTimeTooSkewed: The "
                              "difference is too large.)";
    QTest::newRow("region") << 400
                            << QByteArray("<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region "
                                          "'us-east-1' is wrong; expecting 'eu-north-1'</Message></Error>")
                            << "Wrong region (HTTP 400 AuthorizationHeaderMalformed: the region 'us-east-1' is wrong; "
                               "expecting 'eu-north-1')";
    // XML entities in the message are decoded before they are shown.
    QTest::newRow("entities decoded") << 403
                                      << QByteArray("<Error><Code>AccessDenied</Code><Message>a &amp; b &lt;c&gt;"
                                                    "</Message></Error>")
                                      << "Access denied (HTTP 403 AccessDenied: a & b <c>)";
    QTest::newRow("unknown key") << 403
                                 << QByteArray("<Error><Code>InvalidAccessKeyId</Code><Message>The AWS Access Key Id you "
                                               "provided does not exist in our records.</Message></Error>")
                                 << "The store does not know the access key ID (HTTP 403 InvalidAccessKeyId: The AWS "
                                    "Access Key Id you provided does not exist in our records.)";
    // Without a body there is no code or message, so the parentheses hold the status alone.
    QTest::newRow("HEAD without body") << 404 << QByteArray() << "Not found (HTTP 404)";
    QTest::newRow("redirect") << 301 << QByteArray() << "Wrong region or endpoint: the bucket is elsewhere (HTTP 301)";
    // A body that is not S3 error XML gives the generic phrase and the status only.
    QTest::newRow("not XML") << 502 << QByteArray("<html>Bad gateway") << "The store refused the request (HTTP 502)";
}

void S3UploaderTest::refusalsInWords()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(S3Uploader::describeRefusal(status, body), expected);
}

// A bucket's objects are recognised by scheme, host, port and the whole bucket segment; any
// difference, a query string, or a path naming only the bucket gives no key.
void S3UploaderTest::objectAddressesAndTheirKeys_data()
{
    QTest::addColumn<bool>("virtualHosted");
    QTest::addColumn<QString>("address"); // empty: the object's own, made by objectURL
    QTest::addColumn<QString>("expectedKey"); // empty: not an object of the bucket
    // The key holds characters that must be percent-encoded in a URL, so that the round trip
    // through objectURL and keyOf shows they are decoded back.
    const QString key = QString::fromUtf8("glimra/0f/r\xC3\xA4k & 100%+?#.png");
    QTest::newRow("path style") << false << QString() << key;
    QTest::newRow("virtual-hosted") << true << QString() << key;
    // The upper-case host is still recognised, so hosts are compared without regard to case.
    QTest::newRow("path style, written out") << false << "https://S3.example.org:8443/shots/glimra/a%20b.png"
                                             << "glimra/a b.png";
    QTest::newRow("another bucket") << false << "https://s3.example.org:8443/other/glimra/a.png" << QString();
    // "shots2" starts with "shots", so the bucket must match a whole path segment, not a prefix.
    QTest::newRow("a bucket that starts alike") << false << "https://s3.example.org:8443/shots2/glimra/a.png" << QString();
    QTest::newRow("another store") << false << "https://s3.example.net:8443/shots/glimra/a.png" << QString();
    QTest::newRow("another port") << false << "https://s3.example.org/shots/glimra/a.png" << QString();
    QTest::newRow("plain HTTP") << false << "http://s3.example.org:8443/shots/glimra/a.png" << QString();
    QTest::newRow("the bucket itself") << false << "https://s3.example.org:8443/shots/" << QString();
    QTest::newRow("a signed link") << false << "https://s3.example.org:8443/shots/glimra/a.png?X-Amz-Signature=1" << QString();
    QTest::newRow("virtual-hosted, other bucket") << true << "https://other.s3.example.org:8443/glimra/a.png" << QString();
}

// With no address given, the URL comes from objectURL for the expected key; otherwise the
// written-out address is parsed.
void S3UploaderTest::objectAddressesAndTheirKeys()
{
    QFETCH(bool, virtualHosted);
    QFETCH(QString, address);
    QFETCH(QString, expectedKey);
    const S3Configuration configuration = example(virtualHosted ? S3Configuration::Addressing::virtualHosted
                                                                : S3Configuration::Addressing::path);
    // Rebuilding the URL from its text checks that objectURL's encoding survives toString and
    // parsing, as it must for an address read back from the history.
    QUrl url = address.isEmpty() ? S3Uploader::objectURL(configuration, expectedKey) : QUrl(address);
    // The history keeps the address as text.
    url = QUrl(url.toString());
    const std::optional<QString> key = S3Uploader::keyOf(configuration, url);
    if (expectedKey.isEmpty())
        QVERIFY2(!key, qPrintable(url.toString() + QStringLiteral(" -> ") + key.value_or(QString())));
    else
        QCOMPARE(key, std::optional<QString>(expectedKey));
}

// S3TestStore::open gives no store when none is set up. If the endpoint variable is set anyway,
// the empty result counts as a failure, not a skip.
void S3UploaderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_store = test::S3TestStore::open();
    if (!m_store) {
        QVERIFY2(qEnvironmentVariableIsEmpty("GLIMRA_TEST_S3_ENDPOINT"), "the store started but gave no token");
        return;
    }
    // Copies kept so the store tests read plain fields; m_endpoint left empty marks the run as
    // storeless.
    m_endpoint = m_store->endpoint.toUtf8();
    m_token = m_store->token;
    m_storageUrl = m_store->storageUrl;
}

// The name is used as given, so spaces and characters needing encoding reach the uploader as they
// would from a real capture.
QString S3UploaderTest::writeCapture(const QString &name, const QByteArray &bytes)
{
    QFile file(QDir(m_dir.path()).filePath(name));
    // WriteOnly truncates, so a second call with the same name replaces the earlier file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

QString S3UploaderTest::uploadFailure(const S3Configuration &configuration, const QString &secret)
{
    // Upload failures reach AppError before any link is made, so a small noise image is enough.
    const QString file = writeCapture(QStringLiteral("refused.png"), test::noisePng(16));
    S3Uploader uploader(m_network);
    try {
        const QString link = test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(file), configuration, secret));
        return QStringLiteral("<uploaded: ") + link + u'>';
    } catch (const AppError &error) {
        return error.caseName() + QStringLiteral(": ") + error.reason();
    }
}

// The third name holds &, %, + and ?, which must be encoded in both the key and the link.
void S3UploaderTest::uploadedLinkServesTheSameBytes_data()
{
    QTest::addColumn<bool>("publicLinks");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("pre-signed") << false << "Glimra 2026-12-13 at 23.40.01.png";
    QTest::newRow("public base URL") << true << "shot.png";
    QTest::newRow("name to encode") << false << QString::fromUtf8("r\xC3\xA4k & 100%+?.png");
}

// The public-link row points the base URL straight at the Swift container, which works because the
// bucket was made public-read.
void S3UploaderTest::uploadedLinkServesTheSameBytes()
{
    if (m_endpoint.isEmpty())
        QSKIP(test::kNoS3Store);
    QFETCH(bool, publicLinks);
    QFETCH(QString, fileName);
    const QString name = newBucket(publicLinks);
    S3Configuration configuration = bucket(name);
    if (publicLinks) {
        configuration.links = S3Configuration::Links::publicBaseURL;
        configuration.publicBaseURL = QString::fromUtf8(m_storageUrl) + u'/' + name;
    }
    const QByteArray png = test::noisePng(300);
    const QString file = writeCapture(fileName, png);
    QVERIFY(!file.isEmpty());

    S3Uploader uploader(m_network);
    const QString link = test::waitFor(
        uploader.uploadFile(QUrl::fromLocalFile(file), configuration, QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"))));
    // Pre-signed links are path-style under the endpoint and bucket; public links hang under the
    // configured base. The "/glimra/" segment expects keys in that prefix.
    QVERIFY2(link.startsWith(configuration.links == S3Configuration::Links::presigned
                                 ? QString::fromUtf8(m_endpoint) + u'/' + name + QStringLiteral("/glimra/")
                                 : configuration.publicBaseURL + QStringLiteral("/glimra/")),
             qPrintable(link));

    // Nobody's credentials but the link's own.
    const HttpReply fetched = test::request(m_network, "GET", QUrl::fromEncoded(link.toUtf8(), QUrl::StrictMode));
    QCOMPARE(fetched.status, 200);
    QVERIFY(fetched.body == png);
    // The stored object must carry the PNG content type, or a browser would not show it as an
    // image.
    QCOMPARE(fetched.headers.value("content-type"), QByteArray("image/png"));
}

// Uploads an object, then signs a second link for it as of two hours ago with a one-hour lifetime,
// which ran out an hour ago.
void S3UploaderTest::expiredLinkIsRefused()
{
    if (m_endpoint.isEmpty())
        QSKIP(test::kNoS3Store);
    S3Configuration configuration = bucket(newBucket(false));
    configuration.linkLifetimeSeconds = 3600;
    const QString file = writeCapture(QStringLiteral("expiring.png"), test::noisePng(32));
    S3Uploader uploader(m_network);
    const QString secret = QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"));
    const QString link = test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(file), configuration, secret));
    const QUrl url = QUrl::fromEncoded(link.toUtf8(), QUrl::StrictMode);
    // The path is "/bucket/key", so its sections by '/' are an empty one, the bucket, then the
    // key; section 2 onward is the key with its own slashes, e.g. "/b/glimra/x/a.png" gives
    // "glimra/x/a.png".
    const QString key = QUrl::fromPercentEncoding(url.path().toUtf8()).section(u'/', 2);
    // The same object's link as signed two hours ago, for one hour: it is over.
    const QString expired = S3Uploader::objectLink(configuration, secret, key, std::time(nullptr) - 2 * 3600);
    // The fresh link still works, so the refusal that follows comes from the expiry and not from a
    // missing object.
    QCOMPARE(test::request(m_network, "GET", url).status, 200);
    const HttpReply refused = test::request(m_network, "GET", QUrl::fromEncoded(expired.toUtf8(), QUrl::StrictMode));
    QCOMPARE(refused.status, 403);
}

// fault names the one thing broken in each row: the secret, the bucket or the access key ID.
void S3UploaderTest::storeRefusalsAreNamed_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expectedStart");
    QTest::addColumn<QString>("expectedCode");
    QTest::newRow("wrong secret") << "secret" << "uploadFailed: The store refused the signature: check the secret key (HTTP 403"
                                  << "SignatureDoesNotMatch";
    QTest::newRow("no such bucket") << "bucket" << "uploadFailed: No such bucket (HTTP 404" << "NoSuchBucket";
    // Swift's tempauth cannot tell a key it does not know from a wrong secret; other stores answer
    // InvalidAccessKeyId (its words are in refusalsInWords).
    QTest::newRow("unknown access key") << "access key" << "uploadFailed: The store refused the signature" << "SignatureDoesNotMatch";
}

void S3UploaderTest::storeRefusalsAreNamed()
{
    if (m_endpoint.isEmpty())
        QSKIP(test::kNoS3Store);
    QFETCH(QString, fault);
    QFETCH(QString, expectedStart);
    QFETCH(QString, expectedCode);
    // The no-such-bucket row uses a name never created; the other rows upload into a fresh bucket.
    S3Configuration configuration = bucket(fault == u"bucket" ? QStringLiteral("no-such-bucket-here") : newBucket(false));
    QString secret = QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"));
    // One extra character is enough to make the signature wrong.
    if (fault == u"secret")
        secret += u'x';
    if (fault == u"access key")
        configuration.accessKeyId = QStringLiteral("nobody:here");
    const QString failure = uploadFailure(configuration, secret);
    QVERIFY2(failure.startsWith(expectedStart), qPrintable(failure));
    // The code must stand after a space and before ": ", so it sits inside the parentheses and not
    // as part of a longer word.
    QVERIFY2(failure.contains(u' ' + expectedCode + QStringLiteral(": ")), qPrintable(failure));
    // The store's own message follows its code.
    QVERIFY2(!failure.section(expectedCode + QStringLiteral(": "), 1).trimmed().isEmpty(), qPrintable(failure));
    // The refusal text must not show the secret, even a wrong one.
    QVERIFY2(!failure.contains(secret), qPrintable(failure));
}

// Needs no store, so it runs without the skip check: a refused connection must come out as
// networkFailed, not as an upload refusal.
void S3UploaderTest::storeNotAnswering()
{
    // A port of this machine that was free a moment ago: nothing listens there.
    QTcpServer closed;
    // Listening on port 0 lets the system pick the free port; closing it right away leaves nothing
    // there to accept.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    S3Configuration configuration = example(S3Configuration::Addressing::path);
    configuration.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString failure = uploadFailure(configuration, QStringLiteral("secret"));
    QVERIFY2(failure.startsWith(QLatin1String("networkFailed: The store did not answer: ")), qPrintable(failure));
}

// testConnection must put a probe object and remove it again, leaving the bucket as it found it.
void S3UploaderTest::connectionTest()
{
    if (m_endpoint.isEmpty())
        QSKIP(test::kNoS3Store);
    const QString name = newBucket(false);
    S3Uploader uploader(m_network);
    test::waitFor(uploader.testConnection(bucket(name), QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"))));
    // The probe object is gone again.
    const HttpReply listing = test::request(m_network, "GET", QUrl(QString::fromUtf8(m_storageUrl) + u'/' + name),
                                            {{"X-Auth-Token", m_token}});
    QCOMPARE(listing.status, 204);
    QVERIFY2(listing.body.isEmpty(), listing.body.constData());
}

// A failure inside the connection test is reported with the step that failed ahead of the store's
// reason.
void S3UploaderTest::connectionTestNamesTheStep()
{
    if (m_endpoint.isEmpty())
        QSKIP(test::kNoS3Store);
    S3Uploader uploader(m_network);
    try {
        test::waitFor(uploader.testConnection(bucket(QStringLiteral("no-such-bucket-here")),
                                              QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"))));
        QFAIL("the test passed without a bucket");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::uploadFailed);
        QVERIFY2(error.reason().startsWith(QLatin1String("Putting a test object failed: No such bucket (HTTP 404 NoSuchBucket: ")),
                 qPrintable(error.reason()));
    }
}

// Above the threshold a capture goes up in parts; the object is whole, and no upload stays open.
// Stores take parts of 5 MiB at least: the seam lowers the threshold to that.
void S3UploaderTest::multipartUploadServesTheSameBytes()
{
    // 5 MiB plus 123457 bytes with parts of 5 MiB gives a full part of 5242880 bytes and a last
    // part of 123457 bytes, so two parts.
    if (m_endpoint.isEmpty())
        QSKIP(test::kNoS3Store);
    const QString name = newBucket(false);
    const QByteArray bytes = test::pngOfSize(5 * 1024 * 1024 + 123457);
    const QString file = writeCapture(QStringLiteral("long recording.png"), bytes);
    QVERIFY(!file.isEmpty());
    S3Uploader uploader(m_network);
    uploader.setMultipartSizes({5 * 1024 * 1024, 5 * 1024 * 1024});
    // LogCapture collects log lines for its whole lifetime, so counts below cover both uploads.
    logging::LogCapture log;
    const QString multipartLink = test::waitFor(uploader.uploadFile(
        QUrl::fromLocalFile(file), bucket(name), QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"))));
    // Exactly one log line reports the two parts, so the upload went up in parts and only once.
    QCOMPARE(log.matching(QStringLiteral("parts=2")).size(), 1);
    const HttpReply fetched = test::request(m_network, "GET", QUrl::fromEncoded(multipartLink.toUtf8(), QUrl::StrictMode));
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.body.size(), bytes.size());
    QVERIFY(fetched.body == bytes);
    QCOMPARE(fetched.headers.value("content-type"), QByteArray("image/png"));
    // Completing the upload must leave no open multipart upload in the store.
    QCOMPARE(m_store->unfinishedUploads(name), 0);

    // At the threshold itself, one PUT.
    const QString small = writeCapture(QStringLiteral("at threshold.png"), bytes.left(5 * 1024 * 1024));
    const QString link = test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(small), bucket(name),
                                                           QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"))));
    // The start message is still counted once, from the first upload, so a file of exactly the
    // threshold size goes up in one PUT.
    QCOMPARE(log.matching(QStringLiteral("S3 multipart upload started")).size(), 1);
    QVERIFY(test::request(m_network, "GET", QUrl::fromEncoded(link.toUtf8(), QUrl::StrictMode)).body == bytes.left(5 * 1024 * 1024));
}

// Each row has a part size, a part count, the step expected in the reason and the store's error
// code.
void S3UploaderTest::failedMultipartUploadLeavesNoParts_data()
{
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<int>("parts");
    QTest::addColumn<QString>("expectedStart");
    QTest::addColumn<QString>("expectedCode");
    // The bucket's parts may hold less than one part (a quota on Swift's container of parts):
    // the first part is refused once the upload has begun.
    QTest::newRow("a part refused") << qint64(5 * 1024 * 1024) << 2 << "Uploading part 1 of 2 failed: " << "EntityTooLarge";
    // Parts below the store's smallest go in, and the store refuses to put them together.
    QTest::newRow("completion refused") << qint64(1024 * 1024) << 2 << "Completing the multipart upload failed: " << "EntityTooSmall";
}

// A multipart upload that fails once begun: no parts or upload stay behind in the bucket
// (unseen, and billed), and the user reads which step failed and the store's reason.
void S3UploaderTest::failedMultipartUploadLeavesNoParts()
{
    if (m_endpoint.isEmpty())
        QSKIP(test::kNoS3Store);
    QFETCH(qint64, partSize);
    QFETCH(int, parts);
    QFETCH(QString, expectedStart);
    QFETCH(QString, expectedCode);
    const QString name = newBucket(false);
    // Only the part-refused row gets a quota; the other row must reach completion.
    if (QByteArray(QTest::currentDataTag()) == "a part refused")
        QVERIFY(m_store->limitParts(name, partSize - 1));
    // One byte more than (parts - 1) * partSize would already need another part; the 10 extra
    // bytes make the last part small.
    const QString file = writeCapture(QStringLiteral("in parts.png"), test::pngOfSize((parts - 1) * partSize + 10));
    S3Uploader uploader(m_network);
    uploader.setMultipartSizes({partSize, partSize});
    logging::LogCapture log;
    try {
        test::waitFor(uploader.uploadFile(QUrl::fromLocalFile(file), bucket(name),
                                      QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"))));
        QFAIL("the upload went through");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::uploadFailed);
        QVERIFY2(error.reason().startsWith(expectedStart), qPrintable(error.reason()));
        QVERIFY2(error.reason().contains(u' ' + expectedCode + QStringLiteral(": ")), qPrintable(error.reason()));
    }
    // A failure after the upload has begun must abort it, and exactly once.
    QCOMPARE(log.matching(QStringLiteral("S3 multipart upload aborted")).size(), 1);
    QCOMPARE(m_store->unfinishedUploads(name), 0);
    // Nothing of it in the bucket, nor among Swift's parts.
    for (const QString &container : {name, name + QStringLiteral("+segments")}) {
        const HttpReply listing = test::request(m_network, "GET", QUrl(m_store->publicBase(container)), {{"X-Auth-Token", m_token}});
        // 204 means an empty container and 404 means none was made; either leaves nothing behind.
        QVERIFY2(listing.status == 204 || listing.status == 404, qPrintable(container + u' ' + QString::fromUtf8(listing.body)));
    }
}

// The history deletes an upload by the address the upload recorded; gone already counts as done;
// a refusal is told in words.
void S3UploaderTest::deleteObject()
{
    if (m_endpoint.isEmpty())
        QSKIP(test::kNoS3Store);
    const QString name = newBucket(false);
    const QString secret = QString::fromUtf8(environment("GLIMRA_TEST_S3_SECRET_KEY"));
    const QString file = writeCapture(QString::fromUtf8("r\xC3\xA4k & 100%+?.png"), test::noisePng(32));
    S3Uploader uploader(m_network);
    // upload returns a receipt with the link and details; the deletion address and the link's
    // expiry must both be present for the history to use.
    const S3UploadReceipt receipt = test::waitFor(uploader.upload(QUrl::fromLocalFile(file), bucket(name), secret));
    QVERIFY(receipt.details.deletionLink);
    QVERIFY(receipt.details.linkExpiresAt);
    const QUrl link = QUrl::fromEncoded(receipt.link.toUtf8(), QUrl::StrictMode);
    QCOMPARE(test::request(m_network, "GET", link).status, 200);

    try {
        // A wrong secret must be refused with the signature wording, and the object must still be
        // served afterwards.
        test::waitFor(uploader.deleteObject(*receipt.details.deletionLink, bucket(name), secret + u'x'));
        QFAIL("deleted with a wrong secret");
    } catch (const AppError &error) {
        QVERIFY2(error.reason().startsWith(QLatin1String("The store refused the signature: check the secret key (HTTP 403")),
                 qPrintable(error.reason()));
    }
    QCOMPARE(test::request(m_network, "GET", link).status, 200);

    // The address is rebuilt from its text, as the history stores it, before it is used for
    // deleting.
    const QUrl recorded(receipt.details.deletionLink->toString());
    test::waitFor(uploader.deleteObject(recorded, bucket(name), secret));
    // After the delete the object's link answers 404.
    QCOMPARE(test::request(m_network, "GET", link).status, 404);
    test::waitFor(uploader.deleteObject(recorded, bucket(name), secret));

    // Another bucket's object is not touched.
    try {
        // An address outside the configured bucket is a configuration error, reported as
        // invalidConfiguration, not as a store refusal.
        test::waitFor(uploader.deleteObject(recorded, bucket(newBucket(false)), secret));
        QFAIL("deleted in another bucket");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::invalidConfiguration);
    }
}

// Runs the tests with a QCoreApplication and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(S3UploaderTest)
#include "tst_s3uploader.moc"
