/*
 * Checks how parsedPort turns typed text into a port number, and how SFTPFormFields decides that a
 * form is complete and saves its target as JSON. The ports rows expect the number as read, with
 * blanks around it and a sign allowed. They expect 22 when the text is empty, is not a plain
 * decimal integer, or is too large for qint64. completeAndSaved builds a form from five strings in
 * a fixed order and compares the saved JSON only for forms expected to be complete.
 */
#include <QTest>

#include "core/Destination.h"

using namespace glimra;

class DestinationTest : public QObject
{
    Q_OBJECT

private slots:
    void ports_data();
    void ports();
    void completeAndSaved_data();
    void completeAndSaved();
};

void DestinationTest::ports_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("port");
    QTest::newRow("plain") << "2222" << qint64(2222);
    QTest::newRow("blanks around") << " 22022 \n" << qint64(22022);
    QTest::newRow("leading zero") << "022" << qint64(22);
    QTest::newRow("plus sign") << "+2200" << qint64(2200);
    // Passed on as read: the uploader names a port it cannot use.
    QTest::newRow("negative") << "-5" << qint64(-5);
    // No range check applies here: 70000 is outside the port range and still comes back unchanged.
    QTest::newRow("above the range") << "70000" << qint64(70000);
    QTest::newRow("empty") << "" << qint64(22);
    QTest::newRow("words") << "abc" << qint64(22);
    QTest::newRow("hex") << "0x16" << qint64(22);
    QTest::newRow("inner blank") << "22 22" << qint64(22);
    QTest::newRow("other script digits") << QString::fromUtf8("\u0662\u0662") << qint64(22);
    // One past the qint64 maximum fails to read and falls back to 22, while the maximum itself, on
    // the next row, is kept.
    QTest::newRow("overflow") << "9223372036854775808" << qint64(22);
    QTest::newRow("largest") << "9223372036854775807" << qint64(9223372036854775807);
}

void DestinationTest::ports()
{
    QFETCH(QString, typed);
    QFETCH(qint64, port);
    QCOMPARE(parsedPort(typed), port);
}

void DestinationTest::completeAndSaved_data()
{
    QTest::addColumn<QStringList>("fields"); // host, port, username, password, remote folder
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("savedJson");
    // Every field is trimmed before saving, an unreadable port becomes 22, slashes come out
    // escaped as \/, and no saved JSON in these rows holds the password.
    QTest::newRow("trimmed, port read as 22")
        << QStringList{" files.example.org ", "abc", "\tanna\n", " pw ", " /srv/shots "} << true
        << R"({"host":"files.example.org","port":22,"username":"anna","remotePath":"\/srv\/shots"})";
    QTest::newRow("password of blanks") << QStringList{"h", "", "u", "  ", "/"} << true
                                        << R"({"host":"h","port":22,"username":"u","remotePath":"\/"})";
    QTest::newRow("blank host") << QStringList{"  ", "22", "u", "pw", "/"} << false << "";
    // An empty password leaves the form incomplete, unlike the password of only blanks above.
    QTest::newRow("no password") << QStringList{"h", "22", "u", "", "/"} << false << "";
    QTest::newRow("blank folder") << QStringList{"h", "22", "u", "pw", "\n"} << false << "";
    QTest::newRow("no port needed") << QStringList{"h", "", "u", "pw", "/up"} << true
                                    << R"({"host":"h","port":22,"username":"u","remotePath":"\/up"})";
}

void DestinationTest::completeAndSaved()
{
    QFETCH(QStringList, fields);
    QFETCH(bool, complete);
    QFETCH(QString, savedJson);
    // The strings are taken in the column's order (host, port, username, password, remote folder),
    // so every row must hold at least five.
    const SFTPFormFields form{fields[0], fields[1], fields[2], fields[3], fields[4]};
    QCOMPARE(form.isComplete(), complete);
    if (complete)
        QCOMPARE(QString::fromUtf8(form.target().toJson()), savedJson);
}

QTEST_GUILESS_MAIN(DestinationTest)
#include "tst_destination.moc"
