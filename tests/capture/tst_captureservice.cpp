/*
 * Tests for a screen capture service that runs an external capture tool, using a fake platform
 * that records each call it gets and small shell scripts that stand in for the tool. Each test
 * builds a fresh fixture folder and points XDG_RUNTIME_DIR and TMPDIR into it, so every output
 * file the service writes lands where the test can inspect it. The tests check the arguments the
 * tool receives, the names and order of the display choices, how exit statuses map to errors and
 * log lines, and where the temporary folder is chosen. They also check how cancellation stops the
 * tool and what each permission state reports. Under an X server, two further tests drive the real
 * capture tool with xdotool.
 */
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoroTimer>

#include "capture/MacOSCaptureService.h"
#include "capture/MacOSPermissionService.h"
#include "core/Logging.h"
#include "support/TestSupport.h"

using namespace glimra;
// Registers DisplayIdentity with the meta-type system so that the displayNames data table can hold
// a QList of it in a QTest column.
Q_DECLARE_METATYPE(glimra::DisplayIdentity)

namespace {

// Records the name of each platform call in `calls`, in the order it is made, so tests can compare
// the whole sequence. It answers the display choice with the preset `choice` and the recording
// permission with `mayRecord`.
class FakePlatform : public CapturePlatform
{
public:
    // One display by default, so in modes that would ask which display to use there is nothing to
    // choose and only a hide is recorded.
    QList<DisplayInfo> attached{{QStringLiteral("Built-in"), QRectF(0, 0, 1920, 1080)}};
    // Left empty, this acts as a dismissed choice, and the service reports "cancelled".
    std::optional<int> choice;
    bool mayRecord = true;
    QStringList calls;
    QStringList shownTitles;
    std::function<void()> onHide;

    QList<DisplayInfo> displays() override { return attached; }
    QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo> sortedDisplays) override
    {
        calls.append(QStringLiteral("choose"));
        // Keeps the titles built from the list the service passed, so the expected titles also
        // show the order the service sorted the displays in.
        shownTitles = DisplayChoice::buttonTitles(sortedDisplays);
        co_return choice;
    }
    void bringMainWindowToFront() override { calls.append(QStringLiteral("front")); }
    QCoro::Task<HiddenWindows> hideApplication(std::chrono::milliseconds limit, CancellationToken) override
    {
        calls.append(QStringLiteral("hide"));
        hideLimit = limit;
        // A hook that runs at the moment of hiding, which lets a test cancel just before the tool
        // would start.
        if (onHide)
            onHide();
        co_return {};
    }
    // Starts at -1 so that a service that never hid can be told apart from a zero limit.
    std::chrono::milliseconds hideLimit{-1};
    bool mayRecordScreen() override { return mayRecord; }
};

// A borderless window of one colour at the screen's top left corner.
class ColourWindow : public QRasterWindow
{
public:
    QColor colour = Qt::red;
    // Fills the whole client area, so any pixel sampled inside the window shows `colour`.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), colour); }
};

// Grabs one pixel of the primary screen at `at`, with window id 0 meaning the whole screen, and
// compares it exactly with `colour`.
bool screenShows(QPoint at, QColor colour)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0) == colour;
}

} // namespace

class CaptureServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void toolArguments_data();
    void toolArguments();
    void displayNames_data();
    void displayNames();
    void cancelledDisplayChoiceStartsNothing();
    void outcomes_data();
    void outcomes();
    void temporaryFolder_data();
    void temporaryFolder();
    void cancellingEndsTheTool_data();
    void cancellingEndsTheTool();
    void permissionStates_data();
    void permissionStates();
    void realToolTakesTheScreen();
    void delayedAreaIsTakenAfterTheWait();

private:
    // A stand-in tool: writes its arguments to args.txt, then runs the body.
    QString script(const QString &name, const QString &body);
    // The capture's temporary file, or the error's debug description.
    QString capture(const QString &tool, CaptureMode mode, CancellationToken token = {});

    // Scratch folder for one test function, replaced in init; the scripts, args.txt and the
    // runtime folder live in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TemporaryDefaults> m_defaults;
    std::shared_ptr<FakePlatform> m_platform;
    // Index 0 holds XDG_RUNTIME_DIR and index 1 holds TMPDIR, as read before init overwrites them;
    // cleanup writes them back in that order.
    QByteArrayList m_savedEnvironment;
};

