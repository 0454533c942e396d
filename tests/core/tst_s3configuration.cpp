/*
 * Exercises S3Configuration: its default member values, a JSON round trip through toJson and
 * fromJson, which edited JSON fromJson accepts, and the message problem returns for a bad field. A
 * helper builds a configuration with endpoint, bucket and access key set, and most rows start from
 * it. The problem rows change one field of that configuration and match only the start of the
 * returned message, so the rest of the wording can change without breaking them.
 */
#include <QTest>

#include "core/S3Configuration.h"

using namespace glimra;

class S3ConfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void roundTrip_data();
    void roundTrip();
    void reading_data();
    void reading();
    void problem_data();
    void problem();
};

namespace {

// Sets only endpoint, bucket and access key and leaves every other member at its default; the
// "complete" row expects problem to find nothing wrong with the result.
S3Configuration complete()
{
    S3Configuration configuration;
    configuration.endpoint = QStringLiteral("https://s3.example.org");
    configuration.bucket = QStringLiteral("shots");
    configuration.accessKeyId = QStringLiteral("AKIDEXAMPLE");
    return configuration;
}

} // namespace

void S3ConfigurationTest::defaults()
{
    const S3Configuration configuration;
    QCOMPARE(configuration.keyPrefix, QStringLiteral("glimra/"));
    QCOMPARE(configuration.links, S3Configuration::Links::presigned);
    QCOMPARE(configuration.linkLifetimeSeconds, 86400);
    QCOMPARE(configuration.addressing, S3Configuration::Addressing::path);
}

void S3ConfigurationTest::roundTrip_data()
{
    QTest::addColumn<bool>("virtualHosted");
    QTest::addColumn<bool>("publicLinks");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("path style, pre-signed") << false << false << "glimra/";
    QTest::newRow("virtual-hosted, public") << true << true << "";
    // A prefix holding quotes and a backslash must survive escaping in toJson and unescaping in
    // fromJson.
    QTest::newRow("odd prefix") << false << true << QString::fromUtf8("bilder/\xC3\xA5r \"x\"\\");
}

void S3ConfigurationTest::roundTrip()
{
    QFETCH(bool, virtualHosted);
    QFETCH(bool, publicLinks);
    QFETCH(QString, prefix);
    S3Configuration configuration = complete();
    configuration.addressing = virtualHosted ? S3Configuration::Addressing::virtualHosted : S3Configuration::Addressing::path;
    configuration.links = publicLinks ? S3Configuration::Links::publicBaseURL : S3Configuration::Links::presigned;
    configuration.publicBaseURL = QStringLiteral("https://cdn.example.org/shots");
    configuration.keyPrefix = prefix;
    configuration.linkLifetimeSeconds = 3600;
    // Comparing the optionals needs S3Configuration equality. Every member set above must come
    // back equal, including publicBaseURL while links are pre-signed.
    QCOMPARE(S3Configuration::fromJson(configuration.toJson()), std::optional(configuration));
}

void S3ConfigurationTest::reading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    // The rows below edit this written JSON by plain text replacement. They rely on toJson writing
    // member names and the default lifetime exactly as matched, such as :86400 with no space after
    // the colon.
    const QByteArray good = complete().toJson();
    QTest::newRow("as written") << good << true;
    // Unknown members are ignored; the inserted member ends in a comma, which stays valid because
    // the written object has more members after it.
    QTest::newRow("unknown member") << QByteArray(good).replace("{", "{\"extra\":[1],") << true;
    // Renaming the key leaves no bucket member: names are matched case by case and bucket is
    // required.
    QTest::newRow("missing bucket") << QByteArray(good).replace("\"bucket\"", "\"Bucket\"") << false;
    QTest::newRow("unknown links") << QByteArray(good).replace("\"presigned\"", "\"signed\"") << false;
    // The lifetime must be a JSON number with a whole value, and a quoted or fractional one
    // rejects the whole object.
    QTest::newRow("lifetime as text") << QByteArray(good).replace(":86400", ":\"86400\"") << false;
    QTest::newRow("fractional lifetime") << QByteArray(good).replace(":86400", ":86400.5") << false;
    QTest::newRow("array") << QByteArray("[]") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void S3ConfigurationTest::reading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    QCOMPARE(S3Configuration::fromJson(json).has_value(), accepted);
}

