/*
 * Runs the built glimra program as a child process under an X server and the test session bus,
 * drives it with xdotool, synthetic key presses, X client messages and D-Bus calls, and checks
 * what it leaves behind. The evidence is PNG files in a per-test captures folder, the clipboard,
 * the keyring, visible window titles and the program's standard-error log. init() gives each test
 * a fresh temporary directory whose config file already names that captures folder, and
 * environment() points the XDG config and data homes there, so the program reads what the test
 * writes through DefaultsStore. Program wraps one long-running child and gathers its log; runToEnd
 * runs a short second start whose request the first instance acts on. cleanup() deletes the listed
 * keyring accounts after each test.
 */
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include "ServerTestSupport.h"
#include "core/AppState.h"
#include "core/CaptureDelay.h"
#include "core/Destination.h"
#include "platform/DefaultsStore.h"
#include "settings/MacOSKeychainService.h"
#include "shell/AppServices.h"
#include "shell/GlimraApp.h"
#include "support/QuickTestSupport.h"
#include "core/EditorSettings.h"
#include "support/S3TestStore.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// A picture no desktop shows by chance, covering the whole screen.
QImage testPattern(const QSize &size)
{
    // RGB32 matches the format captured files are converted to before comparison. Each channel is
    // a different function of x and y, masked to 0..255, so a shifted or scaled picture cannot
    // match. Example: at (40, 10) red is 280 & 0xff = 24, green is 50, and blue is (40 ^ 10) * 3 =
    // 34 * 3 = 102.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // In RGB32 each row holds one QRgb per pixel, so the row is written directly instead of
        // through setPixel.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x ^ y) * 3) & 0xff);
    }
    return image;
}

// A frameless window at the origin with the pattern's size. Given a screen-sized pattern it covers
// the whole screen, so a full-screen capture can be compared pixel for pixel with the pattern.
class PatternWindow : public QRasterWindow
{
public:
    explicit PatternWindow(QImage pattern) : m_pattern(std::move(pattern))
    {
        // Bypassing the window manager keeps it from adding a frame or moving the window, either
        // of which would make the screen differ from the pattern.
        setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(QRect(QPoint(0, 0), m_pattern.size()));
    }

    // Swaps the picture and schedules a repaint. delayedCapture uses it to change the screen while
    // a countdown runs.
    void setPattern(QImage pattern)
    {
        m_pattern = std::move(pattern);
        update();
    }

protected:
    // Drawn unscaled at (0, 0), so each screen pixel equals the pattern pixel at the same
    // position.
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_pattern); }

private:
    QImage m_pattern;
};

// One glimra process of the test; its log lines (standard error) are collected as they come.
class Program
{
public:
    // GLIMRA_PROGRAM is the path of the program under test, given at build time. Only standard
    // error is collected; standard output is kept on its own channel and never read.
    Program(const QProcessEnvironment &environment, const QStringList &arguments)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Connected before start(), so output written right after launch still reaches m_error.
        // Each chunk is appended as it arrives, so waitForLine can see lines while the child runs.
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_error += m_process.readAllStandardError();
        });
        m_process.start(QStringLiteral(GLIMRA_PROGRAM), arguments);
    }
    // Kills a child still running when the Program goes out of scope, for example after a failed
    // check returns early, so it does not live on into the next test.
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Decodes the whole buffer on each call, so a line split across two reads matches once both
    // halves have arrived.
    QString log() const { return QString::fromUtf8(m_error); }
    // qWaitFor runs the event loop while it polls, which lets the readyReadStandardError slot fill
    // the log. A text seen once satisfies every later wait for it, so tests that need a second
    // occurrence count the occurrences instead.
    bool waitForLine(const QString &text, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
    }
    // The exit status, or -1 while it runs on.
    int waitForExit(int timeoutMs = 30000)
    {
        // Gives -1 on timeout and also after a crash, because a non-normal exit status maps to -1
        // below. A comparison with 0 therefore fails in both cases.
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        // Collects what was written just before exit, which may not have been delivered through
        // the slot.
        m_error += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    QByteArray m_error;
};

// Runs xdotool to its end, within QProcess's default wait, and returns its standard output as
// non-empty lines. If xdotool cannot run, the result is an empty list.
QStringList xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The visible top-level windows titled exactly so.
QStringList visibleWindows(const QString &title)
{
    // xdotool treats --name as a regular expression, so the title is anchored; otherwise "Glimra"
    // would also match "Glimra capture" and "Glimra Countdown". The title is not escaped, so
    // callers may pass a pattern, as editBeforeUpload does with "Edit .*\\.png".
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    u'^' + title + u'$'});
}

// What a window manager does when the user clicks a window's close button.
void askToClose(const QString &windowId)
{
    // Uses the test's own X connection to send the WM_DELETE_WINDOW client message a window
    // manager sends. The program receives a close request, not a kill.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    // Interns an atom by name, creating it if it does not exist (only_if_exists is 0). It yields
    // XCB_ATOM_NONE when no reply comes. The reply is allocated by xcb, so it is freed here.
    const auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the payload five 32-bit values. Under the WM_PROTOCOLS convention the first
    // is the protocol atom and the second a timestamp.
    event.format = 32;
    // The id is the decimal number xdotool prints for a window.
    event.window = xcb_window_t(windowId.toULong());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With no event mask the event goes only to the client that created the window. xcb buffers
    // requests, so the flush is needed for the event to leave before the test goes on to wait.
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

// Keys typed into whichever window has the keyboard, one after another.
void typeKeys(const QStringList &keys)
{
    // Thirty milliseconds between keys gives the program time to handle each one before the next.
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + keys);
}

void typeText(const QString &text)
{
    // Types the characters literally, so no character is read as a key name.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

// Replaces the whole text of the focused field.
void retype(const QString &text)
{
    // Selecting all first makes a field that already holds a value, such as a default port, end up
    // with exactly the new text instead of both.
    typeKeys({QStringLiteral("ctrl+a")});
    typeText(text);
}

// Parses the NAME=value lines of xdotool's --shell output. mid(6) skips "WIDTH=" and mid(7) skips
// "HEIGHT=". When a line is missing, that side keeps QSize's default of -1, so the size is invalid
// and compares unequal to any real size.
QSize windowSize(const QString &windowId)
{
    QSize size;
    for (const QString &line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId})) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

void saveScreenshot(const QString &windowId, const QString &fileName)
{
    // Artifacts go to GLIMRA_TEST_ARTIFACTS when it is set, otherwise to the temporary folder.
    // Neither the folder creation nor the save is checked, so a screenshot never fails a test.
    const QDir folder(qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS", QDir::tempPath()));
    folder.mkpath(QStringLiteral("."));
    QGuiApplication::primaryScreen()->grabWindow(WId(windowId.toULong())).save(folder.filePath(fileName));
}

// One menu item as trayMenu checks it. The id is what a dbusmenu Event call names. enabled is true
// when the layout omits the property, because readMenu reads it with true as the default.
struct MenuEntry
{
    int id = 0;
    QString label;
    bool enabled = true;
};

// A dbusmenu layout (ia{sv}av) flattened, separators left out.
void readMenu(const QDBusArgument &node, QList<MenuEntry> &entries)
{
    // Each layout node is a structure of id, property map and an array of child variants, and each
    // child wraps another node. The id and properties are read before the children, as the
    // signature orders them.
    int id = 0;
    QVariantMap properties;
    // Every begin has its matching end in the same order, or the argument is left part-way through
    // a structure and later reads go wrong.
    node.beginStructure();
    node >> id >> properties;
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        // Children are added before their parent, so a submenu's items precede the submenu's own
        // entry, which the expected tray labels follow.
        readMenu(child.variant().value<QDBusArgument>(), entries);
    }
    node.endArray();
    node.endStructure();
    // The root (id 0) and separators are left out. For example, a submenu whose two children are
    // items contributes three entries: the two children, then the submenu itself.
    if (id != 0 && properties.value(QStringLiteral("type")).toString() != QLatin1String("separator"))
        entries.append({id, properties.value(QStringLiteral("label")).toString(),
                        properties.value(QStringLiteral("enabled"), true).toBool()});
}

} // namespace