// Runs before every test function, so no state carries over from one test to the next.
void CaptureServiceTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<test::TemporaryDefaults>();
    m_platform = std::make_shared<FakePlatform>();
    // Saved before the two qputenv calls below, otherwise cleanup would restore the fixture paths.
    m_savedEnvironment = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR")};
    // A runtime folder of the fixture's own: nothing it leaves behind outlives the test.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The runtime folder was created owner-only (0700), which is the case the "the runtime folder"
    // row of temporaryFolder expects to be used.
    qputenv("XDG_RUNTIME_DIR", m_dir->filePath(QStringLiteral("runtime")).toUtf8());
    // The fallback private folder is placed under TMPDIR, so it too falls inside the fixture.
    qputenv("TMPDIR", m_dir->path().toUtf8());
}

// temporaryFolder unsets or redirects XDG_RUNTIME_DIR; restoring both variables here keeps that
// from leaking into later tests.
void CaptureServiceTest::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", m_savedEnvironment[0]);
    qputenv("TMPDIR", m_savedEnvironment[1]);
}

// Returns an empty path when the file cannot be opened.
QString CaptureServiceTest::script(const QString &name, const QString &body)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // printf '%s\n' "$@" writes each argument on its own line, which lets toolArguments split
    // args.txt on newlines and compare it with a list.
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n%2\n").arg(m_dir->filePath(QStringLiteral("args.txt")), body).toUtf8());
    // Owner-only read, write and execute, so the service can run the script as a program.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Turns the three outcomes into one string that can be compared: a successful capture gives the
// local file path, an AppError gives its debug description (such as "cancelled"), and a
// CancellationError gives a fixed marker. Any other exception propagates to the test.
QString CaptureServiceTest::capture(const QString &tool, CaptureMode mode, CancellationToken token)
{
    // A new service is built on each call, but it shares m_platform, so recorded calls build up
    // over a test.
    MacOSCaptureService service(tool, m_defaults->store(), m_platform);
    try {
        return test::waitFor(service.capture(mode, token)).toLocalFile();
    } catch (const AppError &error) {
        return error.debugDescription();
    } catch (const CancellationError &) {
        return QStringLiteral("<token cancelled>");
    }
}

// A choice of -1 leaves the fake's choice empty. An empty titles list means no choice dialog is
// expected, and an empty pixels list means no display reports its own pixels.
void CaptureServiceTest::toolArguments_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<QRectF>>("frames");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<QRect>>("pixels"); // the displays' own pixels, where the server told them

    const QList<QRectF> one{QRectF(0, 0, 1920, 1080)};
    // The second display sits left of the main one.
    const QList<QRectF> two{QRectF(0, 0, 1920, 1080), QRectF(-1280, 200, 1280, 1024)};
    // In area and window modes the tool gets only its mode option, even with two displays, and no
    // choice is offered.
    QTest::newRow("area") << int(CaptureMode::selectedArea) << two << -1 << QStringList{"-i"} << QStringList{} << QList<QRect>{};
    QTest::newRow("window") << int(CaptureMode::window) << two << -1 << QStringList{"-W"} << QStringList{} << QList<QRect>{};
    QTest::newRow("full screen, one display") << int(CaptureMode::fullScreen) << one << -1 << QStringList{} << QStringList{} << QList<QRect>{};
    // D1 sits left of D0, and the titles list it first, so displays are offered from left to
    // right. Choosing index 0 takes D1, whose frame (-1280,200,1280,1024) becomes the -R argument.
    QTest::newRow("left display chosen") << int(CaptureMode::fullScreen) << two << 0
                                         << QStringList{"-R", "-1280,200,1280,1024"}
                                         << QStringList{"Display 1: D1", "Display 2: D0"} << QList<QRect>{};
    QTest::newRow("main display chosen") << int(CaptureMode::fullScreen) << two << 1 << QStringList{"-R", "0,0,1920,1080"}
                                         << QStringList{"Display 1: D1", "Display 2: D0"} << QList<QRect>{};
    // Each fractional value becomes the whole number away from zero: 0.5→1, -0.5→-1, 1439.5→1440,
    // 899.5→900. D0 at x=0 is left of D1 at x=2000, so it is listed first and taken by choice 0.
    QTest::newRow("fractional frame") << int(CaptureMode::fullScreen)
                                      << QList<QRectF>{QRectF(0.5, -0.5, 1439.5, 899.5), QRectF(2000, 0, 800, 600)} << 0
                                      << QStringList{"-R", "1,-1,1440,900"} << QStringList{"Display 1: D0", "Display 2: D1"} << QList<QRect>{};
    // A monitor at a scale of its own: its pixels as they are, not its frame scaled again.
    QTest::newRow("display with its own pixels")
        << int(CaptureMode::fullScreen) << QList<QRectF>{QRectF(0, 0, 1366, 768), QRectF(1366, 0, 1280, 720)} << 1
        << QStringList{"-P", "1366,0,2560,1440"} << QStringList{"Display 1: D0", "Display 2: D1"}
        << QList<QRect>{QRect(0, 0, 1366, 768), QRect(1366, 0, 2560, 1440)};
}

