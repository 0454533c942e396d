/*
 * Runs the app as separate processes under a stripped-down session environment and a temporary
 * home, then drives it through hot keys, command-line flags and X window queries made with
 * xdotool. Each test's init gives it a fresh home, a free loopback port handed to the app as
 * GLIMRA_LOCAL_SERVER_PORT, and defaults that point captures into that home. cleanup deletes the
 * upload secrets the test stored in the keychain. A test first persists a provider with choose,
 * then starts the app through the Glimra wrapper and waits for lines on its standard error. It
 * checks the clipboard, saved files, key file and port, and ends by running a second process with
 * --quit and waiting for both to exit with 0.
 */
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "core/AppState.h"
#include "platform/DefaultsStore.h"
#include "ServerTestSupport.h"
#include "settings/MacOSAppSettingsStore.h"
#include "settings/MacOSKeychainService.h"
#include "shell/AppServices.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

// Glimra on its own, as a desktop starts it: by the launch-at-login entry's Exec line in a session
// that knows nothing of Glimra (no upload address or key in the environment, a fresh home). A build
// that names no upload endpoint starts glimra-upload-server for this computer itself, with a key
// made on first use, and stops it when it quits.
using namespace glimra;
using namespace glimra::test;

namespace {

// Returns the permission bits of path (mask 07777, so set-id and sticky bits are kept), or -1 when
// stat fails; a regular file with mode 0100600 gives 0600.
int modeOf(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The Exec line of the entry Glimra writes for launch at login, split as a desktop does.
QStringList autostartCommand(const QString &program)
{
    const QByteArray entry = MacOSAppSettingsStore::desktopEntry(program);
    for (const QByteArray &line : entry.split('\n')) {
        if (!line.startsWith("Exec="))
            continue;
        // mid(5) drops the five characters of "Exec=", and splitCommand splits the rest on spaces
        // while honouring quotes; only the first Exec line counts, and an entry without one gives
        // an empty list.
        return QProcess::splitCommand(QString::fromUtf8(line.mid(5)));
    }
    return {};
}

// Runs xdotool synchronously, waiting no longer than the default timeout of waitForFinished, and
// returns its standard output as non-empty lines; if xdotool cannot run, the list is empty.
QStringList xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList visibleWindows(const QString &title)
{
    // The name pattern is anchored with ^ and $, so a window matches only when its whole title
    // equals title, not when the title merely contains it.
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    u'^' + title + u'$'});
}

// "X,Y" of a window, as the window manager placed it.
QString positionOf(const QString &windowId)
{
    // Trims each output line and keeps the one starting with "Position:"; its second
    // space-separated field is the position, so "Position: 10,20 (screen: 0)" gives "10,20".
    // Returns an empty string when no such line appears.
    for (const QString &line : xdotool({QStringLiteral("getwindowgeometry"), windowId})) {
        if (line.trimmed().startsWith(QLatin1String("Position:")))
            return line.trimmed().section(u' ', 1, 1);
    }
    return {};
}

