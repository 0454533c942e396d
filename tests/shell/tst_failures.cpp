/*
 * Drives the real program into each failure a user can meet and checks what reaches them. A
 * frameless window paints a known pattern over the primary screen, a Python notification server
 * prints what the program would show, and a tmpfs mounted on the captures folder makes it full or
 * read-only. Network faults come from a port nothing listens on or a wrong SFTP password. Each
 * case writes fresh defaults and chooses a destination. It then starts a background instance and
 * runs a second one with --capture full --wait, and compares that run's exit status, standard
 * error, clipboard, saved files and notifications with the row.
 */
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "core/AppState.h"
#include "platform/DefaultsStore.h"
#include "settings/MacOSKeychainService.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// Covers the screen with a fixed image, so a full capture can be compared with it pixel for pixel.
class PatternWindow : public QRasterWindow
{
public:
    explicit PatternWindow(QImage pattern) : m_pattern(std::move(pattern))
    {
        // Frameless and bypassing the window manager, so no decoration or placement moves the
        // image away from the screen's top-left corner.
        setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(QRect(QPoint(0, 0), m_pattern.size()));
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_pattern); }

private:
    QImage m_pattern;
};

// Builds an image whose colour changes with both x and y, so a capture that is shifted, scaled or
// taken before the window showed does not compare equal. Each channel is masked to 0..255: at x =
// 30 red is 330 & 0xff = 74.
QImage testPattern(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 11) & 0xff, (y * 3) & 0xff, ((x + y) * 5) & 0xff);
    }
    return image;
}

// A port nothing listens on: taken, then given back.
int closedPort()
{
    // Port 0 lets the system choose a free port. The server closes when it leaves scope on return,
    // so a connection to that port is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The desktop's notification server, as the test's own: what Glimra shows, line by line.
class NotificationServer
{
public:
    // Notices arrive on standard output and problems on standard error, kept apart for errors().
    NotificationServer()
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GLIMRA_NOTIFICATION_SERVER)});
    }
    // Closes the script's standard input, waits up to 3 s for it to end and kills it otherwise, so
    // no row leaves a server running.
    ~NotificationServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // QStringList::contains matches whole lines, so this waits up to 20 s for a line that is
    // exactly "ready", with the event loop running meanwhile.
    bool waitUntilReady() { return QTest::qWaitFor([&] { return read().contains(QStringLiteral("ready")); }, 20000); }
    // Returns every JSON object line printed since the server started, not only new ones, because
    // read() keeps all output. The "ready" line and a half-received line are not objects and are
    // skipped, so two calls in a row give the same list.
    QList<QJsonObject> notices()
    {
        QList<QJsonObject> found;
        for (const QString &line : read()) {
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
            if (document.isObject())
                found.append(document.object());
        }
        return found;
    }
    // Only what arrived on standard error since the last call; used as the failure message when
    // the server never gets ready.
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    // Appends whatever standard output has arrived and splits all of it again, so a line still
    // being written shows as its partial text until its end comes.
    QStringList read()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output.split(u'\n', Qt::SkipEmptyParts);
    }

    QProcess m_process;
    QString m_output;
};

// A folder of its own for the captures: a small tmpfs, full or read-only. Unmounted on every way out.
class CapturesMount
{
public:
    // QProcess::execute returns mount's exit code, or a negative value if mount could not start or
    // crashed. Anything but 0 leaves m_mounted false, and the test then skips.
    CapturesMount(const QString &folder, const QString &options) : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                               QStringLiteral("-o"), options,
                                                               QStringLiteral("glimra-test"), folder})
                    == 0;
    }
    // Unmounts only what this object mounted. In the destructor, so a QSKIP or failed check, which
    // return from the test function, unmount too.
    ~CapturesMount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_folder});
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

// The outcome of one run. The status stays -1 when the run timed out or did not exit normally.
struct Run
{
    int status = -1;
    QString output;
    QString error;
};

// Runs a second instance and waits up to timeoutMs, 60 s by default. qWaitFor spins the event loop
// meanwhile, so the pattern window keeps painting and the background instance's stderr handler
// keeps collecting. On timeout the process is killed and an empty Run comes back.
Run runProgram(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(GLIMRA_PROGRAM), arguments);
    Run run;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash gives -1, so it never passes for the expected status 1.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.error = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