// The rows cover: make followed by model; a model that already starts with the make, which is not
// prefixed again; names shared by several outputs, which get the connector in parentheses; and
// blank or whitespace-only make and model, which fall back to the connector alone.
void CaptureServiceTest::displayNames_data()
{
    QTest::addColumn<QList<DisplayIdentity>>("displays");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("make and model") << QList<DisplayIdentity>{{"Dell", "U2720Q", "DP-1"}, {"LG", "27UK850", "HDMI-1"}}
                                    << QStringList{"Dell U2720Q", "LG 27UK850"};
    QTest::newRow("model repeats the make") << QList<DisplayIdentity>{{"Lenovo", "Lenovo T14 panel", "eDP-1"}}
                                            << QStringList{"Lenovo T14 panel"};
    QTest::newRow("headless outputs") << QList<DisplayIdentity>{{"headless", "headless", "HEADLESS-1"},
                                                                {"headless", "headless", "HEADLESS-2"}}
                                      << QStringList{"headless (HEADLESS-1)", "headless (HEADLESS-2)"};
    QTest::newRow("two of one model") << QList<DisplayIdentity>{{"Dell", "U2720Q", "DP-1"}, {"Dell", "U2720Q", "DP-2"},
                                                                {"LG", "27UK850", "HDMI-1"}}
                                      << QStringList{"Dell U2720Q (DP-1)", "Dell U2720Q (DP-2)", "LG 27UK850"};
    QTest::newRow("nothing but the connector") << QList<DisplayIdentity>{{"", "", "A"}, {" ", "", "B"}}
                                               << QStringList{"A", "B"};
    QTest::newRow("only a model") << QList<DisplayIdentity>{{"", "Built-in", "eDP-1"}} << QStringList{"Built-in"};
}

// DisplayChoice::names is checked on its own, with no platform or tool.
void CaptureServiceTest::displayNames()
{
    QFETCH(QList<DisplayIdentity>, displays);
    QFETCH(QStringList, names);
    QCOMPARE(DisplayChoice::names(displays), names);
}