// Stands in for a desktop panel's StatusNotifierWatcher: notes the items that register.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    // Service names in the order RegisterStatusNotifierItem received them, duplicates kept.
    // trayMenu waits for one and uses the first.
    QStringList items;

    // Reports a host as present and protocol version 0, as a watcher serving a panel does.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }

public slots:
    // Exported as a D-Bus method, together with the other public slots, by ExportAllContents in
    // trayMenu. It records the name and announces the registration.
    void RegisterStatusNotifierItem(const QString &service)
    {
        items.append(service);
        emit StatusNotifierItemRegistered(service);
    }
    // Host registrations are accepted and dropped.
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierHostRegistered();
};

// The glimra program itself, as users run it: under the test X server, in the test bus with its
// unlocked keyring, driven with xdotool, its clipboard read back with xclip.
class ProgramTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once, then init, the test and cleanup for each test and each row
    // of its _data table.
    void initTestCase();
    void init();
    void cleanup();
    void fullScreenCapture_data();
    void fullScreenCapture();
    void laterStartsReachTheFirst();
    void capturesRefusedBeforeOnboarding_data();
    void capturesRefusedBeforeOnboarding();
    void closingEveryWindowKeepsTheHotKeys();
    void cancelledCaptureEndsTheTool_data();
    void cancelledCaptureEndsTheTool();
    void refusesToStartWithoutUploadKey();
    void stubsOnlyInThePreviewHost();
    void trayMenu_data();
    void trayMenu();
    void delayedCapture_data();
    void delayedCapture();
    void cancelledCountdownLeavesNoFile_data();
    void cancelledCountdownLeavesNoFile();
    void firstStartWalkedToOwnServer();
    void walkResumedAfterRestartToLocalFolder();
    void editFromTheCommandLine();
    void editBeforeUpload_data();
    void editBeforeUpload();
    void importUploaderFromTheCommandLine();

private:
    // The system environment with the program's config and data homes moved into m_dir and an
    // upload key supplied.
    QProcessEnvironment environment() const;
    void setOnboarded();
    // Nothing saved yet, and a home of the test's own for the captures folder it defaults to.
    QProcessEnvironment freshProfile() const;
    // A string from the program's config file under m_dir, or an empty string when the key is
    // unset.
    QString savedValue(const QString &key) const;
    bool onboarded() const;
    // The main window of a program just started, with the keyboard, as a desktop gives it.
    QString focusMainWindow();
    // From the welcome page through "Continue" on the permissions and shortcuts pages.
    void walkToDestinationPage();
    // Space on the focused button, then the walk saved at the next step.
    void pressAndExpectStep(const QStringList &keys, const QString &step);
    // PNG file names directly inside the captures folder.
    QStringList captures() const;
    // The run of glimra with these arguments to its end: exit status and standard error.
    std::pair<int, QString> runToEnd(const QStringList &arguments, const QProcessEnvironment &environment);

    // Replaced in each init(); the QTemporaryDir it replaces removes its folder, so no test sees
    // another test's config, data or captures.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Sits inside m_dir. It is named in the config but only created by whoever writes there first.
    QString m_capturesFolder;
};

// Each test needs X11 (xdotool, XCB client messages, window ids), so the whole case is skipped on
// any other Qt platform.
void ProgramTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
}