// Every failure a user can meet, with the real program: what reaches them (the notification,
// the clipboard, what --wait says) and that nothing is lost.
class FailuresTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failuresReachTheUser_data();
    void failuresReachTheUser();
    void notificationsCanBeTurnedOff();

private:
    QProcessEnvironment environment() const;
    void chooseDestination(UploadProviderType provider, std::optional<SFTPTargetConfiguration> target = {},
                           QString password = {});
    QStringList captures() const;

    // Recreated in init, so each test function and data row gets its own config, data and captures
    // folders.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_capturesFolder;
    // Empty unless a row sets it; environment() passes it only when set.
    QString m_uploadURL;
};

void FailuresTest::initTestCase()
{
    // The pattern window bypasses the X window manager, and the checks use xdotool and X clipboard
    // targets.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
}

void FailuresTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_capturesFolder = m_dir->filePath(QStringLiteral("Captures"));
    // The file lies under config/, which environment() gives the program as XDG_CONFIG_HOME, so
    // the program reads these values.
    DefaultsStore defaults(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf")));
    defaults.setString(AppState::saveDirectoryKey, m_capturesFolder);
    defaults.setBool(AppState::onboardingCompleteKey, true);
    // Cleared so a URL set by an earlier row never reaches the next.
    m_uploadURL.clear();
}

void FailuresTest::cleanup()
{
    // The destination settings chooseDestination persisted are deleted after every test, and
    // test::waitFor blocks until each deletion ends, so the next row starts without them.
    MacOSKeychainService keychain;
    for (const QString &account : {AppState::providerAccount, AppState::sftpTargetAccount, AppState::sftpPasswordAccount})
        test::waitFor(keychain.deleteSecret(account));
}

QProcessEnvironment FailuresTest::environment() const
{
    // The same environment goes to the background instance and to the --wait run, so both read the
    // same settings.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_API_KEY"), QStringLiteral("test-key"));
    if (!m_uploadURL.isEmpty())
        environment.insert(QStringLiteral("GLIMRA_UPLOAD_URL"), m_uploadURL);
    return environment;
}

void FailuresTest::chooseDestination(UploadProviderType provider, std::optional<SFTPTargetConfiguration> target,
                                     QString password)
{
    // Sets the destination on an AppState over throwaway defaults and persists only the upload
    // settings, waiting until they are written. The password is set only together with a target.
    test::TemporaryDefaults defaults;
    AppState chosen(defaults.store());
    chosen.setActiveUploadProvider(provider);
    chosen.setSftpTarget(target);
    if (target)
        chosen.setSftpPassword(password);
    MacOSKeychainService keychain;
    test::waitFor(chosen.persistUploadSettings(keychain));
}

QStringList FailuresTest::captures() const
{
    // Only *.png files, so the full-disk row's .filler file never counts as a capture.
    return QDir(m_capturesFolder).entryList({QStringLiteral("*.png")}, QDir::Files);
}

void FailuresTest::failuresReachTheUser_data()
{
    QTest::addColumn<QString>("fault");
    // The line --wait prints on standard error (after "glimra: "), from its start.
    QTest::addColumn<QString>("stderrStart");
    // A line of the reason it must hold.
    QTest::addColumn<QString>("reason");
    // The notification's title; empty where a window of Glimra (the preview) shows the failure.
    QTest::addColumn<QString>("notification");
    // True for network faults, where the file is written before the upload fails. False where
    // writing itself failed.
    QTest::addColumn<bool>("saved");

    // Network rows expect no notification, because the preview window shows their failure.
    QTest::newRow("upload server down") << "server down" << "Network Error: " << "Connection refused" << "" << true;
    QTest::newRow("sshd down") << "sshd down" << "Network Error: " << "Connection refused" << "" << true;
    QTest::newRow("wrong SFTP password") << "wrong password" << "Network Error: " << "Authentication" << "" << true;
    QTest::newRow("full disk") << "full disk" << "Save Failed: " << "No space left on device" << "Save Failed" << false;
    QTest::newRow("read-only captures folder") << "read-only" << "Save Failed: " << "Read-only file system"
                                               << "Save Failed" << false;
}