void S3ConfigurationTest::problem_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("problemStart"); // empty: none
    QTest::newRow("complete") << "" << "" << "";
    // Endpoints with http or https pass, with a port and a trailing slash allowed; a path, a
    // missing scheme, ftp, or a user part before the host are refused.
    QTest::newRow("endpoint with port") << "endpoint" << "http://127.0.0.1:9000" << "";
    QTest::newRow("endpoint with a slash") << "endpoint" << "https://s3.example.org/" << "";
    QTest::newRow("endpoint with a path") << "endpoint" << "https://s3.example.org/bucket" << "The endpoint";
    QTest::newRow("endpoint without scheme") << "endpoint" << "s3.example.org" << "The endpoint";
    QTest::newRow("endpoint ftp") << "endpoint" << "ftp://s3.example.org" << "The endpoint";
    QTest::newRow("endpoint with user") << "endpoint" << "https://a:b@s3.example.org" << "The endpoint";
    // A region of only blanks is refused, although the helper's configuration, which leaves region
    // at its default, passes.
    QTest::newRow("blank region") << "region" << "  " << "The region";
    // A bucket of fewer than three characters, or one with upper-case letters, slashes or a
    // trailing hyphen, gives a bucket message.
    QTest::newRow("short bucket") << "bucket" << "ab" << "The bucket";
    QTest::newRow("upper-case bucket") << "bucket" << "Shots" << "The bucket";
    QTest::newRow("bucket with slash") << "bucket" << "a/b/c" << "The bucket";
    QTest::newRow("bucket ends in hyphen") << "bucket" << "shots-" << "The bucket";
    QTest::newRow("blank access key") << "accessKeyId" << "" << "The access key";
    // For this field the test also switches to public links, so the empty base URL is checked in
    // the mode that needs it.
    QTest::newRow("public without base") << "publicBaseURL" << "" << "The public base URL";
    QTest::newRow("public base") << "publicBaseURL" << "https://cdn.example.org/x" << "";
    // Pre-signed lifetimes pass from 3600 to 604800 seconds inclusive, and one second beyond
    // either end is refused.
    QTest::newRow("lifetime under an hour") << "linkLifetimeSeconds" << "3599" << "Pre-signed links";
    QTest::newRow("lifetime an hour") << "linkLifetimeSeconds" << "3600" << "";
    QTest::newRow("lifetime seven days") << "linkLifetimeSeconds" << "604800" << "";
    QTest::newRow("lifetime over seven days") << "linkLifetimeSeconds" << "604801" << "Pre-signed links";
}

void S3ConfigurationTest::problem()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, problemStart);
    S3Configuration configuration = complete();
    if (field == u"endpoint")
        configuration.endpoint = value;
    else if (field == u"region")
        configuration.region = value;
    else if (field == u"bucket")
        configuration.bucket = value;
    else if (field == u"accessKeyId")
        configuration.accessKeyId = value;
    else if (field == u"publicBaseURL") {
        configuration.links = S3Configuration::Links::publicBaseURL;
        configuration.publicBaseURL = value;
    } else if (field == u"linkLifetimeSeconds")
        configuration.linkLifetimeSeconds = value.toLongLong();
    const std::optional<QString> problem = configuration.problem();
    if (problemStart.isEmpty())
        QCOMPARE(problem, std::nullopt);
    else
        QVERIFY2(problem && problem->startsWith(problemStart), qPrintable(problem.value_or(QStringLiteral("<none>"))));
}

QTEST_GUILESS_MAIN(S3ConfigurationTest)
#include "tst_s3configuration.moc"
