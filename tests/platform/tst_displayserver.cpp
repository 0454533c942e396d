/*
 * Checks that detectDisplayServer chooses X11 or Wayland from an environment built for each row,
 * and that displayServerName gives the expected lowercase name. The data function supplies an
 * override variable, the session type, the Wayland display and the expected answer. The test
 * function builds a QProcessEnvironment from the first three and compares the result with the
 * fourth.
 */
#include <QTest>

#include "platform/DisplayServer.h"

using namespace glimra;

class DisplayServerTest : public QObject
{
    Q_OBJECT

private slots:
    void chosenFromTheSession_data();
    void chosenFromTheSession();
};

void DisplayServerTest::chosenFromTheSession_data()
{
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("expected");

    // Together the rows fix the order of precedence. A recognised override wins; then a session
    // type of x11 or wayland; then the presence of a Wayland display alone; and X11 when nothing
    // applies, as "nothing at all" shows.
    QTest::newRow("X11 session") << "" << "x11" << "" << "x11";
    QTest::newRow("Wayland session") << "" << "wayland" << "wayland-0" << "wayland";
    QTest::newRow("Wayland session, display not exported") << "" << "wayland" << "" << "wayland";
    QTest::newRow("X11 session inside a Wayland one") << "" << "x11" << "wayland-0" << "x11";
    QTest::newRow("no session type, Wayland display") << "" << "" << "wayland-1" << "wayland";
    QTest::newRow("tty, Wayland display") << "" << "tty" << "wayland-1" << "wayland";
    QTest::newRow("nothing at all") << "" << "" << "" << "x11";
    // Session type and override are matched ignoring case and surrounding blanks, as " Wayland "
    // here and "WAYLAND" in a later row show.
    QTest::newRow("case and blanks") << "" << " Wayland " << "" << "wayland";
    QTest::newRow("override X11 in Wayland") << "x11" << "wayland" << "wayland-0" << "x11";
    QTest::newRow("override Wayland in X11") << "WAYLAND" << "x11" << "" << "wayland";
    QTest::newRow("unknown override ignored") << "mir" << "wayland" << "wayland-0" << "wayland";
}

void DisplayServerTest::chosenFromTheSession()
{
    QFETCH(QString, override);
    QFETCH(QString, sessionType);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, expected);

    QProcessEnvironment environment;
    // An empty cell leaves the variable absent rather than set to an empty string, so rows can
    // test a missing variable.
    const auto set = [&](const QString &name, const QString &value) {
        if (!value.isEmpty())
            environment.insert(name, value);
    };
    set(QStringLiteral("GLIMRA_DISPLAY_SERVER"), override);
    set(QStringLiteral("XDG_SESSION_TYPE"), sessionType);
    set(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
    QCOMPARE(displayServerName(detectDisplayServer(environment)), expected);
}

QTEST_GUILESS_MAIN(DisplayServerTest)
#include "tst_displayserver.moc"