void FailuresTest::failuresReachTheUser()
{
    QFETCH(QString, fault);
    QFETCH(QString, stderrStart);
    QFETCH(QString, reason);
    QFETCH(QString, notification);
    QFETCH(bool, saved);

    // Gives 0 when the variable is unset or not a number, which the wrong-password row treats as
    // having no sshd.
    const int sshPort = qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT");
    const QString sshUser = qEnvironmentVariable("GLIMRA_TEST_SSH_USER");
    // Held in an optional, so only disk rows mount, and the mount lasts until the test function
    // returns.
    std::optional<CapturesMount> mount;
    if (fault == QLatin1String("server down")) {
        // A custom endpoint on a closed local port, so the upload is refused after the capture is
        // saved. Set before environment() is first read.
        m_uploadURL = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
        chooseDestination(UploadProviderType::customEndpoint);
    } else if (fault == QLatin1String("sshd down")) {
        // The connection is refused before any login, so this user, password and folder never come
        // into play.
        chooseDestination(UploadProviderType::sftp,
                          SFTPTargetConfiguration{QStringLiteral("127.0.0.1"), closedPort(), QStringLiteral("u"),
                                                  QStringLiteral("/tmp")},
                          QStringLiteral("secret"));
    } else if (fault == QLatin1String("wrong password")) {
        if (!sshPort)
            QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
        // The sshd of the test command with a wrong password, so the connection succeeds and
        // authentication fails.
        chooseDestination(UploadProviderType::sftp,
                          SFTPTargetConfiguration{QStringLiteral("127.0.0.1"), sshPort, sshUser,
                                                  qEnvironmentVariable("GLIMRA_TEST_SSH_HOME")},
                          QStringLiteral("not-the-password"));
    } else {
        chooseDestination(UploadProviderType::local);
        // 64k for the full disk and a read-only 1m tmpfs for the other row. Mounted after
        // chooseDestination, whose settings live under m_dir/config and not in the captures
        // folder.
        mount.emplace(m_capturesFolder, fault == QLatin1String("full disk") ? QStringLiteral("size=64k")
                                                                            : QStringLiteral("ro,size=1m"));
        if (!mount->mounted())
            QSKIP("this machine lets the test mount no tmpfs for the captures folder");
        if (fault == QLatin1String("full disk")) {
            // Filled to the last byte: not even a small capture fits.
            QFile filler(QDir(m_capturesFolder).filePath(QStringLiteral(".filler")));
            // Unbuffered, so each write goes to the tmpfs at once and the first short or failed
            // write shows. 64k holds at most 16 blocks of 4096 bytes.
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, '\0');
            while (filler.write(block) == block.size()) {
            }
            filler.close();
        }
    }

    // Started and ready before the program, so a notification server is already there when the
    // program starts.
    NotificationServer notifications;
    QVERIFY2(notifications.waitUntilReady(), qPrintable(notifications.errors()));
    // Screen-sized, so a full capture holds the pattern and nothing else.
    const QImage pattern = testPattern(QGuiApplication::primaryScreen()->geometry().size());
    PatternWindow window(pattern);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QProcess glimra;
    glimra.setProcessEnvironment(environment());
    glimra.start(QStringLiteral(GLIMRA_PROGRAM), {QStringLiteral("--background")});
    QString log;
    QObject::connect(&glimra, &QProcess::readyReadStandardError,
                     [&] { log += QString::fromUtf8(glimra.readAllStandardError()); });
    // This log line is taken as the sign that the background instance is up and can take the
    // capture request.
    QVERIFY2(QTest::qWaitFor([&] { return log.contains(QStringLiteral("Global hotkeys registered")); }, 30000),
             qPrintable(log));

    // With --wait, the second instance reports the outcome: status 1, nothing on standard output,
    // and one line on standard error such as "glimra: Network Error: ... Connection refused".
    const Run run = runProgram({QStringLiteral("--capture"), QStringLiteral("full"), QStringLiteral("--wait")},
                               environment());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.output, QString());
    QCOMPARE(run.error.count(u'\n'), 1);
    QVERIFY2(run.error.startsWith(QStringLiteral("glimra: ") + stderrStart), qPrintable(run.error));
    QVERIFY2(run.error.contains(reason), qPrintable(run.error));

    // The capture stays wherever the disk let it be written, and is on the clipboard either way:
    // pasting never gives the capture before.
    QCOMPARE(captures().size(), saved ? 1 : 0);
    const QImage pasted = QImage::fromData(test::readClipboard(QStringLiteral("image/png")), "PNG");
    // Converted to the pattern's format, so only pixel values are compared.
    QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), pattern);
    if (saved) {
        // The saved file's full path must appear in the error line and must also be the
        // clipboard's text.
        const QString file = QDir(m_capturesFolder).filePath(captures().first());
        QVERIFY2(run.error.contains(file), qPrintable(run.error));
        QCOMPARE(QString::fromUtf8(test::readClipboard(QStringLiteral("UTF8_STRING"))), file);
    }

    if (notification.isEmpty()) {
        // The preview shows it, with its retry: no notification besides. Kept for people to look at.
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^Glimra preview$")});
        search.waitForFinished();
        // xdotool prints one window id per line; only the first is grabbed.
        const QString preview = QString::fromUtf8(search.readAllStandardOutput()).section(u'\n', 0, 0);
        QVERIFY2(!preview.isEmpty(), "the preview is not on screen");
        // Screenshots go to GLIMRA_TEST_ARTIFACTS, or the temporary folder when it is unset. The
        // "sshd down" row saves failure-sshd-down.png.
        const QDir artifacts(qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS", QDir::tempPath()));
        artifacts.mkpath(QStringLiteral("."));
        QGuiApplication::primaryScreen()->grabWindow(WId(preview.toULong()))
            .save(artifacts.filePath(QStringLiteral("failure-") + QString(fault).replace(u' ', u'-') + QStringLiteral(".png")));
        // A short wait gives any notification that should not come the time to arrive before the
        // count.
        QTest::qWait(300);
        QCOMPARE(notifications.notices().size(), 0);
    } else {
        // Polls for up to 10 s. notices() returns everything so far, so a count of 1 means exactly
        // one notice had arrived by then.
        QTRY_COMPARE_WITH_TIMEOUT(notifications.notices().size(), 1, 10000);
        const QJsonObject notice = notifications.notices().first();
        QCOMPARE(notice.value(QStringLiteral("summary")).toString(), notification);
        const QString body = notice.value(QStringLiteral("body")).toString();
        // The body names the captures folder followed by ": " and the reason, such as
        // ".../Captures: No space left on device".
        QVERIFY2(body.contains(m_capturesFolder + QStringLiteral(": ")) && body.contains(reason), qPrintable(body));
        QVERIFY2(body.contains(QStringLiteral("The screenshot is on the clipboard.")), qPrintable(body));
        QCOMPARE(notice.value(QStringLiteral("actions")).toArray().size(), 0);
    }
    // Ends the background instance. The mount, the notification server and the window go when
    // their objects leave scope.
    glimra.terminate();
    QVERIFY(glimra.waitForFinished(10000));
}