void ProgramTest::init()
{
    // Replacing the pointer deletes the previous directory with everything the last test wrote.
    m_dir = std::make_unique<QTemporaryDir>();
    m_capturesFolder = m_dir->filePath(QStringLiteral("Captures"));
    // The program finds this file through XDG_CONFIG_HOME set to <dir>/config, so by default every
    // capture lands in m_capturesFolder.
    DefaultsStore defaults(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf")));
    defaults.setString(AppState::saveDirectoryKey, m_capturesFolder);
}

void ProgramTest::cleanup()
{
    // Runs after every test, even a failed one, so a later test that checks the keyring for no
    // secret is not misled by an earlier test's secret. waitFor blocks until each asynchronous
    // deletion ends.
    MacOSKeychainService keychain;
    for (const QString &account : {AppState::providerAccount, AppState::sftpTargetAccount, AppState::sftpPasswordAccount,
                                   AppState::s3TargetAccount, AppState::s3SecretKeyAccount, AppState::customTargetAccount,
                                   AppState::customSecretsAccount})
        test::waitFor(keychain.deleteSecret(account));
}

QProcessEnvironment ProgramTest::environment() const
{
    // Starting from the system environment keeps the display, session bus and XDG_RUNTIME_DIR. The
    // API key lets the program start, since without one it refuses (see
    // refusesToStartWithoutUploadKey).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_API_KEY"), QStringLiteral("test-key"));
    return environment;
}

void ProgramTest::setOnboarded()
{
    // With the flag set, the program skips the walk, and its hot keys and capture requests act.
    // The onboarding tests leave it unset.
    DefaultsStore(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf"))).setBool(AppState::onboardingCompleteKey, true);
}

QStringList ProgramTest::captures() const
{
    // A folder that does not exist gives an empty list, which tests expecting no captures accept.
    return QDir(m_capturesFolder).entryList({QStringLiteral("*.png")}, QDir::Files);
}

std::pair<int, QString> ProgramTest::runToEnd(const QStringList &arguments, const QProcessEnvironment &environment)
{
    // If the run does not end within waitForExit's limit, the status is -1 and the destructor
    // kills the process.
    Program program(environment, arguments);
    const int status = program.waitForExit();
    return {status, program.log()};
}

void ProgramTest::fullScreenCapture_data()
{
    // The trigger is "hot key" or "command line", both sent to a background instance, or "first
    // start", where the --capture run is the only instance. The destination decides what the
    // clipboard text must be.
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("destination");
    QTest::newRow("hot key, local") << "hot key" << "local";
    QTest::newRow("command line, running program") << "command line" << "local";
    QTest::newRow("command line, nothing running") << "first start" << "local";
    QTest::newRow("hot key, SFTP") << "hot key" << "sftp";
    QTest::newRow("hot key, S3 bucket") << "hot key" << "s3";
    QTest::newRow("hot key, custom HTTP service") << "hot key" << "custom";
}

void ProgramTest::fullScreenCapture()
{
    QFETCH(QString, trigger);
    QFETCH(QString, destination);
    // Captures need onboarding to be complete.
    setOnboarded();
    QString remoteFolder;
    if (destination == QLatin1String("sftp")) {
        // A port of 0 means the variable is unset, and the row is skipped.
        const int port = qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT");
        if (!port)
            QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
        // The process id keeps the remote folders of concurrent runs apart.
        remoteFolder = qEnvironmentVariable("GLIMRA_TEST_SSH_HOME") + QStringLiteral("/program-")
                       + QString::number(QCoreApplication::applicationPid());
        // This AppState works on temporary defaults, not the program's config file. The choice
        // reaches the program through what persistUploadSettings writes to the keyring, and
        // cleanup deletes those accounts afterwards.
        test::TemporaryDefaults defaults;
        AppState chosen(defaults.store());
        chosen.setActiveUploadProvider(UploadProviderType::sftp);
        chosen.setSftpTarget(SFTPTargetConfiguration{QStringLiteral("127.0.0.1"), port,
                                                     qEnvironmentVariable("GLIMRA_TEST_SSH_USER"), remoteFolder});
        chosen.setSftpPassword(qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD"));
        MacOSKeychainService keychain;
        test::waitFor(chosen.persistUploadSettings(keychain));
    }
    std::optional<test::S3TestStore> store;
    if (destination == QLatin1String("s3")) {
        // An empty optional means no S3 store is reachable, and the row is skipped.
        store = test::S3TestStore::open();
        if (!store)
            QSKIP(test::kNoS3Store);
        const QString bucket = store->makeBucket(false);
        QVERIFY(!bucket.isEmpty());
        test::TemporaryDefaults defaults;
        AppState chosen(defaults.store());
        MacOSKeychainService keychain;
        // Saved the same way as the SFTP choice: through the keyring, using temporary defaults.
        test::waitFor(chosen.saveDestination(Destination::s3(store->bucket(bucket), store->secretKey), keychain));
    }
    // The program's own upload server, described as any custom service is (an imported file).
    std::optional<QTemporaryDir> serverFolder;
    std::optional<test::ServerProcess> server;
    if (destination == QLatin1String("custom")) {
        // The server reads its accepted keys from a file holding the test key and one newline.
        serverFolder.emplace();
        const QString keys = serverFolder->filePath(QStringLiteral("keys"));
        QFile keyFile(keys);
        QVERIFY(keyFile.open(QIODevice::WriteOnly));
        keyFile.write(test::kKey + "\n");
        keyFile.close();
        server.emplace(QStringList{QStringLiteral("--storage"), serverFolder->filePath(QStringLiteral("files")),
                                   QStringLiteral("--keys"), keys});
        QVERIFY2(server->running(), server->errors().constData());
        // SERVER and KEY are placeholders that the next line replaces with the running server's
        // base address and the test key.
        QByteArray sxcu = R"({"Name": "own", "RequestURL": "SERVER/upload", "Headers": {"Authorization": "Bearer KEY"},
                              "Body": "MultipartFormData", "FileFormName": "file", "URL": "{json:url}",
                              "DeletionURL": "{json:deleteUrl}"})";
        sxcu.replace("SERVER", server->base().toUtf8()).replace("KEY", test::kKey);
        // The result holds either a configuration or something else. The check makes sure it
        // parsed as a configuration before std::get reads it.
        const auto read = importSxcu(sxcu);
        QVERIFY(std::holds_alternative<CustomUploaderConfiguration>(read));
        test::TemporaryDefaults defaults;
        AppState chosen(defaults.store());
        MacOSKeychainService keychain;
        test::waitFor(chosen.saveDestination(Destination::customHTTP(std::get<CustomUploaderConfiguration>(read)), keychain));
    }
    // Sized to the primary screen, so a full-screen capture of it equals the pattern.
    const QImage pattern = testPattern(QGuiApplication::primaryScreen()->geometry().size());
    PatternWindow window(pattern);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    std::optional<Program> program;
    // "first start" is a --capture run with nothing else running; the other triggers need a
    // background instance first.
    if (trigger == QLatin1String("first start")) {
        program.emplace(environment(), QStringList{QStringLiteral("--capture"), QStringLiteral("full")});
    } else {
        program.emplace(environment(), QStringList{QStringLiteral("--background")});
        // The hot key is only grabbed once this line is logged; a press sent earlier would not
        // reach the program.
        QVERIFY2(program->waitForLine(QStringLiteral("Global hotkeys registered (3 shortcuts)")), qPrintable(program->log()));
        // This combination is the one every test here uses to start a full-screen capture.
        if (trigger == QLatin1String("hot key"))
            test::pressKeys(QStringLiteral("alt+shift+super+5"));
        else
            QCOMPARE(runToEnd({QStringLiteral("--capture"), QStringLiteral("full")}, environment()).first, 0);
    }
    // In the "command line" row the capture is done by the background instance, so its log is the
    // one watched.
    QVERIFY2(program->waitForLine(QStringLiteral("com.glimra.app.workflow info Workflow succeeded")), qPrintable(program->log()));

    // Exactly one PNG: the capture is saved locally for every destination.
    QCOMPARE(captures().size(), 1);
    const QString file = QDir(m_capturesFolder).filePath(captures().first());
    // Converting to RGB32 makes the comparison independent of the pixel format the PNG was stored
    // in.
    QCOMPARE(QImage(file).convertToFormat(QImage::Format_RGB32), pattern);
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // Read by another program while Glimra owns the clipboard.
    QCOMPARE(test::readClipboard(QStringLiteral("image/png")), bytes);
    // The text target holds the destination's result: the local file's path, the uploaded file's
    // remote path, or a link.
    const QString text = QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING")));
    if (destination == QLatin1String("sftp")) {
        // The sshd runs on this machine, so the remote path can be opened as a local file to check
        // the uploaded bytes.
        QCOMPARE(text, remoteFolder + u'/' + captures().first());
        QFile uploaded(text);
        QVERIFY(uploaded.open(QIODevice::ReadOnly));
        QCOMPARE(uploaded.readAll(), bytes);
        QDir(remoteFolder).removeRecursively();
    } else if (destination == QLatin1String("s3")) {
        // A pre-signed link, fetched with nothing but itself.
        QVERIFY2(text.startsWith(store->endpoint + u'/') && text.contains(QLatin1String("X-Amz-Signature=")), qPrintable(text));
        // StrictMode keeps a malformed link from being quietly repaired, so the link is tested
        // exactly as copied.
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode)));
        QEventLoop loop;
        // The reply's finished signal ends the local loop, which waits for the fetch without any
        // timeout of its own.
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(reply->readAll() == bytes);
        delete reply;
    } else if (destination == QLatin1String("custom")) {
        // The service's link, served with nothing but itself: the capture's bytes.
        QVERIFY2(text.startsWith(server->base() + u'/'), qPrintable(text));
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode)));
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(reply->readAll() == bytes);
        delete reply;
        // The key went to the keyring only.
        QVERIFY(!program->log().contains(QString::fromLatin1(test::kKey)));
    } else {
        QCOMPARE(text, file);
    }
}

void ProgramTest::laterStartsReachTheFirst()
{
    // A fresh background instance shows no window at first.
    setOnboarded();
    Program first(environment(), {QStringLiteral("--background")});
    QVERIFY2(first.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(first.log()));
    QCOMPARE(visibleWindows(QStringLiteral("Glimra")), QStringList());

    // A second start with no arguments exits 0, and the first instance shows its main window.
    QCOMPARE(runToEnd({}, environment()).first, 0);
    QTRY_COMPARE(visibleWindows(QStringLiteral("Glimra")).size(), 1);
    QCOMPARE(runToEnd({QStringLiteral("--settings")}, environment()).first, 0);
    QTRY_COMPARE(visibleWindows(QStringLiteral("Settings")).size(), 1);
    // A second request raises the open windows; none is made twice.
    QCOMPARE(runToEnd({QStringLiteral("--settings")}, environment()).first, 0);
    QCOMPARE(runToEnd({}, environment()).first, 0);
    QCOMPARE(visibleWindows(QStringLiteral("Settings")).size(), 1);
    // A second --background start also exits 0 without adding a window or stopping the first
    // instance.
    QCOMPARE(runToEnd({QStringLiteral("--background")}, environment()).first, 0);
    QCOMPARE(visibleWindows(QStringLiteral("Glimra")).size(), 1);
    QVERIFY(first.isRunning());

    // --quit ends the first instance with status 0 and prints nothing itself.
    const auto [status, error] = runToEnd({QStringLiteral("--quit")}, environment());
    QCOMPARE(status, 0);
    QCOMPARE(error, QString());
    QCOMPARE(first.waitForExit(), 0);
    // With nothing running there is nothing to quit.
    QCOMPARE(runToEnd({QStringLiteral("--quit")}, environment()), std::make_pair(0, QStringLiteral("glimra: Glimra is not running\n")));
}

void ProgramTest::capturesRefusedBeforeOnboarding_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("to the running program") << true;
    QTest::newRow("nothing running") << false;
}

