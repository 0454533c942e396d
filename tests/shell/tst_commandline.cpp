#include <QTest>

#include "shell/CaptureOutcome.h"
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
    void outcomes_data();
    void outcomes();
};

void CommandLineTest::requests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ShellAction>("action");
    QTest::addColumn<bool>("wait");
    QTest::newRow("nothing") << QStringList{} << ShellAction::activate << false;
    QTest::newRow("background") << QStringList{"--background"} << ShellAction::background << false;
    QTest::newRow("capture area") << QStringList{"--capture", "area"} << ShellAction::captureArea << false;
    QTest::newRow("capture full") << QStringList{"--capture=full"} << ShellAction::captureFull << false;
    QTest::newRow("capture window") << QStringList{"--capture", "window"} << ShellAction::captureWindow << false;
    QTest::newRow("settings") << QStringList{"--settings"} << ShellAction::settings << false;
    QTest::newRow("quit") << QStringList{"--quit"} << ShellAction::quit << false;
    QTest::newRow("capture, waiting") << QStringList{"--capture", "area", "--wait"} << ShellAction::captureArea << true;
    QTest::newRow("waiting, then capture") << QStringList{"--wait", "--capture=window"} << ShellAction::captureWindow << true;
    QTest::newRow("verbose alone") << QStringList{"--verbose"} << ShellAction::activate << false;
    QTest::newRow("verbose capture") << QStringList{"--verbose", "--capture", "full"} << ShellAction::captureFull << false;
    QTest::newRow("verbose capture, waiting") << QStringList{"--capture", "full", "--verbose", "--wait"} << ShellAction::captureFull << true;
    QTest::newRow("history") << QStringList{"--history"} << ShellAction::history << false;
    QTest::newRow("delayed capture") << QStringList{"--capture", "full", "--delay", "5"} << ShellAction::captureFull << false;
    QTest::newRow("delay first, waiting") << QStringList{"--delay=60", "--wait", "--capture", "area"} << ShellAction::captureArea
                                          << true;
    QTest::newRow("no delay") << QStringList{"--capture", "window", "--delay", "0"} << ShellAction::captureWindow << false;
    // The login entry's and the bus start's; an entry of an older version without --app-scope is
    // the "background" row.
    QTest::newRow("background in the app's scope") << QStringList{"--app-scope", "--background"} << ShellAction::background
                                                   << false;
    QTest::newRow("app scope after the request") << QStringList{"--background", "--app-scope"} << ShellAction::background
                                                 << false;
    QTest::newRow("app scope, capture waiting") << QStringList{"--capture", "full", "--app-scope", "--wait"}
                                                << ShellAction::captureFull << true;
}

void CommandLineTest::requests()
{
    QFETCH(QStringList, arguments);
    QFETCH(ShellAction, action);
    QFETCH(bool, wait);
    const auto parsed = parseCommandLine(QStringList{"glimra"} + arguments);
    QVERIFY(std::holds_alternative<ShellAction>(parsed));
    QCOMPARE(std::get<ShellAction>(parsed), action);
    QCOMPARE(waitsForOutcome(QStringList{"glimra"} + arguments), wait);
    // The delay given, or none: the settings' delay applies.
    const qsizetype at = arguments.indexOf(QStringLiteral("--delay"));
    std::optional<int> delay;
    if (at >= 0)
        delay = arguments.at(at + 1).toInt();
    for (const QString &argument : arguments) {
        if (argument.startsWith(QStringLiteral("--delay=")))
            delay = argument.section(u'=', 1).toInt();
    }
    QCOMPARE(captureDelay(QStringList{"glimra"} + arguments), delay);
    // The scoped start runs the same request without the option, so it does not move again.
    QCOMPARE(startsInAppScope(QStringList{"glimra"} + arguments), arguments.contains(QStringLiteral("--app-scope")));
    QStringList rest = arguments;
    rest.removeAll(QStringLiteral("--app-scope"));
    QCOMPARE(withoutAppScope(QStringList{"glimra"} + arguments), rest);
    if (startsInAppScope(QStringList{"glimra"} + arguments)) {
        const auto again = parseCommandLine(QStringList{"glimra"} + rest);
        QVERIFY(std::holds_alternative<ShellAction>(again));
        QCOMPARE(std::get<ShellAction>(again), action);
    }
}

