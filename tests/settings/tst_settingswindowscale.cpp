// The program's settings window, and the onboarding's, on two monitors side by side, each at its
// own scale, under a window manager: it fits the monitor it opens on (what does not fit scrolls). Runs on an X
// screen of its own (tests/support/with-wide-x-screen.sh).
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Two 1920x1080 monitors side by side make this 3840x1080 screen. initTestCase skips when the
// screen size differs, because the monitor rectangles in the data rows are fixed to this size.
constexpr QSize kScreen(3840, 1080);

// Returns only the standard output of the tool, waiting up to 30 seconds. If the tool fails to
// start or times out, this returns whatever was read, often nothing, so callers check the text and
// not an exit code.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class SettingsWindowScaleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fitsItsMonitor_data();
    void fitsItsMonitor();
    void cleanupTestCase();

private:
    // Started once for all rows in initTestCase and stopped in cleanupTestCase.
    QProcess m_manager;
};

// Checks the platform, the screen size and the D-Bus session, in that order, and skips on the
// first one missing. It then splits the screen into two monitors and starts the window manager;
// every row of fitsItsMonitor needs both.
void SettingsWindowScaleTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    if (QGuiApplication::primaryScreen()->virtualGeometry().size() != kScreen)
        QSKIP("needs a 3840x1080 X screen: run through tests/support/with-wide-x-screen.sh");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private D-Bus session of the test command");
    // Monitors are kept while a client (this test) is connected.
    run(QStringLiteral("xrandr"), {"--setmonitor", "A", "1920/480x1080/270+0+0", "screen"});
    // Both monitors use the xrandr form width/mm x height/mm + x + y with the same size, so only
    // the x offset differs: 0 for A and 1920 for B.
    run(QStringLiteral("xrandr"), {"--setmonitor", "B", "1920/480x1080/270+1920+0", "none"});
    // Exactly two monitors must be listed. The names A and B are the ones the
    // QT_SCREEN_SCALE_FACTORS rows refer to.
    QVERIFY(run(QStringLiteral("xrandr"), {"--listmonitors"}).startsWith(QLatin1String("Monitors: 2\n")));
    // A window manager places the window on the monitor of the pointer, as desktops do.
    m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(m_manager.waitForStarted());
    // xprop prints a window id, marked by '#', only once a window manager has set this root
    // property. Until then, windows would be mapped without a manager and placement would not be
    // tested.
    QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains(u'#'), 20000);
}

void SettingsWindowScaleTest::cleanupTestCase()
{
    // Asks the window manager to end and allows 10 seconds before killing it. The last wait reaps
    // the process on either path.
    if (m_manager.state() != QProcess::NotRunning) {
        m_manager.terminate();
        if (!m_manager.waitForFinished(10000))
            m_manager.kill();
        m_manager.waitForFinished();
    }
}

// Each row gives a scale setting, the monitor where the pointer rests, and which window to open.
// For example, "A=2;B=1, on A" opens on A at twice the scale, so the 1920x1080 monitor offers only
// 960x540 device-independent pixels to fit into.
void SettingsWindowScaleTest::fitsItsMonitor_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QRect>("monitor"); // where the pointer is
    QTest::addColumn<bool>("onboarding"); // the first start's window instead of the settings
    const QRect a(0, 0, 1920, 1080);
    const QRect b(1920, 0, 1920, 1080);
    // An empty variable means neither scale variable is set, so the program runs unscaled.
    QTest::newRow("100 %") << "" << "" << a << false;
    QTest::newRow("150 %") << "QT_SCALE_FACTOR" << "1.5" << b << false;
    QTest::newRow("200 %") << "QT_SCALE_FACTOR" << "2" << a << false;
    QTest::newRow("A=1;B=2, on B") << "QT_SCREEN_SCALE_FACTORS" << "A=1;B=2" << b << false;
    QTest::newRow("A=2;B=1, on A") << "QT_SCREEN_SCALE_FACTORS" << "A=2;B=1" << a << false;
    QTest::newRow("onboarding, A=1;B=2, on B") << "QT_SCREEN_SCALE_FACTORS" << "A=1;B=2" << b << true;
    QTest::newRow("onboarding, 200 %") << "QT_SCALE_FACTOR" << "2" << a << true;
}