void CaptureServiceTest::toolArguments()
{
    QFETCH(int, mode);
    QFETCH(QList<QRectF>, frames);
    QFETCH(int, choice);
    QFETCH(QStringList, options);
    QFETCH(QStringList, titles);
    QFETCH(QList<QRect>, pixels);
    m_platform->attached.clear();
    for (qsizetype i = 0; i < frames.size(); ++i)
        m_platform->attached.append({QStringLiteral("D") + QString::number(i), frames[i], pixels.value(i)});
    // Only rows with a choice set one; -1 leaves the optional empty.
    if (choice >= 0)
        m_platform->choice = choice;

    // The loop leaves the last argument in $last, and the script writes to it, because the service
    // passes the output path as the tool's final argument.
    const QString tool = script(QStringLiteral("tool"), QStringLiteral("for last; do :; done\necho png > \"$last\""));
    logging::LogCapture logs;
    const QString result = capture(tool, CaptureMode(mode));
    // The output name is glimra_ followed by an uppercase UUID and .png.
    const QRegularExpression temporaryName(QStringLiteral(
        "^glimra_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));
    const QFileInfo output(result);
    QVERIFY2(temporaryName.match(output.fileName()).hasMatch(), qPrintable(result));
    // The file is written directly in XDG_RUNTIME_DIR, which here is the fixture's owner-only
    // runtime folder.
    QCOMPARE(output.absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // Only the file is deleted; `result` is still used below as the expected last argument.
    QFile::remove(result);

    QFile args(m_dir->filePath(QStringLiteral("args.txt")));
    QVERIFY(args.open(QIODevice::ReadOnly));
    // args.txt must hold exactly the row's options followed by the output path, one per line.
    QCOMPARE(QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts), options + QStringList{result});
    QCOMPARE(m_platform->shownTitles, titles);
    // When a choice is shown, the main window is brought to the front before the choice, and the
    // program is hidden only afterwards.
    const QStringList expectedCalls = titles.isEmpty() ? QStringList{"hide"} : QStringList{"front", "choose", "hide"};
    QCOMPARE(m_platform->calls, expectedCalls);
    // Never longer than the design's wait for the windows to go.
    QCOMPARE(m_platform->hideLimit, std::chrono::milliseconds(250));
    // Log lines read as category, level, then message; rawValue gives the text form of the mode.
    QVERIFY(logs.contains(QStringLiteral("com.glimra.app.capture info Starting capture mode=") + rawValue(CaptureMode(mode))));
    QVERIFY(logs.contains(QStringLiteral("com.glimra.app.capture info Capture succeeded tempPath=") + result));
}

// With two displays the choice is offered, and the fake's empty choice cancels it. The tool never
// runs, so args.txt is never written, and no hide follows the choice.
void CaptureServiceTest::cancelledDisplayChoiceStartsNothing()
{
    m_platform->attached.append({QStringLiteral("Second"), QRectF(1920, 0, 1280, 1024)});
    const QString tool = script(QStringLiteral("tool"), QString());
    QCOMPARE(capture(tool, CaptureMode::fullScreen), QStringLiteral("cancelled"));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("args.txt"))));
    QCOMPARE(m_platform->calls, (QStringList{"front", "choose"}));
}

// Expected mapping: exit 0 with no file gives captureFailed; exit 1 gives cancelled when recording
// is allowed and permissionDenied when it is not; any other status carries the tool's stderr into
// captureFailed; a missing executable is a launch failure.
void CaptureServiceTest::outcomes_data()
{
    QTest::addColumn<QString>("body");   // "<missing>": no executable at all
    QTest::addColumn<bool>("mayRecord");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("exit 0 without file") << "exit 0" << true << "captureFailed(Output file not found after capture)"
                                         << "com.glimra.app.capture error Output file missing after screencapture exited cleanly";
    QTest::newRow("user cancelled") << "exit 1" << true << "cancelled"
                                    << "com.glimra.app.capture info Capture cancelled by user (exit status 1)";
    QTest::newRow("no permission") << "exit 1" << false << "permissionDenied(requiresSystemSettings)"
                                   << "com.glimra.app.capture error Capture blocked by missing screen recording permission";
    QTest::newRow("tool failure is no cancel") << "echo 'glimra-screencapture: cannot write' >&2; exit 4" << true
                                               << "captureFailed(glimra-screencapture: cannot write)"
                                               << "com.glimra.app.capture error screencapture failed (exit status 4): glimra-screencapture: cannot write";
    // The launch error text comes from the system, so the result is left empty and outcomes checks
    // it only loosely.
    QTest::newRow("cannot start") << "<missing>" << true << "" << "com.glimra.app.capture error screencapture launch failed: ";
}