void CommandLineTest::immediateExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // the start of standard output
    QTest::addColumn<QString>("error");  // the first line of standard error
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: glimra [options]\n" << QString();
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
    QTest::newRow("waiting for nothing") << QStringList{"--settings", "--wait"} << 2 << QString()
                                         << "glimra: --wait goes with --capture";
    const QString delayRange = QStringLiteral("glimra: --delay takes a whole number of seconds from 0 to 60, not ");
    QTest::newRow("delay past the limit") << QStringList{"--capture", "full", "--delay", "61"} << 2 << QString()
                                          << delayRange + "\"61\"";
    QTest::newRow("delay below zero") << QStringList{"--capture", "full", "--delay=-1"} << 2 << QString()
                                      << delayRange + "\"-1\"";
    QTest::newRow("delay not a number") << QStringList{"--capture", "area", "--delay", "five"} << 2 << QString()
                                        << delayRange + "\"five\"";
    QTest::newRow("delay with a fraction") << QStringList{"--capture", "area", "--delay", "2.5"} << 2 << QString()
                                           << delayRange + "\"2.5\"";
    QTest::newRow("delay with a sign") << QStringList{"--capture", "area", "--delay", "+5"} << 2 << QString()
                                       << delayRange + "\"+5\"";
    QTest::newRow("delay empty") << QStringList{"--capture", "area", "--delay="} << 2 << QString()
                                 << delayRange + "\"\"";
    QTest::newRow("delay of a hundred") << QStringList{"--capture", "area", "--delay", "100"} << 2 << QString()
                                        << delayRange + "\"100\"";
    QTest::newRow("delay given twice") << QStringList{"--capture", "area", "--delay", "1", "--delay", "2"} << 2
                                       << QString() << "glimra: give --delay once";
    QTest::newRow("delay without a capture") << QStringList{"--settings", "--delay", "5"} << 2 << QString()
                                             << "glimra: --delay goes with --capture";
    QTest::newRow("delay without seconds") << QStringList{"--capture", "full", "--delay"} << 2 << QString()
                                           << "glimra: Missing value after '--delay'.";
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
        for (const char *text : {"--background", "--capture <mode>", "--settings", "--history", "--quit", "--wait", "--verbose",
                                 "--delay <seconds>", "--app-scope", "--version", "Exit status: 0", "130 when it was cancelled"})
            QVERIFY2(exit.standardOutput.contains(QLatin1String(text)), text);
    }
    if (status != 0)
        QCOMPARE(exit.standardError.section(u'\n', 1, 1), QStringLiteral("Try 'glimra --help'."));
}

void CommandLineTest::outcomes_data()
{
    QTest::addColumn<CaptureState>("state");
    // "delivered", "failed", "cancelled", or "none" for a state that ends no run.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/Glimra_full.png"));
    QTest::newRow("local") << CaptureState::success(UploadResult{QStringLiteral("/tmp/Glimra_full.png"), UploadProviderType::local})
                           << "delivered" << "/tmp/Glimra_full.png";
    QTest::newRow("link") << CaptureState::success(UploadResult{QStringLiteral("https://x.test/s/1"), UploadProviderType::customEndpoint})
                          << "delivered" << "https://x.test/s/1";
    QTest::newRow("sftp: the remote path, as pasted")
        << CaptureState::success(UploadResult{QStringLiteral("sftp://h:22/srv/a.png"), UploadProviderType::sftp})
        << "delivered" << "/srv/a.png";
    QTest::newRow("save failed") << CaptureState::failed(AppError::saveFailed(QStringLiteral("No space left on device")))
                                 << "failed" << "Save Failed: No space left on device";
    QTest::newRow("upload failed, saved") << CaptureState::uploadPendingRetry(file, AppError::networkFailed(QStringLiteral("Connection refused")))
                                          << "failed" << "Network Error: Connection refused (the capture is saved as /tmp/Glimra_full.png)";
    QTest::newRow("no permission") << CaptureState::permissionRequired(PermissionState::denied) << "failed"
                                   << "Permission Required: " + *AppError::permissionDenied(PermissionState::denied).recoverySuggestion();
    QTest::newRow("cancelled") << CaptureState::cancelled() << "cancelled" << "the capture was cancelled";
    QTest::newRow("under way") << CaptureState::uploading() << "none" << "";
}

void CommandLineTest::outcomes()
{
    QFETCH(CaptureState, state);
    QFETCH(QString, status);
    QFETCH(QString, text);
    const std::optional<CaptureOutcome> outcome = outcomeOf(state);
    if (status == QLatin1String("none")) {
        QVERIFY(!outcome);
        return;
    }
    QVERIFY(outcome);
    const QString names[] = {QStringLiteral("delivered"), QStringLiteral("failed"), QStringLiteral("cancelled")};
    QCOMPARE(names[int(outcome->status)], status);
    QCOMPARE(outcome->text, text);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