void FailuresTest::notificationsCanBeTurnedOff()
{
    // A read-only captures folder, as in the read-only row, but with notifications disabled before
    // the program starts.
    chooseDestination(UploadProviderType::local);
    CapturesMount mount(m_capturesFolder, QStringLiteral("ro,size=1m"));
    if (!mount.mounted())
        QSKIP("this machine lets the test mount no tmpfs for the captures folder");
    // Written to the same file init wrote, which the program reads through XDG_CONFIG_HOME.
    DefaultsStore(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf")))
        .setBool(QStringLiteral("com.glimra.notifications.enabled"), false);
    NotificationServer notifications;
    QVERIFY(notifications.waitUntilReady());

    QProcess glimra;
    glimra.setProcessEnvironment(environment());
    // Standard output goes to the test's own output, while standard error is still read into log.
    glimra.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    glimra.start(QStringLiteral(GLIMRA_PROGRAM), {QStringLiteral("--background")});
    QString log;
    QObject::connect(&glimra, &QProcess::readyReadStandardError,
                     [&] { log += QString::fromUtf8(glimra.readAllStandardError()); });
    QVERIFY2(QTest::qWaitFor([&] { return log.contains(QStringLiteral("Global hotkeys registered")); }, 30000),
             qPrintable(log));
    const Run run = runProgram({QStringLiteral("--capture"), QStringLiteral("full"), QStringLiteral("--wait")},
                               environment());
    QCOMPARE(run.status, 1);
    // The failure still reaches the --wait run with notifications off.
    QVERIFY2(run.error.startsWith(QStringLiteral("glimra: Save Failed: ")), qPrintable(run.error));
    // Half a second for a notification to arrive, so a count of 0 means none was sent, not merely
    // none yet.
    QTest::qWait(500);
    QCOMPARE(notifications.notices().size(), 0);
    glimra.terminate();
    QVERIFY(glimra.waitForFinished(10000));
}

QTEST_MAIN(FailuresTest)
#include "tst_failures.moc"