void ProgramTest::capturesRefusedBeforeOnboarding()
{
    QFETCH(bool, running);
    // Not onboarded in either row.
    std::optional<Program> first;
    if (running) {
        first.emplace(environment(), QStringList{QStringLiteral("--background")});
        // Polls Ping on com.glimra.app until the name answers, so the --capture below reaches a
        // running instance. It stops early if the background process has died, and the checks that
        // follow then fail.
        QVERIFY(QTest::qWaitFor([&] { return !first->isRunning() || QProcess::execute(
            QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                          QStringLiteral("--dest=com.glimra.app"), QStringLiteral("/com/glimra/app"),
                                          QStringLiteral("org.freedesktop.DBus.Peer.Ping")}) == 0; }, 30000));
    }
    const auto [status, error] = runToEnd({QStringLiteral("--capture"), QStringLiteral("area")}, environment());
    QCOMPARE(status, 1);
    // With a program running, standard error holds only the refusal. Without one, the short run
    // also logs the ignored hot key itself, which makes two lines.
    QCOMPARE(error.count(u'\n'), running ? 1 : 2);
    QVERIFY2(error.contains(QStringLiteral("glimra: ") + GlimraApp::notSetUpMessage + u'\n'), qPrintable(error));
    const QString ignored = QStringLiteral("com.glimra.app.app error Hotkey ignored because onboarding is not complete");
    if (running) {
        QVERIFY(first->waitForLine(ignored));
        QVERIFY(first->isRunning());
    } else {
        QVERIFY(error.contains(ignored));
    }
    // No capture file was written and no area picker window was opened.
    QCOMPARE(captures(), QStringList());
    QCOMPARE(xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Glimra capture$")}), QStringList());
}

void ProgramTest::closingEveryWindowKeepsTheHotKeys()
{
    setOnboarded();
    Program program(environment(), {});
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));
    QTRY_COMPARE(visibleWindows(QStringLiteral("Glimra")).size(), 1);
    // Sends the close request a window manager sends, to the single main window.
    askToClose(visibleWindows(QStringLiteral("Glimra")).first());
    QTRY_COMPARE(visibleWindows(QStringLiteral("Glimra")), QStringList());
    // Closing the last window leaves the program running.
    QVERIFY(program.isRunning());

    // The hot key still captures after every window has closed.
    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY2(program.waitForLine(QStringLiteral("Workflow succeeded")), qPrintable(program.log()));
    QCOMPARE(captures().size(), 1);
    // A capture brings no window back but the preview; starting glimra again does.
    QCOMPARE(visibleWindows(QStringLiteral("Glimra")), QStringList());
    QCOMPARE(runToEnd({}, environment()).first, 0);
    QTRY_COMPARE(visibleWindows(QStringLiteral("Glimra")).size(), 1);
}

void ProgramTest::cancelledCaptureEndsTheTool_data()
{
    // "then" is the request sent while an area picker is open, and pickersLeft is whether a picker
    // is expected to show again afterwards.
    QTest::addColumn<QStringList>("then");
    QTest::addColumn<int>("pickersLeft");
    QTest::newRow("a new capture") << QStringList{"--capture", "area"} << 1;
    QTest::newRow("quitting") << QStringList{"--quit"} << 0;
}

void ProgramTest::cancelledCaptureEndsTheTool()
{
    QFETCH(QStringList, then);
    QFETCH(int, pickersLeft);
    setOnboarded();
    Program program(environment(), {QStringLiteral("--background")});
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));
    const QStringList area{QStringLiteral("--capture"), QStringLiteral("area")};
    const auto pickers = [] { return xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Glimra capture$")}); };
    // A second start asks the background instance for an area capture; the picker appears in the
    // first instance.
    QCOMPARE(runToEnd(area, environment()).first, 0);
    QTRY_COMPARE(pickers().size(), 1);

    QCOMPARE(runToEnd(then, environment()).first, 0);
    if (pickersLeft) {
        QVERIFY(program.waitForLine(QStringLiteral("Capture tool stopped because the capture was cancelled")));
        // A second "Starting capture" line shows that the new request started a fresh capture
        // after the first was cancelled.
        QTRY_COMPARE(program.log().count(QStringLiteral("Starting capture mode=selectedArea")), 2);
        QTRY_COMPARE(pickers().size(), 1);
        // The new picker is closed with Escape so the test ends with no picker open.
        test::pressKeys(QStringLiteral("Escape"));
        QVERIFY(program.waitForLine(QStringLiteral("Capture cancelled by user")));
    } else {
        // --quit ends the program while its picker is open.
        QCOMPARE(program.waitForExit(), 0);
    }
    // In both rows no picker remains, no capture was saved and no glimra_*.png file is left in
    // XDG_RUNTIME_DIR.
    QTRY_COMPARE(pickers(), QStringList());
    QCOMPARE(captures(), QStringList());
    QCOMPARE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList({QStringLiteral("glimra_*.png")}), QStringList());
}

void ProgramTest::refusesToStartWithoutUploadKey()
{
    // A build whose information file holds no key, and no key in the environment.
    const QString folder = m_dir->filePath(QStringLiteral("build"));
    // The copied binary runs with Glimra.info next to it, in which GlimraUploadAPIKey is empty.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(QStringLiteral(GLIMRA_PROGRAM), folder + QStringLiteral("/glimra")));
    QFile info(folder + QStringLiteral("/Glimra.info"));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write("GlimraUploadURL = https://upload.example/v1\nGlimraUploadAPIKey =\n");
    info.close();
    QProcessEnvironment environment = this->environment();
    // With the key removed from the environment as well, the program has no key from either
    // source.
    environment.remove(QStringLiteral("GLIMRA_UPLOAD_API_KEY"));
    setOnboarded();

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(folder + QStringLiteral("/glimra"), QStringList{});
    // The exit code is only read once the process has ended.
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(program.exitCode(), 1);
    // Standard error must be exactly the message and one newline.
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()), AppServices::missingAPIKeyMessage + u'\n');
    // The refusal happens before any window is shown.
    QCOMPARE(visibleWindows(QStringLiteral("Glimra")), QStringList());
}

void ProgramTest::stubsOnlyInThePreviewHost()
{
    // A build without an upload key, started as a design-time preview host would be: the program
    // itself has no stubs and refuses as ever; glimra-preview runs on them without a key.
    const QString folder = m_dir->filePath(QStringLiteral("preview-build"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(QStringLiteral(GLIMRA_PROGRAM), folder + QStringLiteral("/glimra")));
    QVERIFY(QFile::copy(QStringLiteral(GLIMRA_PREVIEW), folder + QStringLiteral("/glimra-preview")));
    QFile info(folder + QStringLiteral("/Glimra.info"));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write("GlimraUploadURL = https://upload.example/v1\nGlimraUploadAPIKey =\n");
    info.close();
    QProcessEnvironment environment = this->environment();
    environment.remove(QStringLiteral("GLIMRA_UPLOAD_API_KEY"));
    // Set as a preview host sets it; glimra must still refuse.
    environment.insert(QStringLiteral("XCODE_RUNNING_FOR_PLAYGROUNDS"), QStringLiteral("1"));
    setOnboarded();

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(folder + QStringLiteral("/glimra"), QStringList{});
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()), AppServices::missingAPIKeyMessage + u'\n');

    QProcess preview;
    preview.setProcessEnvironment(environment);
    preview.start(folder + QStringLiteral("/glimra-preview"), QStringList{});
    // The preview host starts without a key and shows the main window.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Glimra")).size(), 1, 30000);
    QProcess quit;
    quit.setProcessEnvironment(environment);
    // --quit sent through the preview binary ends the preview instance.
    quit.start(folder + QStringLiteral("/glimra-preview"), {QStringLiteral("--quit")});
    QVERIFY(quit.waitForFinished(30000));
    QCOMPARE(quit.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] { return preview.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(preview.exitCode(), 0);
}

void ProgramTest::trayMenu_data()
{
    QTest::addColumn<bool>("onboarded");
    QTest::newRow("set up") << true;
    QTest::newRow("before onboarding") << false;
}