void CaptureServiceTest::outcomes()
{
    QFETCH(QString, body);
    QFETCH(bool, mayRecord);
    QFETCH(QString, result);
    QFETCH(QString, logLine);
    m_platform->mayRecord = mayRecord;
    const QString tool = body == QLatin1String("<missing>") ? m_dir->filePath(QStringLiteral("no-such-tool"))
                                                            : script(QStringLiteral("tool"), body);
    logging::LogCapture logs;
    const QString outcome = capture(tool, CaptureMode::window);
    // "captureFailed(" has 14 characters, so a size above 15 means at least some message and a
    // closing character follow it.
    if (result.isEmpty()) {
        QVERIFY2(outcome.startsWith(QLatin1String("captureFailed(")) && outcome.size() > 15, qPrintable(outcome));
        // The launch failure must be logged exactly once.
        QCOMPARE(logs.matching(logLine).size(), 1);
    } else {
        QCOMPARE(outcome, result);
        QVERIFY2(logs.contains(logLine), qPrintable(logs.lines().join(u'\n')));
    }
    // Window mode never asks for a display, so the only call is the hide.
    QCOMPARE(m_platform->calls, QStringList{"hide"});
}

// runtimeMode 0 leaves permissions as they are. The fallback "runtime-<user>" is expected inside
// the fixture because TMPDIR points there.
void CaptureServiceTest::temporaryFolder_data()
{
    QTest::addColumn<QString>("runtimeDir"); // relative to the fixture; "<unset>": no variable
    QTest::addColumn<int>("runtimeMode");
    QTest::addColumn<QString>("expectedFolder");
    QTest::newRow("the runtime folder") << "runtime" << 0700 << "runtime";
    // Mode 0755 lets group and others enter the folder, so the service must not use it.
    QTest::newRow("a runtime folder others may enter is passed over") << "open" << 0755 << "runtime-<user>";
    QTest::newRow("no runtime folder: a private one") << "<unset>" << 0 << "runtime-<user>";
    // The link points at the fixture's 0700 runtime folder, yet is still rejected because it is a
    // link.
    QTest::newRow("a link as runtime folder is not followed") << "link" << 0 << "runtime-<user>";
}

void CaptureServiceTest::temporaryFolder()
{
    QFETCH(QString, runtimeDir);
    QFETCH(int, runtimeMode);
    QFETCH(QString, expectedFolder);
    const QDir fixture(m_dir->path());
    // With the variable unset, the service must create its own private folder.
    if (runtimeDir == QLatin1String("<unset>")) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        if (runtimeDir == QLatin1String("link"))
            QVERIFY(QFile::link(fixture.filePath(QStringLiteral("runtime")), fixture.filePath(runtimeDir)));
        else if (!fixture.exists(runtimeDir))
            QVERIFY(QDir().mkdir(fixture.filePath(runtimeDir), QFileDevice::Permissions(0)));
        // Skipped for the link row, since chmod would follow the link and change the real runtime
        // folder.
        if (runtimeMode)
            QVERIFY(::chmod(QFile::encodeName(fixture.filePath(runtimeDir)).constData(), mode_t(runtimeMode)) == 0);
        qputenv("XDG_RUNTIME_DIR", fixture.filePath(runtimeDir).toUtf8());
    }
    // Uses USER, or "root" when USER is not set.
    expectedFolder.replace(QLatin1String("<user>"), qEnvironmentVariable("USER", QStringLiteral("root")));

    const QString tool = script(QStringLiteral("tool"), QStringLiteral("for last; do :; done\necho png > \"$last\""));
    const QString result = capture(tool, CaptureMode::window);
    // The output must sit directly in the expected folder.
    QCOMPARE(QFileInfo(result).absolutePath(), fixture.filePath(expectedFolder));
    // lstat, unlike stat, does not follow links, so a link in that place would fail the S_ISDIR
    // check.
    struct stat folder {};
    QCOMPARE(::lstat(QFile::encodeName(fixture.filePath(expectedFolder)).constData(), &folder), 0);
    QVERIFY(S_ISDIR(folder.st_mode));
    // Exactly 0700, and owned by the effective user, whether the folder was found or created.
    QCOMPARE(folder.st_mode & 0777, 0700u);
    QCOMPARE(folder.st_uid, ::geteuid());
}