// Owns one run of the program as a child process and gathers everything it writes to standard
// error in m_log, where the tests look for its progress lines; a run still going at destruction is
// killed, so a failed check leaves no process behind.
class Glimra
{
public:
    Glimra(const QProcessEnvironment &environment, const QStringList &command)
    {
        m_process.setProcessEnvironment(environment);
        // readyRead is delivered only while an event loop runs; the qWaitFor loops below spin one.
        // Standard output is never read.
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_log += m_process.readAllStandardError(); });
        // command must not be empty: first() is the program and the rest are its arguments.
        m_process.start(command.first(), command.mid(1));
    }
    ~Glimra()
    {
        if (m_process.state() != QProcess::NotRunning) {
            // Kills the child, then waits, so that it is reaped before the QProcess is destroyed.
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString log() const { return QString::fromUtf8(m_log); }
    // Polls the whole collected log, spinning the event loop so that new output arrives, until
    // text appears anywhere in it or the timeout (60 s by default) passes; text printed before the
    // call also counts.
    bool waitForLine(const QString &text, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
    }
    // Returns the exit code after a normal exit, and -1 after a crash or when the process is still
    // running at the timeout, so a comparison with 0 or 1 fails in both cases.
    int waitForExit(int timeoutMs = 30000)
    {
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        // Picks up output still buffered when the process ended that the readyRead handler has not
        // taken, so that log() after exit is complete.
        m_log += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
    QByteArray m_log;
};

} // namespace

class LocalServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startedAtLoginCapturesByHotKey_data();
    void startedAtLoginCapturesByHotKey();
    void configuredBuildStartsNothing_data();
    void configuredBuildStartsNothing();
    void portTakenByAnotherServer_data();
    void portTakenByAnotherServer();
    void captureCommandWithNothingRunning();
    void windowsComeBackAfterCapture();
    void everyWindowFindsItsModules();

private:
    // Paths inside the temporary home; the tests look for the server's keys and for the app's PNG
    // captures at keysFile and captures.
    QString home(const QString &path) const { return m_home.filePath(path); }
    QString keysFile() const { return home(QStringLiteral(".config/glimra-upload-server/keys")); }
    QString captures() const { return home(QStringLiteral("Pictures/Glimra")); }
    QStringList savedCaptures() const
    {
        return QDir(captures()).entryList({QStringLiteral("*.png")}, QDir::Files);
    }
    // What a desktop session hands a program it starts: no Glimra variables, the home of the test.
    QProcessEnvironment session() const;
    void choose(UploadProviderType provider, const QString &remoteFolder = {});
    bool answers(quint16 port) const;
    // The log of a program holds none of what a user should not meet on the terminal.
    static void checkQuietLog(const QString &log);
    QString key() const;

    // Recreated in each init, so every test and data row gets a fresh home.
    std::unique_ptr<QTemporaryDir> m_temporary;
    QDir m_home;
    // Free loopback port picked in init; portTakenByAnotherServer replaces it with the port of a
    // server it starts itself.
    quint16 m_port = 0;
    QNetworkAccessManager m_network;
};

void LocalServerTest::initTestCase()
{
    // Window lookups go through xdotool, which needs X; on any other platform plugin the whole
    // test case is skipped.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
}

void LocalServerTest::init()
{
    // Replacing the pointer deletes the previous row's temporary directory before the new one is
    // used.
    m_temporary = std::make_unique<QTemporaryDir>();
    m_home = QDir(m_temporary->path());
    // A port of its own, so that the test never meets a real session's server.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // Listening on any port lets the system pick a free one; the probe closes when it goes out of
    // scope, which leaves the port free for the app's server.
    m_port = probe.serverPort();
    // The app reads its settings from this file under the test's home: captures go to
    // Pictures/Glimra there, and onboarding is marked done, which everyWindowFindsItsModules
    // undoes for its own run.
    DefaultsStore defaults(home(QStringLiteral(".config/Glimra/Glimra.conf")));
    defaults.setString(AppState::saveDirectoryKey, captures());
    defaults.setBool(AppState::onboardingCompleteKey, true);
}

void LocalServerTest::cleanup()
{
    // The secrets live in the session's keychain, outside the temporary home, so they outlive the
    // home and are deleted after every test; waitFor blocks until each deletion finishes.
    MacOSKeychainService keychain;
    for (const QString &account : {AppState::providerAccount, AppState::sftpTargetAccount, AppState::sftpPasswordAccount})
        test::waitFor(keychain.deleteSecret(account));
}

QProcessEnvironment LocalServerTest::session() const
{
    // Starts from an empty environment and copies only the listed variables, so nothing else from
    // the runner's environment reaches the app.
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment;
    for (const QString &name : outer.keys()) {
        // The display, the session bus with its keyring, and the sanitizers' settings of this build.
        if (name == QLatin1String("DISPLAY") || name == QLatin1String("XAUTHORITY")
            || name == QLatin1String("DBUS_SESSION_BUS_ADDRESS") || name == QLatin1String("XDG_RUNTIME_DIR")
            || name.endsWith(QLatin1String("SAN_OPTIONS")))
            environment.insert(name, outer.value(name));
    }
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    // Only so that the test never meets a real session's server on the usual port.
    environment.insert(QStringLiteral("GLIMRA_LOCAL_SERVER_PORT"), QString::number(m_port));
    return environment;
}

