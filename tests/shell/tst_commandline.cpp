/*
 * Checks the command-line parser and the mapping from a capture's end state to a reported outcome
 * through data-driven Qt Test rows. Each test puts the program name "glimra" in front of a row's
 * arguments, passes the list to parseCommandLine and checks which alternative of the returned
 * variant comes back: a shell action, an edit or import request, or an immediate exit with a
 * status and its output. The request rows also check the helpers that read the same raw list
 * (waitsForOutcome, captureDelay, startsInAppScope, withoutAppScope) against what the row itself
 * implies. Edit and import tests write their file into a temporary folder made current for the
 * parse, so relative names resolve there, then restore the previous folder.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "shell/CaptureOutcome.h"
#include "shell/CommandLine.h"

using namespace glimra;

// Registers ShellAction with the meta-type system so it can be a column type in requests_data and
// be read back with QFETCH.
Q_DECLARE_METATYPE(glimra::ShellAction)

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills a table of named rows; Qt Test then runs the slot of the same name
    // once per row.
    void requests_data();
    void requests();
    void editRequests_data();
    void editRequests();
    void importRequests_data();
    void importRequests();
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
    // With no option at all the parse still yields an action, activate, rather than an exit.
    QTest::newRow("nothing") << QStringList{} << ShellAction::activate << false;
    QTest::newRow("background") << QStringList{"--background"} << ShellAction::background << false;
    QTest::newRow("capture area") << QStringList{"--capture", "area"} << ShellAction::captureArea << false;
    // The "=" form of a value is accepted as well as the value given as the next argument.
    QTest::newRow("capture full") << QStringList{"--capture=full"} << ShellAction::captureFull << false;
    QTest::newRow("capture window") << QStringList{"--capture", "window"} << ShellAction::captureWindow << false;
    QTest::newRow("settings") << QStringList{"--settings"} << ShellAction::settings << false;
    QTest::newRow("quit") << QStringList{"--quit"} << ShellAction::quit << false;
    // --wait is accepted before or after the capture it goes with; this row and the next give both
    // orders.
    QTest::newRow("capture, waiting") << QStringList{"--capture", "area", "--wait"} << ShellAction::captureArea << true;
    QTest::newRow("waiting, then capture") << QStringList{"--wait", "--capture=window"} << ShellAction::captureWindow << true;
    QTest::newRow("verbose alone") << QStringList{"--verbose"} << ShellAction::activate << false;
    QTest::newRow("verbose capture") << QStringList{"--verbose", "--capture", "full"} << ShellAction::captureFull << false;
    QTest::newRow("verbose capture, waiting") << QStringList{"--capture", "full", "--verbose", "--wait"} << ShellAction::captureFull << true;
    QTest::newRow("history") << QStringList{"--history"} << ShellAction::history << false;
    QTest::newRow("delayed capture") << QStringList{"--capture", "full", "--delay", "5"} << ShellAction::captureFull << false;
    // 60 is the largest delay accepted here; the immediate exits reject 61 and 100.
    QTest::newRow("delay first, waiting") << QStringList{"--delay=60", "--wait", "--capture", "area"} << ShellAction::captureArea
                                          << true;
    // A delay of 0 is a given delay, so captureDelay returns 0 rather than an empty optional.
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
    // waitsForOutcome reads the raw list on its own, apart from the parse result.
    QCOMPARE(waitsForOutcome(QStringList{"glimra"} + arguments), wait);
    // The delay given, or none: the settings' delay applies.
    const qsizetype at = arguments.indexOf(QStringLiteral("--delay"));
    std::optional<int> delay;
    // Separate form: for {"--capture", "full", "--delay", "5"} the option sits at index 2 and the
    // value 5 at index 3; rows with a missing value are only in immediateExits, so at + 1 exists
    // here.
    if (at >= 0)
        delay = arguments.at(at + 1).toInt();
    // "=" form: "--delay=60" splits at the first '=' into "60"; no row gives both forms, so at
    // most one of the two loops sets the value.
    for (const QString &argument : arguments) {
        if (argument.startsWith(QStringLiteral("--delay=")))
            delay = argument.section(u'=', 1).toInt();
    }
    // Rows without --delay expect an empty optional.
    QCOMPARE(captureDelay(QStringList{"glimra"} + arguments), delay);
    // The scoped start runs the same request without the option, so it does not move again.
    QCOMPARE(startsInAppScope(QStringList{"glimra"} + arguments), arguments.contains(QStringLiteral("--app-scope")));
    // The expected list has no program name, so withoutAppScope returns only the arguments, in
    // their order, minus every --app-scope.
    QStringList rest = arguments;
    rest.removeAll(QStringLiteral("--app-scope"));
    QCOMPARE(withoutAppScope(QStringList{"glimra"} + arguments), rest);
    // Parsing the reduced list again must give the same action, so the option can be dropped
    // without changing the request.
    if (startsInAppScope(QStringList{"glimra"} + arguments)) {
        const auto again = parseCommandLine(QStringList{"glimra"} + rest);
        QVERIFY(std::holds_alternative<ShellAction>(again));
        QCOMPARE(std::get<ShellAction>(again), action);
    }
}

void CommandLineTest::editRequests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status"); // -1: an edit request
    QTest::addColumn<QString>("error");
    // "<dir>" is a placeholder for the temporary folder, which the rows cannot know; editRequests
    // replaces it in both arguments and error.
    QTest::newRow("a capture") << QStringList{"--edit", "<dir>/shot.png"} << -1 << QString();
    QTest::newRow("relative to the current folder") << QStringList{"--edit=shot.png"} << -1 << QString();
    QTest::newRow("verbose") << QStringList{"--verbose", "--edit", "shot.png"} << -1 << QString();
    // The rows use status 1 when the named file is missing or is not a file, and 2 for a wrong use
    // of the options.
    QTest::newRow("missing file") << QStringList{"--edit", "gone.png"} << 1
                                  << "glimra: cannot edit \"gone.png\": no such file";
    // A folder given as the file is refused with the same "no such file" message.
    QTest::newRow("a folder") << QStringList{"--edit", "<dir>"} << 1 << "glimra: cannot edit \"<dir>\": no such file";
    QTest::newRow("with a capture") << QStringList{"--edit", "shot.png", "--capture", "full"} << 2
                                    << "glimra: give at most one of --background, --capture, --edit, --import-uploader, --settings, --history and --quit";
    QTest::newRow("two files") << QStringList{"--edit", "shot.png", "--edit", "shot.png"} << 2
                               << "glimra: give at most one of --background, --capture, --edit, --import-uploader, --settings, --history and --quit";
    QTest::newRow("waiting") << QStringList{"--edit", "shot.png", "--wait"} << 2 << "glimra: --wait goes with --capture";
    // A missing value names the option in the message.
    QTest::newRow("no file named") << QStringList{"--edit"} << 2 << "glimra: Missing value after '--edit'.";
}

void CommandLineTest::editRequests()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, error);
    // An empty shot.png is enough: only the file's existence and path are checked.
    QTemporaryDir dir;
    QFile shot(dir.filePath(QStringLiteral("shot.png")));
    QVERIFY(shot.open(QIODevice::WriteOnly));
    shot.close();
    // The current folder is switched for the parse so "shot.png" resolves inside the temporary
    // folder.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    arguments.replaceInStrings(QStringLiteral("<dir>"), dir.path());
    error.replace(QStringLiteral("<dir>"), dir.path());
    const auto parsed = parseCommandLine(QStringList{"glimra"} + arguments);
    // Restored before any check, since a failing QVERIFY returns at once and would leave the
    // process in a folder that is deleted with dir.
    QDir::setCurrent(previous);
    if (status < 0) {
        QVERIFY(std::holds_alternative<EditRequest>(parsed));
        // Relative and absolute forms both come back as the absolute path, e.g. "shot.png" becomes
        // the temporary folder's path plus "/shot.png".
        QCOMPARE(std::get<EditRequest>(parsed).path, QFileInfo(shot).absoluteFilePath());
        return;
    }
    QVERIFY(std::holds_alternative<ImmediateExit>(parsed));
    QCOMPARE(std::get<ImmediateExit>(parsed).status, status);
    // Only the first line of standard error is compared; the second line is checked in
    // immediateExits.
    QCOMPARE(std::get<ImmediateExit>(parsed).standardError.section(u'\n', 0, 0), error);
}

void CommandLineTest::importRequests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("content"); // of service.sxcu
    QTest::addColumn<int>("status");         // -1: an import request
    QTest::addColumn<QString>("error");
    // A valid uploader: the rows that succeed all use this content, and the failing ones vary the
    // content or the options.
    const QByteArray service = R"({"Name": "own", "RequestURL": "https://up.example/api", "FileFormName": "file", "URL": "{json:url}"})";
    QTest::newRow("a custom uploader") << QStringList{"--import-uploader", "service.sxcu"} << service << -1 << QString();
    QTest::newRow("with =") << QStringList{"--import-uploader=<dir>/service.sxcu"} << service << -1 << QString();
    QTest::newRow("missing file") << QStringList{"--import-uploader", "gone.sxcu"} << service << 1
                                  << "glimra: cannot import \"gone.sxcu\": no such file";
    // A header value of the form {select:...} is refused at import with status 1, with the
    // header's name in the message.
    QTest::newRow("asks on each upload")
        << QStringList{"--import-uploader", "service.sxcu"}
        << QByteArray(R"({"RequestURL": "https://u.example/up", "FileFormName": "f", "Headers": {"Album": "{select:a|b}"}})") << 1
        << "glimra: cannot import \"service.sxcu\": Headers \"Album\" asks for a choice or an answer on each upload "
           "({select:…}), which a capture cannot wait for.";
    // An empty JSON array parses as JSON but is refused as holding no settings.
    QTest::newRow("not a custom uploader") << QStringList{"--import-uploader", "service.sxcu"} << QByteArray("[]") << 1
                                           << "glimra: cannot import \"service.sxcu\": The file is not a custom uploader: it holds no settings.";
    QTest::newRow("with a capture") << QStringList{"--import-uploader", "service.sxcu", "--capture", "full"} << service << 2
                                    << "glimra: give at most one of --background, --capture, --edit, --import-uploader, --settings, "
                                       "--history and --quit";
    QTest::newRow("no file named") << QStringList{"--import-uploader"} << service << 2
                                   << "glimra: Missing value after '--import-uploader'.";
}

void CommandLineTest::importRequests()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("service.sxcu")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Only the arguments get the placeholder replaced; the error rows here name the bare file
    // only.
    arguments.replaceInStrings(QStringLiteral("<dir>"), dir.path());
    const auto parsed = parseCommandLine(QStringList{"glimra"} + arguments);
    QDir::setCurrent(previous);
    if (status < 0) {
        QVERIFY(std::holds_alternative<ImportUploaderRequest>(parsed));
        QCOMPARE(std::get<ImportUploaderRequest>(parsed).path, QFileInfo(file).absoluteFilePath());
        return;
    }
    QVERIFY(std::holds_alternative<ImmediateExit>(parsed));
    QCOMPARE(std::get<ImmediateExit>(parsed).status, status);
    QCOMPARE(std::get<ImmediateExit>(parsed).standardError.section(u'\n', 0, 0), error);
}

void CommandLineTest::immediateExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // the start of standard output
    QTest::addColumn<QString>("error");  // the first line of standard error
    // Help and version exit with 0, print to standard output and leave standard error empty.
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: glimra [options]\n" << QString();
    // GLIMRA_VERSION is pasted next to string literals, so it has to be a string literal given by
    // the build.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "Glimra " GLIMRA_VERSION "\n" << QString();
    QTest::newRow("unknown mode") << QStringList{"--capture", "screen"} << 2 << QString()
                                  << "glimra: --capture takes area, full or window, not \"screen\"";
    QTest::newRow("mode missing") << QStringList{"--capture"} << 2 << QString() << "glimra: Missing value after '--capture'.";
    QTest::newRow("two requests") << QStringList{"--quit", "--settings"} << 2 << QString()
                                  << "glimra: give at most one of --background, --capture, --edit, --import-uploader, --settings, --history and --quit";
    QTest::newRow("two captures") << QStringList{"--capture", "area", "--capture", "full"} << 2 << QString()
                                  << "glimra: give at most one of --background, --capture, --edit, --import-uploader, --settings, --history and --quit";
    QTest::newRow("unknown option") << QStringList{"--fullscreen"} << 2 << QString() << "glimra: Unknown option 'fullscreen'.";
    QTest::newRow("a file") << QStringList{"shot.png"} << 2 << QString() << "glimra: unexpected argument shot.png";
    QTest::newRow("waiting for nothing") << QStringList{"--settings", "--wait"} << 2 << QString()
                                         << "glimra: --wait goes with --capture";
    // Shared start of every range message; each row appends the refused text in quotes.
    const QString delayRange = QStringLiteral("glimra: --delay takes a whole number of seconds from 0 to 60, not ");
    QTest::newRow("delay past the limit") << QStringList{"--capture", "full", "--delay", "61"} << 2 << QString()
                                          << delayRange + "\"61\"";
    QTest::newRow("delay below zero") << QStringList{"--capture", "full", "--delay=-1"} << 2 << QString()
                                      << delayRange + "\"-1\"";
    QTest::newRow("delay not a number") << QStringList{"--capture", "area", "--delay", "five"} << 2 << QString()
                                        << delayRange + "\"five\"";
    QTest::newRow("delay with a fraction") << QStringList{"--capture", "area", "--delay", "2.5"} << 2 << QString()
                                           << delayRange + "\"2.5\"";
    // "+5" is refused even though it names a whole number within range.
    QTest::newRow("delay with a sign") << QStringList{"--capture", "area", "--delay", "+5"} << 2 << QString()
                                       << delayRange + "\"+5\"";
    QTest::newRow("delay empty") << QStringList{"--capture", "area", "--delay="} << 2 << QString()
                                 << delayRange + "\"\"";
    QTest::newRow("delay of a hundred") << QStringList{"--capture", "area", "--delay", "100"} << 2 << QString()
                                        << delayRange + "\"100\"";
    // Given twice, the delay is refused even when each value is in range.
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
    // Name and version are set before the parse so the version row can expect output that starts
    // with "Glimra " and GLIMRA_VERSION.
    QCoreApplication::setApplicationName(QStringLiteral("Glimra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLIMRA_VERSION));
    const auto parsed = parseCommandLine(QStringList{"glimra"} + arguments);
    QVERIFY(std::holds_alternative<ImmediateExit>(parsed));
    const ImmediateExit &exit = std::get<ImmediateExit>(parsed);
    QCOMPARE(exit.status, status);
    // Rows with no expected output pass an empty string, and every string starts with an empty
    // one, so those rows leave standard output unchecked.
    QVERIFY2(exit.standardOutput.startsWith(output), qPrintable(exit.standardOutput));
    QCOMPARE(exit.standardError.section(u'\n', 0, 0), error);
    // Only for the help row: each option and the exit-status text must appear in the usage.
    if (arguments == QStringList{"--help"}) {
        // Every request and the exit statuses are explained.
        for (const char *text : {"--background", "--capture <mode>", "--edit <file>", "--import-uploader <file>", "--settings", "--history", "--quit", "--wait",
                                 "--verbose", "--delay <seconds>", "--app-scope", "--version", "Exit status: 0",
                                 "130 when it was cancelled"})
            QVERIFY2(exit.standardOutput.contains(QLatin1String(text)), text);
    }
    // Every failing row here must add the hint as the second line of standard error.
    if (status != 0)
        QCOMPARE(exit.standardError.section(u'\n', 1, 1), QStringLiteral("Try 'glimra --help'."));
}

void CommandLineTest::outcomes_data()
{
    QTest::addColumn<CaptureState>("state");
    // "delivered", "failed", "cancelled", or "none" for a state that ends no run.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");
    // The saved file's URL for the pending-retry row; its local path shows up in the expected
    // text.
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
    // An upload waiting for a retry counts as failed, with the saved file's path added in
    // brackets.
    QTest::newRow("upload failed, saved") << CaptureState::uploadPendingRetry(file, AppError::networkFailed(QStringLiteral("Connection refused")))
                                          << "failed" << "Network Error: Connection refused (the capture is saved as /tmp/Glimra_full.png)";
    // The expected text is built from the error's own recovery suggestion, so the row follows that
    // wording.
    QTest::newRow("no permission") << CaptureState::permissionRequired(PermissionState::denied) << "failed"
                                   << "Permission Required: " + *AppError::permissionDenied(PermissionState::denied).recoverySuggestion();
    QTest::newRow("cancelled") << CaptureState::cancelled() << "cancelled" << "the capture was cancelled";
    // An upload under way ends no run, so outcomeOf returns an empty optional.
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
    // The test reads the status as an index, relying on the enum counting delivered, failed and
    // cancelled from 0 in that order.
    const QString names[] = {QStringLiteral("delivered"), QStringLiteral("failed"), QStringLiteral("cancelled")};
    QCOMPARE(names[int(outcome->status)], status);
    QCOMPARE(outcome->text, text);
}

// No window is needed, so the test runs under a core application.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