void CaptureServiceTest::cancellingEndsTheTool_data()
{
    QTest::addColumn<QString>("cancelWhen");
    QTest::addColumn<bool>("toolStarted");
    // "hidden" cancels from inside hideApplication; "running" cancels once the tool has written
    // its pid.
    QTest::newRow("before the tool starts") << "hidden" << false;
    QTest::newRow("while the tool runs") << "running" << true;
}

void CaptureServiceTest::cancellingEndsTheTool()
{
    QFETCH(QString, cancelWhen);
    QFETCH(bool, toolStarted);
    // A tool that has begun its file and waits for the user for good.
    const QString pidFile = m_dir->filePath(QStringLiteral("tool.pid"));
    // The tool writes partial output before it records its pid, then execs sleep, which keeps the
    // same pid, so the recorded pid is the process that must be ended.
    const QString tool = script(QStringLiteral("tool"),
                                QStringLiteral("for last; do :; done\necho partial > \"$last\"\necho $$ > '%1'\nexec sleep 60").arg(pidFile));
    CancellationToken token;
    // The token is a copy in the lambda; cancel on the copy is expected to reach `token`, since
    // the test then sees the cancellation.
    if (cancelWhen == QLatin1String("hidden")) {
        // The service hides the program, then waits before it starts the tool.
        m_platform->onHide = [token]() mutable { token.cancel(); };
    }
    QTimer toolWatch;
    if (cancelWhen == QLatin1String("running")) {
        // Polls every 10 ms and cancels only once the pid file exists, which means the tool has
        // started and already written its partial file.
        connect(&toolWatch, &QTimer::timeout, this, [&] {
            if (QFile::exists(pidFile))
                token.cancel();
        });
        toolWatch.start(10);
    }
    logging::LogCapture logs;
    QCOMPARE(capture(tool, CaptureMode::selectedArea, token), QStringLiteral("<token cancelled>"));
    // The pid file exists only if the tool was started.
    QCOMPARE(QFile::exists(pidFile), toolStarted);
    if (toolStarted) {
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        // No /proc entry for the pid means the sleeping tool has ended.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid.readAll().trimmed())));
        QVERIFY(logs.contains(QStringLiteral("com.glimra.app.capture info Capture tool stopped because the capture was cancelled")));
    } else {
        // Cancelled during the hide, the service never reaches the point where it logs that it is
        // starting the tool.
        QVERIFY(!logs.contains(QStringLiteral("com.glimra.app.capture info Starting capture mode=selectedArea")));
    }
    // Nothing of the capture is left.
    QCOMPARE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList(QDir::Files), QStringList());
}

// Granted whenever recording is allowed. Otherwise the state is notDetermined if the permission
// was never requested and requiresSystemSettings if it was.
void CaptureServiceTest::permissionStates_data()
{
    QTest::addColumn<bool>("mayRecord");
    QTest::addColumn<bool>("requestedBefore");
    QTest::addColumn<QString>("state");
    QTest::newRow("never asked") << false << false << "notDetermined";
    QTest::newRow("asked before") << false << true << "requiresSystemSettings";
    QTest::newRow("granted") << true << true << "granted";
    QTest::newRow("granted, never asked") << true << false << "granted";
}

