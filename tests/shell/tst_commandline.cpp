#include <QTest>

#include "shell/CommandLine.h"

using namespace glimra;

Q_DECLARE_METATYPE(glimra::ShellAction)

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void immediateExits_data();
    void immediateExits();
};

void CommandLineTest::requests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ShellAction>("action");
    QTest::newRow("nothing") << QStringList{} << ShellAction::activate;
    QTest::newRow("background") << QStringList{"--background"} << ShellAction::background;
    QTest::newRow("capture area") << QStringList{"--capture", "area"} << ShellAction::captureArea;
    QTest::newRow("capture full") << QStringList{"--capture=full"} << ShellAction::captureFull;
    QTest::newRow("capture window") << QStringList{"--capture", "window"} << ShellAction::captureWindow;
    QTest::newRow("settings") << QStringList{"--settings"} << ShellAction::settings;
    QTest::newRow("history") << QStringList{"--history"} << ShellAction::history;
    QTest::newRow("quit") << QStringList{"--quit"} << ShellAction::quit;
}

void CommandLineTest::requests()
{
    QFETCH(QStringList, arguments);
    QFETCH(ShellAction, action);
    const auto parsed = parseCommandLine(QStringList{"glimra"} + arguments);
    QVERIFY(std::holds_alternative<ShellAction>(parsed));
    QCOMPARE(std::get<ShellAction>(parsed), action);
}

void CommandLineTest::immediateExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // the start of standard output
    QTest::addColumn<QString>("error");  // the first line of standard error
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: " << QString();
    QTest::newRow("version") << QStringList{"--version"} << 0 << "Glimra " GLIMRA_VERSION "\n" << QString();
    QTest::newRow("unknown mode") << QStringList{"--capture", "screen"} << 2 << QString()
                                  << "glimra: --capture takes area, full or window, not \"screen\"";
    QTest::newRow("mode missing") << QStringList{"--capture"} << 2 << QString() << "glimra: Missing value after '--capture'.";
    QTest::newRow("two requests") << QStringList{"--quit", "--settings"} << 2 << QString()
                                  << "glimra: give at most one of --background, --capture, --settings, --history and --quit";
    QTest::newRow("two captures") << QStringList{"--capture", "area", "--capture", "full"} << 2 << QString()
                                  << "glimra: give at most one of --background, --capture, --settings, --history and --quit";
    QTest::newRow("unknown option") << QStringList{"--fullscreen"} << 2 << QString() << "glimra: Unknown option 'fullscreen'.";
    QTest::newRow("a file") << QStringList{"shot.png"} << 2 << QString() << "glimra: unexpected argument shot.png";
}

void CommandLineTest::immediateExits()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QCoreApplication::setApplicationName(QStringLiteral("Glimra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLIMRA_VERSION));
    const auto parsed = parseCommandLine(QStringList{"glimra"} + arguments);
    QVERIFY(std::holds_alternative<ImmediateExit>(parsed));
    const ImmediateExit &exit = std::get<ImmediateExit>(parsed);
    QCOMPARE(exit.status, status);
    QVERIFY2(exit.standardOutput.startsWith(output), qPrintable(exit.standardOutput));
    QCOMPARE(exit.standardError.section(u'\n', 0, 0), error);
    if (arguments == QStringList{"--help"}) {
        // Every request and the exit statuses are explained.
        for (const char *text : {"--background", "--capture <mode>", "--settings", "--history", "--quit", "Exit status: 0"})
            QVERIFY2(exit.standardOutput.contains(QLatin1String(text)), text);
    }
    if (status != 0)
        QCOMPARE(exit.standardError.section(u'\n', 1, 1), QStringLiteral("Try 'glimra --help'."));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