void ProgramTest::trayMenu()
{
    QFETCH(bool, onboarded);
    if (onboarded)
        setOnboarded();
    // The fake watcher takes the well-known watcher name on the test session bus, so the program
    // registers its tray item there.
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeStatusNotifierWatcher watcher;
    const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
    QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, QDBusConnection::ExportAllContents));
    QVERIFY(bus.registerService(watcherName));
    // Unregisters even when a check fails, so the next row can take the name again.
    const auto unregister = qScopeGuard([&] {
        bus.unregisterService(watcherName);
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    });

    Program program(environment(), {QStringLiteral("--background")});
    // The program registers once, giving its service name as the item's address.
    QTRY_COMPARE_WITH_TIMEOUT(watcher.items.size(), 1, 30000);
    const QString item = watcher.items.first();
    // The item's Menu property is read with Properties.Get; the reply wraps an object path in a
    // variant.
    QDBusMessage menuPath = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    menuPath << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage pathReply = bus.call(menuPath);
    QCOMPARE(pathReply.type(), QDBusMessage::ReplyMessage);
    const QString menu = pathReply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();

    QList<MenuEntry> entries;
    QStringList labels;
    QList<bool> enabled;
    // GetLayout from item 0 with depth -1 (the whole tree) and no property filter. Its second
    // reply argument is the layout. The lists are cleared first, so a failed call leaves them
    // empty and the lambda returns false.
    const auto readLayout = [&] {
        QDBusMessage getLayout = QDBusMessage::createMethodCall(item, menu, QStringLiteral("com.canonical.dbusmenu"),
                                                                QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList();
        const QDBusMessage layout = bus.call(getLayout);
        entries.clear();
        labels.clear();
        enabled.clear();
        if (layout.type() != QDBusMessage::ReplyMessage)
            return false;
        readMenu(layout.arguments().at(1).value<QDBusArgument>(), entries);
        for (const MenuEntry &entry : entries) {
            labels.append(entry.label);
            enabled.append(entry.enabled);
        }
        return true;
    };
    QVERIFY(readLayout());
    // A submenu's entries come before the submenu itself.
    QCOMPARE(labels, (QStringList{"Capture Area", "Capture Full Screen", "Capture Window", "Capture Area in 5 s",
                                  "Capture Full Screen in 5 s", "Capture Window in 5 s", "No captures yet",
                                  QString::fromUtf8("Recent Captures\u2026"), "Recent", "Open Glimra",
                                  QString::fromUtf8("Settings\u2026"), "Quit"}));
    // The six capture entries follow onboarding, "No captures yet" is disabled, and the remaining
    // entries are enabled in both rows.
    QCOMPARE(enabled, (QList<bool>{onboarded, onboarded, onboarded, onboarded, onboarded, onboarded, false, true, true,
                                   true, true, true}));

    // Finds the entry by label and sends it a dbusmenu "clicked" Event with an int 0 variant and
    // timestamp 0. It returns whether the call got a normal reply.
    const auto click = [&](const QString &label) {
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const MenuEntry &e) { return e.label == label; });
        QDBusMessage event = QDBusMessage::createMethodCall(item, menu, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("Event"));
        event << entry->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return bus.call(event).type() == QDBusMessage::ReplyMessage;
    };
    QVERIFY(click(QStringLiteral("Open Glimra")));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Glimra")).size(), 1, 20000);
    // Settings… opens the settings window once, however often it is chosen.
    QVERIFY(click(QString::fromUtf8("Settings\u2026")));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Settings")).size(), 1, 20000);
    QVERIFY(click(QString::fromUtf8("Settings\u2026")));
    QVERIFY(click(QStringLiteral("Open Glimra")));
    // Choosing Settings again and the main window did not add a second Settings window.
    QCOMPARE(visibleWindows(QStringLiteral("Settings")).size(), 1);
    QVERIFY(click(QString::fromUtf8("Recent Captures\u2026")));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Recent Captures")).size(), 1, 20000);

    if (onboarded) {
        // A capture comes into Recent; choosing it copies its image, as a local capture has no link.
        QCOMPARE(runToEnd({QStringLiteral("--capture"), QStringLiteral("full")}, environment()).first, 0);
        QVERIFY2(program.waitForLine(QStringLiteral("Workflow succeeded")), qPrintable(program.log()));
        // Polls until the menu still has 12 entries and the seventh, the one that said "No
        // captures yet", is a capture from today.
        QTRY_VERIFY_WITH_TIMEOUT(readLayout() && labels.size() == 12 && labels.at(6).startsWith(QStringLiteral("Today ")), 20000);
        // The label ends with the destination's name; local here.
        QVERIFY2(labels.at(6).endsWith(QString::fromUtf8(" \u00b7 Local")), qPrintable(labels.at(6)));
        QVERIFY(enabled.at(6));
        QCOMPARE(captures().size(), 1);
        QFile saved(QDir(m_capturesFolder).filePath(captures().first()));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        QVERIFY(click(labels.at(6)));
        // When the clipboard no longer offers UTF8_STRING, the capture's entry has put the image
        // there and no text.
        QTRY_COMPARE(test::readClipboard(QStringLiteral("TARGETS")).contains("UTF8_STRING"), false);
        QCOMPARE(test::readClipboard(QStringLiteral("image/png")), bytes);
    }
    QVERIFY(click(QStringLiteral("Quit")));
    // Quit from the menu ends the program with status 0.
    QCOMPARE(program.waitForExit(), 0);
}

void ProgramTest::delayedCapture_data()
{
    // Two rows pass --delay 4 on the command line (one with --wait); the hot key row takes the
    // same delay from the settings.
    QTest::addColumn<QString>("trigger");
    QTest::newRow("command line") << "command line";
    QTest::newRow("command line, waiting for the link") << "waiting";
    QTest::newRow("hot key, the settings' delay") << "hot key";
}

void ProgramTest::delayedCapture()
{
    QFETCH(QString, trigger);
    setOnboarded();
    if (trigger == QLatin1String("hot key"))
        DefaultsStore(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf"))).setString(CaptureDelay::key, QStringLiteral("4"));
    const QImage before = testPattern(QGuiApplication::primaryScreen()->geometry().size());
    // Same size, different picture, so the check can tell which of the two screens was captured.
    const QImage after = before.rgbSwapped();
    PatternWindow window(before);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Program program(environment(), {QStringLiteral("--background")});
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered (3 shortcuts)")), qPrintable(program.log()));

    const QStringList delayed{QStringLiteral("--capture"), QStringLiteral("full"), QStringLiteral("--delay"), QStringLiteral("4")};
    std::optional<Program> waiting;
    if (trigger == QLatin1String("hot key"))
        test::pressKeys(QStringLiteral("alt+shift+super+5"));
    else if (trigger == QLatin1String("waiting"))
        waiting.emplace(environment(), delayed + QStringList{QStringLiteral("--wait")});
    else
        QCOMPARE(runToEnd(delayed, environment()).first, 0);
    // All three rows must log the same 4 s wait before the picture is taken.
    QVERIFY2(program.waitForLine(QStringLiteral("com.glimra.app.capture info Capture waits 4 s before its picture mode=fullScreen")),
             qPrintable(program.log()));
    // The countdown shows while the screen changes; the picture is of the screen after it, without it.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Glimra Countdown")).size(), 1, 10000);
    // The screen changes while the countdown is still showing.
    window.setPattern(after);
    // Window 0 is the whole screen. A 1×1 grab at (100, 100) shows when the X server actually
    // displays the new picture.
    QTRY_COMPARE(QGuiApplication::primaryScreen()->grabWindow(0, 100, 100, 1, 1).toImage().pixel(0, 0), after.pixel(100, 100));
    QVERIFY2(program.waitForLine(QStringLiteral("com.glimra.app.workflow info Workflow succeeded")), qPrintable(program.log()));
    QCOMPARE(captures().size(), 1);
    const QString file = QDir(m_capturesFolder).filePath(captures().first());
    // The saved picture equals the changed screen, and since the comparison is exact, the
    // countdown window is not in it.
    QCOMPARE(QImage(file).convertToFormat(QImage::Format_RGB32), after);
    QCOMPARE(visibleWindows(QStringLiteral("Glimra Countdown")), QStringList());
    if (waiting) {
        QCOMPARE(waiting->waitForExit(), 0);
    }
}

void ProgramTest::cancelledCountdownLeavesNoFile_data()
{
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("mode");
    QTest::newRow("a second trigger") << "second trigger" << "full";
    QTest::newRow("Escape in the panel") << "Escape" << "window";
    QTest::newRow("a second trigger while the area waits") << "second trigger" << "area";
}

void ProgramTest::cancelledCountdownLeavesNoFile()
{
    QFETCH(QString, cancel);
    QFETCH(QString, mode);
    setOnboarded();
    Program program(environment(), {QStringLiteral("--background")});
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));
    // A 30 s delay leaves time to cancel. --wait keeps this start alive to report how the capture
    // ended.
    Program waiting(environment(), {QStringLiteral("--capture"), mode, QStringLiteral("--delay"), QStringLiteral("30"),
                                    QStringLiteral("--wait")});
    if (mode == QLatin1String("area")) {
        // The area comes first: dragged out and taken, then the countdown.
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Glimra capture")).size(), 1, 20000);
        QTest::qWait(300);
        // Drags from (50, 50) through (150, 120) to (250, 200), a 200×150 area, and confirms it
        // with Return.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("50"), QStringLiteral("50"), QStringLiteral("mousedown"),
                 QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("150"), QStringLiteral("120"),
                 QStringLiteral("mousemove"), QStringLiteral("250"), QStringLiteral("200"), QStringLiteral("mouseup"),
                 QStringLiteral("1"), QStringLiteral("key"), QStringLiteral("Return")});
    }
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Glimra Countdown")).size(), 1, 20000);
    QVERIFY2(program.waitForLine(QStringLiteral("Capture waits 30 s before its picture")), qPrintable(program.log()));
    if (cancel == QLatin1String("Escape")) {
        // The countdown window gets the keyboard so Escape reaches it.
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), visibleWindows(QStringLiteral("Glimra Countdown")).first()});
        typeKeys({QStringLiteral("Escape")});
        QVERIFY2(program.waitForLine(QStringLiteral("Countdown cancelled by the user")), qPrintable(program.log()));
    } else {
        // A second --capture request while the countdown runs cancels it and starts nothing new.
        QCOMPARE(runToEnd({QStringLiteral("--capture"), QStringLiteral("full")}, environment()).first, 0);
        QVERIFY2(program.waitForLine(QStringLiteral("Countdown cancelled by a second trigger")), qPrintable(program.log()));
    }
    // The waiting start ends with status 130, the status this test expects from a cancelled
    // capture.
    QCOMPARE(waiting.waitForExit(), 130);
    QVERIFY(program.waitForLine(QStringLiteral("Workflow cancelled by user during capture")));
    QTRY_COMPARE(visibleWindows(QStringLiteral("Glimra Countdown")), QStringList());
    // The second trigger started nothing of its own; nothing was saved, nothing left behind.
    QCOMPARE(program.log().count(QStringLiteral("Hotkey starting capture")), 1);
    QCOMPARE(captures(), QStringList());
    QCOMPARE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList({QStringLiteral("glimra_*.png")}), QStringList());
    QCOMPARE(xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Glimra capture$")}), QStringList());
    QVERIFY(program.isRunning());
}

