/*
 * Checks how SFTPTargetConfiguration is written to and read from JSON. toJson must give compact
 * JSON with members in the order host, port, username, remotePath, and with slashes escaped.
 * fromJson must read back whatever toJson wrote and ignore member order and unknown members. It
 * must refuse input with missing or wrongly typed members, input that is not an object, and input
 * that is not JSON at all.
 */
#include <QTest>

#include "core/SFTPTargetConfiguration.h"

using namespace glimra;

class SFTPTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void writesCompactOrderedEscapedJson();
    void roundTrip_data();
    void roundTrip();
    void reading_data();
    void reading();
};

void SFTPTargetTest::writesCompactOrderedEscapedJson()
{
    const SFTPTargetConfiguration target{QStringLiteral("example.com"), 2222, QStringLiteral("anna"),
                                         QStringLiteral("/var/www/shots/")};
    // The bytes are compared exactly, so any change to spacing, member order or escaping breaks
    // this check.
    QCOMPARE(target.toJson(),
             QByteArray(R"({"host":"example.com","port":2222,"username":"anna","remotePath":"\/var\/www\/shots\/"})"));
}

void SFTPTargetTest::roundTrip_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("username");
    QTest::newRow("slashes") << "/srv/a/b/c/" << "anna";
    QTest::newRow("empty") << "" << "";
    // Quotes, backslashes and control characters must be escaped on writing and restored on
    // reading, and empty strings must round-trip too.
    QTest::newRow("quotes and backslash") << R"(C:\x "y")" << "o'neil";
    QTest::newRow("control and non-ASCII") << QString::fromUtf8("bilder/\xC3\xA5r\t1\n") << QString::fromUtf8("\xE2\x9C\x93");
}

void SFTPTargetTest::roundTrip()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, username);
    const SFTPTargetConfiguration target{QStringLiteral("10.0.0.5"), 22, username, remotePath};
    QCOMPARE(SFTPTargetConfiguration::fromJson(target.toJson()), std::optional(target));
}

void SFTPTargetTest::reading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("other order, unknown member")
        << QByteArray(R"({"remotePath":"up","extra":[1,2],"port":22,"username":"u","host":"h"})") << true;
    // Reading also accepts slashes written without the \/ escape that toJson uses.
    QTest::newRow("unescaped slash") << QByteArray(R"({"host":"h","port":22,"username":"u","remotePath":"/a/b"})") << true;
    QTest::newRow("port as string") << QByteArray(R"({"host":"h","port":"22","username":"u","remotePath":""})") << false;
    // The port must be a JSON number with a whole value; a quoted or fractional port rejects the
    // whole object.
    QTest::newRow("fractional port") << QByteArray(R"({"host":"h","port":22.5,"username":"u","remotePath":""})") << false;
    QTest::newRow("missing username") << QByteArray(R"({"host":"h","port":22,"remotePath":""})") << false;
    // null counts as the wrong type for host, not as an empty host.
    QTest::newRow("host null") << QByteArray(R"({"host":null,"port":22,"username":"u","remotePath":""})") << false;
    QTest::newRow("array") << QByteArray(R"(["h",22,"u",""])") << false;
    QTest::newRow("not JSON") << QByteArray("host=h") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void SFTPTargetTest::reading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    const auto target = SFTPTargetConfiguration::fromJson(json);
    QCOMPARE(target.has_value(), accepted);
    // Every accepted row carries the same host, port and username, so one set of checks covers
    // them all; remotePath differs between rows and is not compared.
    if (accepted) {
        QCOMPARE(target->host, QStringLiteral("h"));
        QCOMPARE(target->port, 22);
        QCOMPARE(target->username, QStringLiteral("u"));
    }
}

QTEST_GUILESS_MAIN(SFTPTargetTest)
#include "tst_sftptarget.moc"