void SettingsWindowScaleTest::fitsItsMonitor()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QRect, monitor);
    QFETCH(bool, onboarding);
    // Moves the pointer to the centre of the monitor, for example (2880, 540) for B, so that
    // openbox places the window there.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(monitor.center().x()),
                                                            QString::number(monitor.center().y())}),
             0);
    QTemporaryDir folder;
    // The config written here decides which window opens. With onboarding marked complete,
    // --settings opens the settings; with only the empty [General] group, the first start shows
    // the onboarding window.
    QDir().mkpath(folder.filePath(QStringLiteral("config/Glimra")));
    QFile conf(folder.filePath(QStringLiteral("config/Glimra/Glimra.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(onboarding ? "[General]\n" : "[General]\ncom.glimra.onboarding.complete=true\n");
    conf.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_API_KEY"), QStringLiteral("test-key"));
    // Inherited scale variables are removed so only the row's own setting applies. The XDG folders
    // point into the temporary folder, so the program reads the config written above.
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    if (!variable.isEmpty())
        environment.insert(variable, value);
    QProcess program;
    program.setProcessEnvironment(environment);
    // The first start is the running program, with its settings open.
    program.start(QStringLiteral(GLIMRA_PROGRAM), onboarding ? QStringList() : QStringList{QStringLiteral("--settings")});
    QVERIFY(program.waitForStarted());
    // Runs on every exit from the row, including a failed QVERIFY. It starts the program again
    // with --quit in the same environment, then waits 30 seconds for the first instance and kills
    // it if it is still running.
    const auto quit = qScopeGuard([&] {
        QProcess stop;
        stop.setProcessEnvironment(environment);
        stop.start(QStringLiteral(GLIMRA_PROGRAM), {QStringLiteral("--quit")});
        stop.waitForFinished(30000);
        if (!program.waitForFinished(30000))
            program.kill();
    });
    QString window;
    // Polls for up to 30 seconds for a visible window whose title is exactly Glimra or Settings.
    // The assignment keeps the id list, one id per line, and the first line is used below.
    QTRY_VERIFY_WITH_TIMEOUT(!(window = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", onboarding ? "^Glimra$" : "^Settings$"})
                                            .trimmed())
                                  .isEmpty(),
                             30000);
    // Placed by the window manager once mapped; its frame around it.
    QRect placed;
    // Reads the frame geometry again on each poll. A field that xwininfo does not print becomes
    // -1, which keeps the loop going.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString frame = run(QStringLiteral("xwininfo"), {"-id", window.section(u'\n', 0, 0), "-frame"});
            const auto number = [&frame](const char *label) {
                const QRegularExpressionMatch match =
                    QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)")).match(frame);
                return match.hasMatch() ? match.captured(1).toInt() : -1;
            };
            placed = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                           number("Height"));
            // Uses intersects, not contains, so a window too big for its monitor still ends the
            // loop. It then fails at the final check, with its size in the message.
            return placed.width() > 1 && monitor.intersects(placed);
        }(),
        30000);
    // Gives the placed window half a second before the screenshot and the final check.
    QTest::qWait(500);
    const QString artifacts = qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS");
    // A screenshot of the monitor is taken only when GLIMRA_TEST_ARTIFACTS is set. Each run of
    // characters other than letters and digits in the data tag becomes '-', so "A=1;B=2, on B"
    // gives settings-window-A-1-B-2-on-B.png.
    if (!artifacts.isEmpty())
        QProcess::execute(QStringLiteral(GLIMRA_SCREENCAPTURE),
                          {QStringLiteral("-P"),
                           QStringLiteral("%1,%2,%3,%4").arg(monitor.x()).arg(monitor.y()).arg(monitor.width()).arg(monitor.height()),
                           artifacts + QStringLiteral("/settings-window-") + QString(QTest::currentDataTag()).replace(
                               QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-")) + QStringLiteral(".png")});
    // The whole frame must lie inside the monitor. For example, a frame 1000x1200 at 1920,0 on B
    // fails, because 1200 is more than 1080.
    QVERIFY2(monitor.contains(placed),
             qPrintable(QStringLiteral("the window, %1x%2 at %3,%4, does not fit its monitor")
                            .arg(placed.width()).arg(placed.height()).arg(placed.x()).arg(placed.y())));
}

QTEST_MAIN(SettingsWindowScaleTest)
#include "tst_settingswindowscale.moc"