QProcessEnvironment ProgramTest::freshProfile() const
{
    // Removes the config file init() wrote, so the save directory is unset and the program starts
    // as on a first run. It changes the disk even though the method is const.
    QFile::remove(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf")));
    QProcessEnvironment environment = this->environment();
    // HOME under m_dir means the default captures folder, which depends on the home, is the test's
    // own.
    environment.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    return environment;
}

QString ProgramTest::savedValue(const QString &key) const
{
    return DefaultsStore(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf"))).stringValue(key).value_or(QString());
}

bool ProgramTest::onboarded() const
{
    // Compared with true, so an unset flag counts as not onboarded.
    return DefaultsStore(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf"))).boolValue(AppState::onboardingCompleteKey) == true;
}

QString ProgramTest::focusMainWindow()
{
    // Waits up to 30 s for exactly one main window and gives an empty id if none appears.
    if (!QTest::qWaitFor([] { return visibleWindows(QStringLiteral("Glimra")).size() == 1; }, 30000))
        return {};
    const QString window = visibleWindows(QStringLiteral("Glimra")).first();
    // --sync waits until the window has the focus, so the keys typed next reach it.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    return window;
}

void ProgramTest::pressAndExpectStep(const QStringList &keys, const QString &step)
{
    typeKeys(keys);
    // The walk's current step is saved in the config file after each move, so the saved value
    // shows the key press took effect.
    QTRY_COMPARE_WITH_TIMEOUT(savedValue(AppState::onboardingStepKey), step, 20000);
}

void ProgramTest::walkToDestinationPage()
{
    // Each page starts with its button to move on under the keyboard.
    pressAndExpectStep({QStringLiteral("space")}, QStringLiteral("permissions"));
    pressAndExpectStep({QStringLiteral("space")}, QStringLiteral("shortcuts"));
    pressAndExpectStep({QStringLiteral("space")}, QStringLiteral("destination"));
}

void ProgramTest::firstStartWalkedToOwnServer()
{
    const int port = qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT");
    if (!port)
        QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
    const QString password = qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD");
    const QString remoteFolder = qEnvironmentVariable("GLIMRA_TEST_SSH_HOME");
    // A fresh profile starts the onboarding walk.
    const QProcessEnvironment environment = freshProfile();
    Program program(environment, {});
    const QString window = focusMainWindow();
    QVERIFY2(!window.isEmpty(), qPrintable(program.log()));
    saveScreenshot(window, QStringLiteral("program-first-start.png"));
    walkToDestinationPage();
    // Hot keys do nothing until the walk is done.
    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY(program.waitForLine(QStringLiteral("Hotkey ignored because onboarding is not complete")));

    // The cards sit before "Back": the third card is the user's own server.
    pressAndExpectStep({"shift+Tab", "shift+Tab", "space", "Tab", "Tab", "space"}, QStringLiteral("configureCustomDestination"));
    // The empty form starts at the host.
    typeText(QStringLiteral("127.0.0.1"));
    typeKeys({QStringLiteral("Tab")});
    // The port field may already hold a value, so it is replaced.
    retype(QString::number(port));
    typeKeys({QStringLiteral("Tab")});
    typeText(qEnvironmentVariable("GLIMRA_TEST_SSH_USER"));
    typeKeys({QStringLiteral("Tab")});
    // A wrong password makes the connection test fail first.
    typeText(QStringLiteral("wrong ") + password);
    // Past the eye to the remote folder, then "Test connection".
    typeKeys({QStringLiteral("Tab"), QStringLiteral("Tab")});
    retype(remoteFolder);
    typeKeys({QStringLiteral("Tab"), QStringLiteral("space")});
    // The failed test must not have saved the password in the keyring.
    QVERIFY2(program.waitForLine(QStringLiteral("SSH connect failed: Access denied")), qPrintable(program.log()));
    saveScreenshot(window, QStringLiteral("program-sftp-wrong-password.png"));
    MacOSKeychainService keychain;
    QVERIFY(!test::waitFor(keychain.hasSecret(AppState::sftpPasswordAccount)));

    // Back to the password; "Continue" tests once more and saves.
    typeKeys({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab")});
    retype(password);
    // Five Tabs reach "Continue", which tests the connection again and finishes the walk.
    typeKeys({"Tab", "Tab", "Tab", "Tab", "Tab", "space"});
    QTRY_VERIFY_WITH_TIMEOUT(onboarded(), 20000);
    QVERIFY(program.waitForLine(QStringLiteral("SFTP test connection succeeded")));
    // The provider and the password are in the keyring, and the password is not in the log.
    QCOMPARE(test::waitFor(keychain.readSecret(AppState::providerAccount)), QStringLiteral("sftp"));
    QCOMPARE(test::waitFor(keychain.readSecret(AppState::sftpPasswordAccount)), password);
    QVERIFY(!program.log().contains(password));

    // The same window turns into the capture window, and the hot keys capture.
    QTRY_COMPARE_WITH_TIMEOUT(windowSize(window), QSize(520, 360), 10000);
    saveScreenshot(window, QStringLiteral("program-capture-window-after-walk.png"));
    // The keys are grabbed just after the window switches; a press before that is the window's.
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered (3 shortcuts)")), qPrintable(program.log()));
    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY2(program.waitForLine(QStringLiteral("Workflow succeeded")), qPrintable(program.log()));
    const QString text = QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING")));
    QVERIFY2(text.startsWith(remoteFolder + u'/'), qPrintable(text));
    // The copied text is the remote path, which is local here; removing the file checks that it
    // exists and cleans up.
    QVERIFY(QFile::remove(text));

    // Later starts go straight to the capture window.
    QCOMPARE(runToEnd({QStringLiteral("--quit")}, environment).first, 0);
    QCOMPARE(program.waitForExit(), 0);
    Program again(environment, {});
    QVERIFY2(again.waitForLine(QStringLiteral("Global hotkeys registered (3 shortcuts)")), qPrintable(again.log()));
    QTRY_COMPARE(visibleWindows(QStringLiteral("Glimra")).size(), 1);
    QCOMPARE(windowSize(visibleWindows(QStringLiteral("Glimra")).first()), QSize(520, 360));
}

void ProgramTest::walkResumedAfterRestartToLocalFolder()
{
    // Both programs share this environment, so the second reads the first one's saved step.
    const QProcessEnvironment environment = freshProfile();
    {
        Program program(environment, {});
        QVERIFY2(!focusMainWindow().isEmpty(), qPrintable(program.log()));
        walkToDestinationPage();
        // The walk is left at the destination page, and the program is quit.
        QCOMPARE(runToEnd({QStringLiteral("--quit")}, environment).first, 0);
        QCOMPARE(program.waitForExit(), 0);
    }

    Program program(environment, {});
    const QString window = focusMainWindow();
    QVERIFY2(!window.isEmpty(), qPrintable(program.log()));
    // Back at the destination page: its second card is the local folder.
    pressAndExpectStep({"shift+Tab", "shift+Tab", "shift+Tab", "space", "Tab", "Tab", "Tab", "space"},
                       QStringLiteral("configureLocal"));

    // A folder that cannot be written keeps the walk on the page.
    const QStringList toFolderField{"shift+Tab", "shift+Tab", "shift+Tab"};
    const QStringList toContinue{"Tab", "Tab", "Tab", "space"};
    typeKeys(toFolderField);
    // /proc/1 cannot be written to, so "Continue" stays on the page and the walk does not finish.
    retype(QStringLiteral("/proc/1"));
    typeKeys(toContinue);
    // Another folder then: had the first been taken, it would be the one saved.
    typeKeys(toFolderField);
    saveScreenshot(window, QStringLiteral("program-local-folder-refused.png"));
    retype(m_capturesFolder);
    typeKeys(toContinue);
    QTRY_VERIFY_WITH_TIMEOUT(onboarded(), 20000);
    // The saved folder is the second one typed, not /proc/1.
    QCOMPARE(savedValue(AppState::saveDirectoryKey), m_capturesFolder);
    // As after the SFTP walk, the same window becomes the capture window.
    QTRY_COMPARE_WITH_TIMEOUT(windowSize(window), QSize(520, 360), 10000);
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered (3 shortcuts)")), qPrintable(program.log()));

    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY2(program.waitForLine(QStringLiteral("Workflow succeeded")), qPrintable(program.log()));
    QCOMPARE(captures().size(), 1);
}

void ProgramTest::editFromTheCommandLine()
{
    setOnboarded();
    // Nothing in this test captures, so the folder is created here.
    QVERIFY(QDir().mkpath(m_capturesFolder));
    const QString file = QDir(m_capturesFolder).filePath(QStringLiteral("shot.png"));
    const QImage pattern = testPattern(QSize(300, 200));
    QVERIFY(pattern.save(file));
    // Gives an empty array when the file cannot be read, so a missing file compares unequal to
    // real bytes.
    const auto bytesOf = [](const QString &path) {
        QFile read(path);
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    };
    const QByteArray original = bytesOf(file);

    Program program(environment(), {QStringLiteral("--background")});
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));
    // From another folder, by a relative name: the running Glimra gets the whole path.
    QProcessEnvironment elsewhere = environment();
    QProcess later;
    later.setProcessEnvironment(elsewhere);
    later.setWorkingDirectory(m_capturesFolder);
    // A relative name with this start's working folder set to the captures folder. The running
    // instance must resolve it there, since its own working folder is different.
    later.start(QStringLiteral(GLIMRA_PROGRAM), {QStringLiteral("--edit"), QStringLiteral("shot.png")});
    QVERIFY(later.waitForFinished(30000));
    QCOMPARE(later.exitCode(), 0);
    // The editor's title carries the file name.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Edit shot.png")).size(), 1, 20000);
    // Asked again: the same window, raised.
    QCOMPARE(runToEnd({QStringLiteral("--edit"), file}, environment()).first, 0);
    QCOMPARE(visibleWindows(QStringLiteral("Edit shot.png")).size(), 1);
    // A file that is gone, or no picture: refused with the reason.
    const auto [status, log] = runToEnd({QStringLiteral("--edit"), m_dir->filePath(QStringLiteral("gone.png"))}, environment());
    QCOMPARE(status, 1);
    QVERIFY2(log.contains(QStringLiteral("no such file")), qPrintable(log));
    const QString text = m_dir->filePath(QStringLiteral("notes.png"));
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    // A file ending in .png that holds text is refused the same way.
    const auto [refused, reason] = runToEnd({QStringLiteral("--edit"), text}, environment());
    QCOMPARE(refused, 1);
    QVERIFY2(reason.contains(QStringLiteral("not a picture")), qPrintable(reason));

    // Black out the middle of the capture with the pointer, then Done from the keyboard.
    const QString editor = visibleWindows(QStringLiteral("Edit shot.png")).value(0);
    // Activated and focused so the typed keys reach the editor.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), editor});
    // The "b" key comes before the drag; the saved copy is then checked for a black box.
    typeKeys({QStringLiteral("b")});
    // X and Y come from the same --shell output that windowSize reads; mid(2) skips "X=" or "Y=".
    int x = 0, y = 0;
    for (const QString &line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), editor})) {
        if (line.startsWith(QLatin1String("X=")))
            x = line.mid(2).toInt();
        else if (line.startsWith(QLatin1String("Y=")))
            y = line.mid(2).toInt();
    }
    const QSize size = windowSize(editor);
    // The capture sits in the middle of the space between the toolbar and the buttons.
    const QPoint middle(x + size.width() / 2, y + size.height() / 2);
    // Drags from the middle minus (40, 30) to the middle plus (40, 30), an 80×60 box on screen.
    xdotool({QStringLiteral("mousemove"), QString::number(middle.x() - 40), QString::number(middle.y() - 30)});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y())});
    xdotool({QStringLiteral("mousemove"), QString::number(middle.x() + 40), QString::number(middle.y() + 30)});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    saveScreenshot(editor, QStringLiteral("program-editor.png"));
    // ctrl+Return is Done.
    typeKeys({QStringLiteral("ctrl+Return")});
    QVERIFY2(program.waitForLine(QStringLiteral("com.glimra.app.workflow info Workflow succeeded")), qPrintable(program.log()));
    QTRY_COMPARE(visibleWindows(QStringLiteral("Edit shot.png")).size(), 0);

    // The original as it was; the copy beside it, with a black box, is what the clipboard holds.
    QCOMPARE(bytesOf(file), original);
    const QString copy = QDir(m_capturesFolder).filePath(QStringLiteral("shot (edited).png"));
    const QImage written(copy);
    // The copy keeps the 300×200 size of the picture it was made from.
    QCOMPARE(written.size(), QSize(300, 200));
    int black = 0;
    for (int row = 0; row < written.height(); ++row)
        for (int column = 0; column < written.width(); ++column)
            black += written.pixel(column, row) == qRgb(0, 0, 0);
    // At least 60 × 40 = 2400 black pixels are required, half the 80 × 60 = 4800 of the box
    // dragged on screen.
    QVERIFY2(black >= 60 * 40, qPrintable(QString::number(black)));
    // The corner pixel far from the box still matches the pattern.
    QCOMPARE(written.pixel(1, 1), pattern.pixel(1, 1));
    QCOMPARE(test::readClipboard(QStringLiteral("image/png")), bytesOf(copy));
    // The clipboard text is the copy's path.
    QCOMPARE(QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING"))), copy);
}