// Builds a throwaway AppState over scratch defaults just to persist the choice; only what
// persistUploadSettings writes to the keychain outlives this call, and that is what cleanup
// deletes again.
void LocalServerTest::choose(UploadProviderType provider, const QString &remoteFolder)
{
    test::TemporaryDefaults scratch;
    AppState chosen(scratch.store());
    chosen.setActiveUploadProvider(provider);
    if (provider == UploadProviderType::sftp) {
        // The SFTP target is the loopback sshd of the test command, with port, user and password
        // taken from its environment; an unset port variable gives port 0.
        chosen.setSftpTarget(SFTPTargetConfiguration{QStringLiteral("127.0.0.1"),
                                                     qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT"),
                                                     qEnvironmentVariable("GLIMRA_TEST_SSH_USER"), remoteFolder});
        chosen.setSftpPassword(qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD"));
    }
    MacOSKeychainService keychain;
    test::waitFor(chosen.persistUploadSettings(keychain));
}

// True when something accepts a TCP connection on the loopback port within 2 s; the tests use it
// after quitting to check that no server is left there.
bool LocalServerTest::answers(quint16 port) const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// Reads only the first line of the keys file, trimmed; a missing or unreadable file gives an empty
// string.
QString LocalServerTest::key() const
{
    QFile keys(keysFile());
    if (!keys.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(keys.readLine()).trimmed();
}

void LocalServerTest::checkQuietLog(const QString &log)
{
    QVERIFY2(!log.contains(QLatin1String("is not installed")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("ALSA lib")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("does not support setting window opacity")), qPrintable(log));
    // Info and up without --verbose.
    for (const QString &line : log.split(u'\n'))
        QVERIFY2(line.section(u' ', 1, 1) != QLatin1String("debug"), qPrintable(line));
}

void LocalServerTest::startedAtLoginCapturesByHotKey_data()
{
    QTest::addColumn<QString>("destination");
    QTest::newRow("App Cloud") << "cloud";
    QTest::newRow("local folder") << "local";
    QTest::newRow("SFTP") << "sftp";
}

void LocalServerTest::startedAtLoginCapturesByHotKey()
{
    QFETCH(QString, destination);
    QString remoteFolder;
    if (destination == QLatin1String("sftp")) {
        // The SFTP row needs the sshd started by the test command; without its port the row is
        // skipped rather than failed.
        if (!qEnvironmentVariableIsSet("GLIMRA_TEST_SSH_PORT"))
            QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
        // The remote folder is named after this test's process id and lies under the sshd user's
        // home, which this test also reads and removes directly as a local path.
        remoteFolder = qEnvironmentVariable("GLIMRA_TEST_SSH_HOME") + QStringLiteral("/standalone-")
                       + QString::number(QCoreApplication::applicationPid());
        choose(UploadProviderType::sftp, remoteFolder);
    } else {
        // The cloud row uses the custom endpoint provider.
        choose(destination == QLatin1String("cloud") ? UploadProviderType::customEndpoint : UploadProviderType::local);
    }
    // No key exists yet, so the run below has to create one.
    QVERIFY(!QFile::exists(keysFile()));
    const QStringList command = autostartCommand(QStringLiteral(GLIMRA_PROGRAM));
    // In the app's own systemd scope where the session has a user manager, plainly here.
    QCOMPARE(command, (QStringList{QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--app-scope"), QStringLiteral("--background")}));

    // Held in an optional so that the cloud row can emplace a second run into the same variable
    // after the first has exited.
    std::optional<Glimra> glimra(std::in_place, session(), command);
    QVERIFY2(glimra->waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(glimra->log()));
    // Pressed only after the hotkey registration line appeared, so the app is already listening
    // for it.
    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY2(glimra->waitForLine(QStringLiteral("Workflow succeeded")), qPrintable(glimra->log()));

    // Exactly one PNG is saved; its bytes are what each destination must give back.
    QCOMPARE(savedCaptures().size(), 1);
    QFile capture(QDir(captures()).filePath(savedCaptures().first()));
    QVERIFY(capture.open(QIODevice::ReadOnly));
    const QByteArray bytes = capture.readAll();
    const QString link = QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING")));
    if (destination == QLatin1String("local")) {
        // For the local folder the clipboard holds the saved file's own path.
        QCOMPARE(link, capture.fileName());
    } else if (destination == QLatin1String("sftp")) {
        QFile uploaded(link);
        QVERIFY2(uploaded.open(QIODevice::ReadOnly), qPrintable(link));
        QCOMPARE(uploaded.readAll(), bytes);
        QDir(remoteFolder).removeRecursively();
    } else {
        // The link on the clipboard serves exactly the saved capture, from this computer's server.
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
        QVERIFY2(link.startsWith(base + QStringLiteral("/f/")), qPrintable(link));
        QVERIFY(request(m_network, "GET", QUrl(link)).body == bytes);
        // The key's first line must be at least 43 characters long, the file readable only by its
        // owner (0600) and its folder closed to others (0700).
        QVERIFY2(key().size() >= 43, qPrintable(key()));
        QCOMPARE(modeOf(keysFile()), 0600);
        QCOMPARE(modeOf(QFileInfo(keysFile()).path()), 0700);
    }
    checkQuietLog(glimra->log());

    // Quitting stops the server it started; the next start keeps the key, and the link works again.
    Glimra quit(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--quit")});
    QCOMPARE(quit.waitForExit(), 0);
    QCOMPARE(glimra->waitForExit(), 0);
    // Checked for every row: once the app has quit, nothing answers on the test's port.
    QVERIFY(!answers(m_port));
    // Only the cloud row goes on to a second start.
    if (destination != QLatin1String("cloud"))
        return;
    const QString firstKey = key();
    const QString link2 = link;
    glimra.emplace(session(), command);
    // The key file must be unchanged from the first run, and the link copied then must still fetch
    // the same bytes.
    QVERIFY2(glimra->waitForLine(QStringLiteral("upload server at 127.0.0.1:")), qPrintable(glimra->log()));
    QCOMPARE(key(), firstKey);
    QVERIFY(request(m_network, "GET", QUrl(link2)).body == bytes);
}

void LocalServerTest::configuredBuildStartsNothing_data()
{
    // Each row gives the contents of the build's information file, an environment variable to set
    // (none when empty), and whether the app must refuse to start.
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");
    // Empty endpoint and key, so in these rows only the environment variable configures the build.
    const QByteArray none = "GlimraUploadURL = \nGlimraUploadAPIKey = \n";
    QTest::newRow("endpoint and key in Glimra.info")
        << QByteArray("GlimraUploadURL = https://shots.example.test\nGlimraUploadAPIKey = k-shipped\n") << "" << ""
        << false;
    QTest::newRow("key in the environment") << none << "GLIMRA_UPLOAD_API_KEY" << "k-own" << false;
    QTest::newRow("endpoint in Glimra.info, no key")
        << QByteArray("GlimraUploadURL = https://shots.example.test\nGlimraUploadAPIKey = \n") << "" << "" << true;
    QTest::newRow("endpoint in the environment, no key")
        << none << "GLIMRA_UPLOAD_URL" << "https://shots.example.test" << true;
}

void LocalServerTest::configuredBuildStartsNothing()
{
    QFETCH(QByteArray, info);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, refused);
    // A build of its own: the program and its information file, the upload server beside it.
    const QString folder = home(QStringLiteral("build"));
    QVERIFY(QDir().mkpath(folder));
    // Copies the program and the server into one folder together with the information file written
    // below.
    QVERIFY(QFile::copy(QStringLiteral(GLIMRA_PROGRAM), folder + QStringLiteral("/glimra")));
    QVERIFY(QFile::copy(QStringLiteral(GLIMRA_UPLOAD_SERVER), folder + QStringLiteral("/glimra-upload-server")));
    QFile file(folder + QStringLiteral("/Glimra.info"));
    // The write must store every byte of info; a short write fails the test.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(info) == info.size());
    file.close();
    choose(UploadProviderType::customEndpoint);
    QProcessEnvironment environment = session();
    if (!variable.isEmpty())
        environment.insert(variable, value);

    Glimra glimra(environment, {folder + QStringLiteral("/glimra"), QStringLiteral("--background")});
    // An endpoint without a key makes the app exit with 1 having printed nothing but the
    // missing-key message; with a key it runs until told to quit.
    if (refused) {
        QCOMPARE(glimra.waitForExit(), 1);
        QCOMPARE(glimra.log(), AppServices::missingAPIKeyMessage + u'\n');
    } else {
        QVERIFY2(glimra.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(glimra.log()));
        Glimra quit(environment, {folder + QStringLiteral("/glimra"), QStringLiteral("--quit")});
        QCOMPARE(quit.waitForExit(), 0);
        QCOMPARE(glimra.waitForExit(), 0);
    }
    // In every row no server answers on the port and no key file is made.
    QVERIFY(!answers(m_port));
    QVERIFY(!QFile::exists(keysFile()));
}

void LocalServerTest::portTakenByAnotherServer_data()
{
    // True: the other server uses the same key the app will find; false: the app finds no key of
    // the other server's.
    QTest::addColumn<bool>("sameKey");
    QTest::newRow("another session of this user: shared") << true;
    QTest::newRow("another user's server: another port") << false;
}

void LocalServerTest::portTakenByAnotherServer()
{
    QFETCH(bool, sameKey);
    const QString keys = home(QStringLiteral("other-keys"));
    QFile other(keys);
    // The other server's keys file holds kKey on its only line.
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write(kKey + "\n") > 0);
    other.close();
    // Its port becomes the test's port, so the app is told to use a port another server already
    // holds.
    ServerProcess taken({"--storage", home(QStringLiteral("other-captures")), "--keys", keys});
    QVERIFY(taken.running());
    m_port = taken.port();
    if (sameKey) {
        QVERIFY(QDir().mkpath(QFileInfo(keysFile()).path()));
        // Copies the other server's keys to where the app looks for its own, so both share one
        // key.
        QVERIFY(QFile::copy(keys, keysFile()));
    }
    choose(UploadProviderType::customEndpoint);
    Glimra glimra(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--background")});
    QVERIFY2(glimra.waitForLine(QStringLiteral("server at 127.0.0.1:")), qPrintable(glimra.log()));
    QVERIFY2(glimra.waitForLine(QStringLiteral("Global hotkeys registered")), qPrintable(glimra.log()));
    test::pressKeys(QStringLiteral("alt+shift+super+5"));
    QVERIFY2(glimra.waitForLine(QStringLiteral("Workflow succeeded")), qPrintable(glimra.log()));
    const QString link = QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING")));
    // The link points at the other server's port exactly when the keys match; otherwise it must be
    // on another port, yet still fetch with status 200.
    QCOMPARE(QUrl(link).port() == m_port, sameKey);
    QVERIFY2(link.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(link));
    QCOMPARE(request(m_network, "GET", QUrl(link)).status, 200);
    Glimra quit(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--quit")});
    QCOMPARE(quit.waitForExit(), 0);
    QCOMPARE(glimra.waitForExit(), 0);
    // A shared server is not ours to stop.
    QVERIFY(taken.running());
}

void LocalServerTest::captureCommandWithNothingRunning()
{
    choose(UploadProviderType::customEndpoint);
    // --capture full with no instance running: this process itself captures and then keeps running
    // until --quit.
    Glimra glimra(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--capture"), QStringLiteral("full")});
    QVERIFY2(glimra.waitForLine(QStringLiteral("Workflow succeeded")), qPrintable(glimra.log()));
    QCOMPARE(savedCaptures().size(), 1);
    const QString link = QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING")));
    // The link must come from a server on the test's port.
    QVERIFY2(link.startsWith(QStringLiteral("http://127.0.0.1:%1/f/").arg(m_port)), qPrintable(link));
    QCOMPARE(request(m_network, "GET", QUrl(link)).status, 200);
    checkQuietLog(glimra.log());
    Glimra quit(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--quit")});
    QCOMPARE(quit.waitForExit(), 0);
    QCOMPARE(glimra.waitForExit(), 0);
}

void LocalServerTest::windowsComeBackAfterCapture()
{
    choose(UploadProviderType::local);
    // Started without --background; exactly one visible window titled exactly "Glimra" must appear
    // within 30 s.
    Glimra glimra(session(), {QStringLiteral(GLIMRA_PROGRAM)});
    QVERIFY(QTest::qWaitFor([] { return visibleWindows(QStringLiteral("Glimra")).size() == 1; }, 30000));
    const QString window = visibleWindows(QStringLiteral("Glimra")).first();
    const QString position = positionOf(window);
    QVERIFY(!position.isEmpty());

    // The capture started from the window: it leaves the screen for the picture, then comes back
    // where it was, with the result.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    // A second process asks for the capture and exits with 0; the capture and workflow lines
    // appear in the first process's log.
    Glimra capture(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--capture"), QStringLiteral("full")});
    QCOMPARE(capture.waitForExit(), 0);
    QVERIFY2(glimra.waitForLine(QStringLiteral("Workflow succeeded")), qPrintable(glimra.log()));
    QVERIFY2(glimra.log().contains(QStringLiteral("Capture succeeded")), qPrintable(glimra.log()));
    // Afterwards the same window, by id, must be the only one visible again, at the position it
    // had before.
    QVERIFY(QTest::qWaitFor([&] { return visibleWindows(QStringLiteral("Glimra")) == QStringList{window}; }, 10000));
    QCOMPARE(positionOf(window), position);
    // Saves a picture of the window after half a second into GLIMRA_TEST_ARTIFACTS, or into the
    // system temporary folder when that is unset.
    const QDir folder(qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS", QDir::tempPath()));
    folder.mkpath(QStringLiteral("."));
    QTest::qWait(500);
    QGuiApplication::primaryScreen()->grabWindow(WId(window.toULong()))
        .save(folder.filePath(QStringLiteral("standalone-window-after-capture.png")));
    QCOMPARE(savedCaptures().size(), 1);
    checkQuietLog(glimra.log());
    Glimra quit(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--quit")});
    QCOMPARE(quit.waitForExit(), 0);
    QCOMPARE(glimra.waitForExit(), 0);
}

void LocalServerTest::everyWindowFindsItsModules()
{
    // The first steps' window, then the settings; the capture window and the preview are met above.
    DefaultsStore(home(QStringLiteral(".config/Glimra/Glimra.conf"))).setBool(AppState::onboardingCompleteKey, false);
    Glimra glimra(session(), {QStringLiteral(GLIMRA_PROGRAM)});
    QVERIFY(QTest::qWaitFor([] { return visibleWindows(QStringLiteral("Glimra")).size() == 1; }, 30000));
    // --settings exits at once with 0, and the running instance must open a window titled
    // "Settings".
    Glimra settings(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--settings")});
    QCOMPARE(settings.waitForExit(), 0);
    QVERIFY(QTest::qWaitFor([] { return visibleWindows(QStringLiteral("Settings")).size() == 1; }, 30000));
    QTest::qWait(500);
    // After both windows opened, the running instance's log must not mention "module" anywhere.
    QVERIFY2(!glimra.log().contains(QLatin1String("module")), qPrintable(glimra.log()));
    checkQuietLog(glimra.log());
    Glimra quit(session(), {QStringLiteral(GLIMRA_PROGRAM), QStringLiteral("--quit")});
    QCOMPARE(quit.waitForExit(), 0);
    QCOMPARE(glimra.waitForExit(), 0);
}

QTEST_MAIN(LocalServerTest)
#include "tst_localserver.moc"