void CaptureServiceTest::permissionStates()
{
    QFETCH(bool, mayRecord);
    QFETCH(bool, requestedBefore);
    QFETCH(QString, state);
    if (requestedBefore)
        m_defaults->store().setBool(MacOSPermissionService::requestedKey, true);
    // Both services below read this one answer, and the store flag set just above.
    m_platform->mayRecord = mayRecord;
    logging::LogCapture logs;
    // The tool path is empty, since only the permission check is used here.
    MacOSCaptureService service(QString(), m_defaults->store(), m_platform);
    QCOMPARE(caseName(test::waitFor(service.checkPermission())), state);
    // The permission service takes a function in place of the platform; both ways of asking must
    // give the same state.
    MacOSPermissionService permissions(m_defaults->store(), [mayRecord] { return mayRecord; });
    QCOMPARE(caseName(test::waitFor(permissions.checkScreenRecording())), state);
    // Both log lines put a right arrow (U+2192) between the check and its result.
    QVERIFY(logs.contains(QString::fromUtf8("com.glimra.app.capture debug checkPermission \u2192 ") + state));
    QVERIFY(logs.contains(QString::fromUtf8("com.glimra.app.permission debug checkScreenRecording \u2192 ") + state));

    // Asking sets the flag for good, whatever the answer.
    const PermissionState asked = test::waitFor(permissions.requestScreenRecording());
    // After a request the state is never notDetermined: it is granted or requiresSystemSettings.
    QCOMPARE(caseName(asked), QString::fromLatin1(mayRecord ? "granted" : "requiresSystemSettings"));
    QCOMPARE(m_defaults->store().boolValue(MacOSPermissionService::requestedKey), true);
    QVERIFY(logs.contains(QStringLiteral("com.glimra.app.permission info Requesting screen recording permission")));
}

void CaptureServiceTest::realToolTakesTheScreen()
{
    // Uses the real tool, which needs an X11 display.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    auto platform = std::make_shared<FakePlatform>();
    // GLIMRA_SCREENCAPTURE is the path to the real capture tool, given at build time.
    MacOSCaptureService service(QStringLiteral(GLIMRA_SCREENCAPTURE), m_defaults->store(), platform);
    const QString file = test::waitFor(service.capture(CaptureMode::fullScreen, CancellationToken())).toLocalFile();
    const QImage image(file);
    // Expects the test X screen to be 1920x1080.
    QCOMPARE(image.size(), QSize(1920, 1080));
    struct stat written {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &written), 0);
    // The real tool leaves the capture readable and writable only by its owner.
    QCOMPARE(written.st_mode & 0777, 0600u);
    QFile::remove(file);

    // Escape in the area picker is a cancel.
    const QString waitForPicker = QStringLiteral(
        "for i in $(seq 600); do xdotool search --name '^Glimra capture$' >/dev/null && break; sleep 0.05; done; "
        "xdotool search --name '^Glimra capture$' >/dev/null");
    // Until the picker goes: a press before its keyboard grab would be lost.
    const QString escapePicker = QStringLiteral(
        "while xdotool search --name '^Glimra capture$' >/dev/null; do xdotool key Escape; sleep 0.1; done");
    // The helper shell waits up to 600 × 0.05 s = 30 s for the picker window. Its final search
    // makes it fail if the picker never appeared, and then Escape is never sent.
    QProcess escape;
    escape.start(QStringLiteral("sh"), {QStringLiteral("-c"), waitForPicker + QStringLiteral(" && ") + escapePicker});
    try {
        // Only an AppError equal to cancelled counts; reaching the next line means the Escape was
        // not treated as a cancel.
        test::waitFor(service.capture(CaptureMode::selectedArea, CancellationToken()));
        QFAIL("the capture was not cancelled");
    } catch (const AppError &error) {
        QVERIFY(error == AppError::cancelled());
    }
    escape.waitForFinished();

    // A cancelled token takes the picker off the screen.
    CancellationToken token;
    QProcess picker;
    // The token is cancelled once the waiting shell exits, which is right after the picker has
    // shown up.
    connect(&picker, &QProcess::finished, this, [token]() mutable { token.cancel(); });
    picker.start(QStringLiteral("sh"), {QStringLiteral("-c"), waitForPicker});
    // A cancelled token surfaces as CancellationError, unlike the user's Escape, which surfaces as
    // AppError::cancelled.
    QVERIFY_THROWS_EXCEPTION(CancellationError, test::waitFor(service.capture(CaptureMode::selectedArea, token)));
    // Exit code 0 shows the picker really did appear, so the token was cancelled while it was on
    // screen.
    QCOMPARE(picker.exitCode(), 0);
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Glimra capture$")});
    QVERIFY(search.waitForFinished());
    // Empty output from the search means no picker window is left on screen.
    QCOMPARE(search.readAllStandardOutput(), QByteArray());
    QCOMPARE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList(QDir::Files), QStringList());
}