void ProgramTest::editBeforeUpload_data()
{
    // "ending" is how the editor is closed; "replace" is whether Done writes over the captured
    // file instead of beside it.
    QTest::addColumn<QString>("ending"); // of the editor
    QTest::addColumn<bool>("replace");
    QTest::newRow("Done") << "Done" << false;
    QTest::newRow("Done over the original") << "Done" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
}

void ProgramTest::editBeforeUpload()
{
    QFETCH(QString, ending);
    QFETCH(bool, replace);
    setOnboarded();
    {
        // Scoped so the store is gone before the program starts.
        DefaultsStore defaults(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf")));
        EditorSettings::setEditBeforeUpload(defaults, true);
        EditorSettings::setReplaceOriginal(defaults, replace);
    }
    const QImage pattern = testPattern(QGuiApplication::primaryScreen()->geometry().size());
    PatternWindow screen(pattern);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    const auto bytesOf = [](const QString &path) {
        QFile read(path);
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    };

    Program program(environment(), {QStringLiteral("--background")});
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));
    // --wait keeps this start running until the capture ends, editor included.
    Program waiting(environment(), {QStringLiteral("--capture"), QStringLiteral("area"), QStringLiteral("--wait")});
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Glimra capture")).size(), 1, 20000);
    QTest::qWait(300);
    // Drags from (50, 50) to (350, 250), a 300×200 area, which the size check below expects within
    // 2 pixels.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("50"), QStringLiteral("50"), QStringLiteral("mousedown"),
             QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("150"), QStringLiteral("120"),
             QStringLiteral("mousemove"), QStringLiteral("350"), QStringLiteral("250"), QStringLiteral("mouseup"),
             QStringLiteral("1"), QStringLiteral("key"), QStringLiteral("Return")});

    // Saved, then the editor: nothing is shown or delivered until it ends.
    const QString editorTitle = QStringLiteral("Edit .*\\.png");
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(editorTitle).size(), 1, 20000);
    QVERIFY2(program.waitForLine(QStringLiteral("Upload waits for the editor")), qPrintable(program.log()));
    // The capture is saved before the editor, so the file exists already while the upload waits.
    QCOMPARE(captures().size(), 1);
    const QString original = QDir(m_capturesFolder).filePath(captures().value(0));
    const QByteArray taken = bytesOf(original);
    QVERIFY(!taken.isEmpty());
    QVERIFY(!program.log().contains(QStringLiteral("Showing capture preview")));
    // The waiting start does not end while the editor is open.
    QVERIFY(waiting.isRunning());

    const QString editor = visibleWindows(editorTitle).value(0);
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), editor});
    if (ending == QLatin1String("Cancel")) {
        // Escape is Cancel: the capture goes on as it was taken.
        typeKeys({QStringLiteral("Escape")});
    } else {
        typeKeys({QStringLiteral("b")});
        int x = 0, y = 0;
        for (const QString &line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), editor})) {
            if (line.startsWith(QLatin1String("X=")))
                x = line.mid(2).toInt();
            else if (line.startsWith(QLatin1String("Y=")))
                y = line.mid(2).toInt();
        }
        const QSize size = windowSize(editor);
        const QPoint middle(x + size.width() / 2, y + size.height() / 2);
        // A 60×40 drag on screen around the middle, checked below against half its area.
        xdotool({QStringLiteral("mousemove"), QString::number(middle.x() - 30), QString::number(middle.y() - 20)});
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        xdotool({QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y())});
        xdotool({QStringLiteral("mousemove"), QString::number(middle.x() + 30), QString::number(middle.y() + 20)});
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        typeKeys({QStringLiteral("ctrl+Return")});
    }
    // The waiting start ends with 0 for Done and for Cancel alike.
    QCOMPARE(waiting.waitForExit(), 0);
    QVERIFY2(program.waitForLine(QStringLiteral("com.glimra.app.workflow info Workflow succeeded")), qPrintable(program.log()));
    QTRY_COMPARE(visibleWindows(editorTitle).size(), 0);

    // The picture delivered: the copy beside the capture, the capture written over, or the
    // capture as taken after Cancel. The clipboard holds it and its path (local destination).
    const QString copy = QDir(m_capturesFolder).filePath(QFileInfo(original).completeBaseName() + QStringLiteral(" (edited).png"));
    const bool edited = ending == QLatin1String("Done");
    const QString delivered = edited && !replace ? copy : original;
    // Only Done without replace adds a second file.
    QCOMPARE(captures().size(), edited && !replace ? 2 : 1);
    // The captured bytes stay unchanged except when Done writes over them.
    QCOMPARE(bytesOf(original) == taken, !(edited && replace));
    const QImage written(delivered);
    QCOMPARE(written.size(), QImage(original).size());
    QVERIFY2(qAbs(written.width() - 300) <= 2 && qAbs(written.height() - 200) <= 2, qPrintable(QString::number(written.width())));
    int black = 0;
    for (int row = 0; row < written.height(); ++row)
        for (int column = 0; column < written.width(); ++column)
            black += written.pixel(column, row) == qRgb(0, 0, 0);
    // Edited pictures need at least 40 × 30 = 1200 black pixels, half the drag. An unedited
    // pattern crop has fewer than 100.
    QVERIFY2(edited ? black >= 40 * 30 : black < 100, qPrintable(QString::number(black)));
    QCOMPARE(test::readClipboard(QStringLiteral("image/png")), bytesOf(delivered));
    QCOMPARE(QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING"))), delivered);
    // The preview shows the delivered file, the copy or the capture.
    QVERIFY2(program.log().contains(QStringLiteral("Showing capture preview path=") + delivered), qPrintable(program.log()));
}

// glimra --import-uploader: the running Glimra opens the settings on the file's values; a refused
// file is told on the command line, and nothing is saved either way.
void ProgramTest::importUploaderFromTheCommandLine()
{
    setOnboarded();
    const QString file = m_dir->filePath(QStringLiteral("own.sxcu"));
    QFile service(file);
    QVERIFY(service.open(QIODevice::WriteOnly));
    // The header carries the token "t-1", which later must appear neither in the log nor in the
    // keyring.
    service.write(R"({"Name": "own", "RequestURL": "https://up.example/api", "Headers": {"Authorization": "Bearer t-1"},
                      "FileFormName": "file", "URL": "{json:url}"})");
    service.close();
    Program program(environment(), {QStringLiteral("--background")});
    QVERIFY2(program.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));

    const auto [status, log] = runToEnd({QStringLiteral("--import-uploader"), file}, environment());
    QCOMPARE(status, 0);
    // The running instance gets the full path of the file for review.
    QVERIFY2(program.waitForLine(QStringLiteral("Custom uploader file to review path=") + file), qPrintable(program.log()));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Settings")).size(), 1, 20000);
    saveScreenshot(visibleWindows(QStringLiteral("Settings")).value(0), QStringLiteral("program-import-uploader.png"));

    const QString refusedFile = m_dir->filePath(QStringLiteral("text.sxcu"));
    QFile text(refusedFile);
    QVERIFY(text.open(QIODevice::WriteOnly));
    // A TextUploader definition is refused by the short run itself.
    text.write(R"({"RequestURL": "https://up.example/api", "DestinationType": "TextUploader"})");
    text.close();
    const auto [refused, reason] = runToEnd({QStringLiteral("--import-uploader"), refusedFile}, environment());
    QCOMPARE(refused, 1);
    QVERIFY2(reason.contains(QStringLiteral("This uploader takes TextUploader, not images or files.")), qPrintable(reason));
    // The refused file's path never reached the running instance.
    QVERIFY(!program.log().contains(QStringLiteral("path=") + refusedFile));

    MacOSKeychainService keychain;
    // Opening the file for review saves nothing; the uploader is stored only once the settings
    // keep it.
    QVERIFY(!test::waitFor(keychain.hasSecret(AppState::customTargetAccount)));
    QVERIFY(!program.log().contains(QStringLiteral("t-1")));
}

// QTEST_MAIN sets up a QGuiApplication, which the screen grabs, the pattern windows and the X11
// native interface need.
QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