// The picture must show the screen as it is after the wait, not as it was when the area was
// chosen.
void CaptureServiceTest::delayedAreaIsTakenAfterTheWait()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    ColourWindow window;
    // Frameless, kept on top and placed at the origin, so screen point (100,100) falls inside the
    // window.
    window.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(0, 0, 400, 300);
    window.show();
    // QTRY_VERIFY polls until the window has actually been painted red on screen.
    QTRY_VERIFY(screenShows({100, 100}, Qt::red));
    auto platform = std::make_shared<FakePlatform>();
    MacOSCaptureService service(QStringLiteral(GLIMRA_SCREENCAPTURE), m_defaults->store(), platform);
    // The area is dragged out over the red window and taken with Enter.
    const QString chooseArea = QStringLiteral(
        "for i in $(seq 600); do xdotool search --name '^Glimra capture$' >/dev/null && break; sleep 0.05; done; "
        "sleep 0.3; xdotool mousemove 50 50 mousedown 1 mousemove 150 120 mousemove 250 200 mouseup 1 key Return");

    // While the wait lasts the window turns blue: the picture shows blue, not the frozen red.
    QProcess choose;
    choose.start(QStringLiteral("sh"), {QStringLiteral("-c"), chooseArea});
    QStringList steps;
    // Turns the window blue, returns to the event loop once, then polls every 20 ms until the
    // screen shows blue, so the wait ends only once the change is visible.
    CaptureService::Wait turnBlue = [&](CancellationToken) -> QCoro::Task<> {
        steps.append(QStringLiteral("wait"));
        window.colour = Qt::blue;
        window.update();
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        while (!screenShows({100, 100}, Qt::blue))
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    };
    const QString file =
        test::waitFor(service.captureAfter(CaptureMode::selectedArea, turnBlue, CancellationToken())).toLocalFile();
    choose.waitForFinished();
    // The wait ran exactly once.
    QCOMPARE(steps, QStringList{"wait"});
    // The program was hidden for the choice and again, with whatever the wait showed, for the picture.
    QCOMPARE(platform->calls, (QStringList{"hide", "hide"}));
    const QImage image(file);
    QVERIFY2(!image.isNull(), qPrintable(file));
    // The drag goes from (50,50) to (250,200), giving a 200×150 area; 2 px of slack is allowed on
    // each side.
    QVERIFY2(std::abs(image.width() - 200) <= 2 && std::abs(image.height() - 150) <= 2,
             qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    // Blue both at the centre and near the corner (2,2) shows the whole area was taken after the
    // wait, not from the red screen.
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::blue));
    QCOMPARE(image.pixelColor(2, 2), QColor(Qt::blue));
    QFile::remove(file);

    // A wait that is cancelled ends the tool: no picture, no file, the user's cancel.
    window.colour = Qt::red;
    // Back to red, so a picture taken in spite of the cancel could be told apart.
    window.update();
    QTRY_VERIFY(screenShows({100, 100}, Qt::red));
    choose.start(QStringLiteral("sh"), {QStringLiteral("-c"), chooseArea});
    // Fails after one turn of the event loop with the same error a user cancel gives.
    CaptureService::Wait cancel = [&](CancellationToken) -> QCoro::Task<> {
        steps.append(QStringLiteral("cancelled wait"));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throw AppError::cancelled();
    };
    try {
        test::waitFor(service.captureAfter(CaptureMode::selectedArea, cancel, CancellationToken()));
        QFAIL("the capture was not cancelled");
    } catch (const AppError &error) {
        QVERIFY(error == AppError::cancelled());
    }
    choose.waitForFinished();
    // `steps` builds up over both captures, so the second wait adds its entry after the first.
    QCOMPARE(steps, (QStringList{"wait", "cancelled wait"}));
    QCOMPARE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList(QDir::Files), QStringList());
}

// Creates the application object that the screen grabs and windows above need, then runs every
// private slot as a test.
QTEST_MAIN(CaptureServiceTest)
#include "tst_captureservice.moc"
