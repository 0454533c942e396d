#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

#include "ServerTestSupport.h"
#include "core/AppState.h"
#include "platform/DefaultsStore.h"
#include "settings/MacOSKeychainService.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

// The real program with its history: captures to App Cloud (glimra-upload-server on 127.0.0.1),
// to the test's sshd and to a local folder, then the "Recent Captures" window driven as a screen
// reader drives it (AT-SPI) and from the keyboard (xdotool), the clipboard read back with xclip,
// and the server, the SFTP folder and the history file looked at from outside.
using namespace glimra;
using namespace glimra::test;

// The desktop portal's colour scheme, which the program follows: light, then dark on request.
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 2;

public slots:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
    }
};

namespace {

const QString kWindowTitle = QStringLiteral("Recent Captures");

class Program
{
public:
    Program(const QProcessEnvironment &environment, const QStringList &arguments)
    {
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_log += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral(GLIMRA_PROGRAM), arguments);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    QString log() const { return QString::fromUtf8(m_log); }
    bool waitForLines(const QString &text, int count = 1, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return log().count(text) >= count; }, timeoutMs);
    }

private:
    QProcess m_process;
    QByteArray m_log;
};

QStringList run(const QString &program, const QStringList &arguments, int *status = nullptr,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // What a helper says on failing goes to the test's log.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

// One row of the history file, as the program wrote it.
struct Row
{
    QString file;
    QString status;
    QString provider;
    QString location;
    QString deletionLink;
    QString error;
    QString removalError;
};

} // namespace

class HistoryWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void appCloudCapturesFoundCopiedRetriedDeleted();
    void sftpAndLocalCaptures();

private:
    QProcessEnvironment environment() const;
    void choose(UploadProviderType provider);
    QList<Row> rows() const;
    QStringList captures() const { return QDir(m_capturesFolder).entryList({QStringLiteral("*.png")}, QDir::Files); }
    // Runs glimra with these arguments against the running one; its exit status.
    int glimra(const QStringList &arguments) const;
    // atspi.py on the history window; its standard output lines, or none when it failed.
    std::optional<QStringList> atspi(const QStringList &arguments) const;
    QString historyWindow() const;
    void screenshot(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_capturesFolder;
    // The accessibility bus, in a process group of its own with what it starts (the registry).
    QProcess m_accessibilityBus;
    FakeSettingsPortal m_portal;
    bool m_portalRegistered = false;
};

void HistoryWindowTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    // The accessibility bus, on which the program registers its windows for screen readers. Its
    // daemons must not hold the test's output open after the test: ctest waits for that.
    m_accessibilityBus.setChildProcessModifier([] { ::setsid(); });
    m_accessibilityBus.setStandardOutputFile(QProcess::nullDevice());
    m_accessibilityBus.setStandardErrorFile(QProcess::nullDevice());
    m_accessibilityBus.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    QVERIFY(m_accessibilityBus.waitForStarted());
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal, QDBusConnection::ExportAllSlots));
    m_portalRegistered = bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    QVERIFY(m_portalRegistered);
}

void HistoryWindowTest::cleanupTestCase()
{
    if (m_portalRegistered) {
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
    if (m_accessibilityBus.state() != QProcess::NotRunning) {
        // The launcher, its bus and the registry the bus started: the whole group.
        const pid_t group = pid_t(m_accessibilityBus.processId());
        ::kill(-group, SIGTERM);
        m_accessibilityBus.waitForFinished(5000);
        if (!QTest::qWaitFor([group] { return ::kill(-group, 0) != 0; }, 5000))
            ::kill(-group, SIGKILL);
    }
}

void HistoryWindowTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_capturesFolder = m_dir->filePath(QStringLiteral("Captures"));
    DefaultsStore defaults(m_dir->filePath(QStringLiteral("config/Glimra/Glimra.conf")));
    defaults.setString(AppState::saveDirectoryKey, m_capturesFolder);
    defaults.setBool(AppState::onboardingCompleteKey, true);
    m_portal.scheme = 2;
}

void HistoryWindowTest::cleanup()
{
    MacOSKeychainService keychain;
    for (const QString &account : {AppState::providerAccount, AppState::sftpTargetAccount, AppState::sftpPasswordAccount})
        test::waitFor(keychain.deleteSecret(account));
}

QProcessEnvironment HistoryWindowTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir->filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_API_KEY"), QString::fromUtf8(kKey));
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

void HistoryWindowTest::choose(UploadProviderType provider)
{
    TemporaryDefaults defaults;
    AppState chosen(defaults.store());
    chosen.setActiveUploadProvider(provider);
    if (provider == UploadProviderType::sftp) {
        chosen.setSftpTarget(SFTPTargetConfiguration{QStringLiteral("127.0.0.1"), qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT"),
                                                     qEnvironmentVariable("GLIMRA_TEST_SSH_USER"),
                                                     qEnvironmentVariable("GLIMRA_TEST_SSH_HOME") + QStringLiteral("/history")});
        chosen.setSftpPassword(qEnvironmentVariable("GLIMRA_TEST_SSH_PASSWORD"));
    }
    MacOSKeychainService keychain;
    test::waitFor(chosen.persistUploadSettings(keychain));
}

QList<Row> HistoryWindowTest::rows() const
{
    QList<Row> rows;
    const QString name = QStringLiteral("program-history");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(m_dir->filePath(QStringLiteral("data/Glimra/history.sqlite")));
        // Read-only: the program's file is only looked at.
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (database.open()) {
            QSqlQuery query(QStringLiteral("SELECT local_path, upload_status, upload_provider, remote_location, deletion_link,"
                                           " error_summary, removal_error FROM captures ORDER BY created_at DESC"),
                            database);
            while (query.next())
                rows.append({QFileInfo(query.value(0).toString()).fileName(), query.value(1).toString(),
                             query.value(2).toString(), query.value(3).toString(), query.value(4).toString(),
                             query.value(5).toString(), query.value(6).toString()});
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

int HistoryWindowTest::glimra(const QStringList &arguments) const
{
    int status = -1;
    run(QStringLiteral(GLIMRA_PROGRAM), arguments, &status, environment());
    return status;
}

std::optional<QStringList> HistoryWindowTest::atspi(const QStringList &arguments) const
{
    int status = -1;
    const QStringList lines = run(QStringLiteral("/usr/bin/python3"),
                                  QStringList{QStringLiteral(GLIMRA_ATSPI), QStringLiteral("glimra"), kWindowTitle} + arguments,
                                  &status);
    if (status != 0)
        return std::nullopt;
    return lines;
}

QString HistoryWindowTest::historyWindow() const
{
    const QStringList found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                       u'^' + kWindowTitle + u'$'});
    return found.size() == 1 ? found.first() : QString();
}

void HistoryWindowTest::screenshot(const QString &name) const
{
    const QDir folder(qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS", QDir::tempPath()));
    folder.mkpath(QStringLiteral("."));
    QGuiApplication::primaryScreen()->grabWindow(WId(historyWindow().toULong())).save(folder.filePath(name));
}

void HistoryWindowTest::appCloudCapturesFoundCopiedRetriedDeleted()
{
    // The key is known but may not upload yet: the first capture's upload fails.
    const QString keys = m_dir->filePath(QStringLiteral("keys"));
    QFile keysFile(keys);
    QVERIFY(keysFile.open(QIODevice::WriteOnly));
    keysFile.write(kKey + " disabled\n");
    keysFile.close();
    const QString storage = m_dir->filePath(QStringLiteral("server"));
    ServerProcess server({QStringLiteral("--storage"), storage, QStringLiteral("--keys"), keys});
    QVERIFY2(server.running(), server.errors());
    choose(UploadProviderType::customEndpoint);
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_URL"), server.base());
    const auto glimraHere = [&](const QStringList &arguments) {
        int status = -1;
        run(QStringLiteral(GLIMRA_PROGRAM), arguments, &status, environment);
        return status;
    };

    Program program(environment, {QStringLiteral("--background")});
    QVERIFY2(program.waitForLines(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));
    QCOMPARE(glimraHere({QStringLiteral("--capture"), QStringLiteral("full")}), 0);
    QVERIFY2(program.waitForLines(QStringLiteral("com.glimra.app.workflow error Upload failed")), qPrintable(program.log()));
    QTRY_COMPARE(rows().size(), 1);
    QCOMPARE(rows().first().status, QStringLiteral("failed"));
    QCOMPARE(rows().first().error, QStringLiteral("Upload Failed: HTTP 403: This API key is not allowed to upload"));

    // The key may upload now: Retry Upload from the history, pressed as a screen reader presses it.
    QVERIFY(keysFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    keysFile.write(kKey + "\n");
    keysFile.close();
    server.signal(SIGHUP);
    QTRY_VERIFY(server.errors().contains("reloaded 1 keys"));
    QCOMPARE(glimraHere({QStringLiteral("--history")}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!historyWindow().isEmpty(), 20000);
    // The window is on the screen before its buttons reach the accessibility bus.
    QTRY_VERIFY_WITH_TIMEOUT(atspi({QStringLiteral("press"), QStringLiteral("Retry Upload")}), 30000);
    QVERIFY2(program.waitForLines(QStringLiteral("Workflow succeeded")), qPrintable(program.log()));
    QTRY_COMPARE(rows().first().status, QStringLiteral("success"));

    // A second capture while the window is open comes in at the top.
    QCOMPARE(glimraHere({QStringLiteral("--capture"), QStringLiteral("full")}), 0);
    QVERIFY2(program.waitForLines(QStringLiteral("Workflow succeeded"), 2), qPrintable(program.log()));
    QTRY_COMPARE(rows().size(), 2);
    const QList<Row> both = rows();
    for (const Row &row : both) {
        QCOMPARE(row.status, QStringLiteral("success"));
        QVERIFY2(row.location.startsWith(server.base() + QStringLiteral("/f/")), qPrintable(row.location));
        QVERIFY2(row.deletionLink.startsWith(server.base() + QStringLiteral("/d/")), qPrintable(row.deletionLink));
    }
    QCOMPARE(captures().size(), 2);
    // The link the program's log never shows in clear. Its secret is the whole token after the
    // expiry: the token's alphabet has '-' too, so a piece after its last '-' may be a few
    // characters that any log line holds.
    for (const Row &row : both) {
        const QString name = row.deletionLink.mid(row.deletionLink.lastIndexOf(u'/') + 1);
        const QString token = name.mid(name.indexOf(u'-') + 1);
        QCOMPARE(token.size(), 22);
        QVERIFY2(!program.log().contains(token), qPrintable(program.log()));
    }

    // Every text of the window reads through AT-SPI, and every button answers Press.
    QTRY_VERIFY_WITH_TIMEOUT(atspi({QStringLiteral("texts")}).value_or(QStringList()).join(u'\n').contains(both.first().file),
                             20000);
    const QString texts = atspi({QStringLiteral("texts")}).value_or(QStringList()).join(u'\n');
    for (const QString &expected : {QStringLiteral("Captures"), QStringLiteral("Search"), QStringLiteral("Destination"),
                                    QStringLiteral("State"), both.first().location, both.last().location})
        QVERIFY2(texts.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + texts));
    const QStringList buttons = atspi({QStringLiteral("buttons")}).value_or(QStringList());
    for (const char *button : {"Copy Link", "Copy Image", "Open", "Edit", "Show in Folder", "Retry Upload", "Delete\u2026"})
        QVERIFY2(buttons.contains(QString::fromUtf8(button) + QStringLiteral("|press")), qPrintable(buttons.join(u'\n')));

    // Copy Link puts exactly the chosen capture's link on the clipboard: the chosen one is the
    // one the list says is selected.
    const auto selectedLink = [&]() -> QString {
        for (const QString &line : atspi({QStringLiteral("dump")}).value_or(QStringList())) {
            if (line.contains(QStringLiteral("|list item|")) && line.contains(QStringLiteral("selected")))
                for (const Row &row : both)
                    if (line.contains(row.location))
                        return row.location;
        }
        return {};
    };
    const QString first = selectedLink();
    QVERIFY(!first.isEmpty());
    QVERIFY(atspi({QStringLiteral("press"), QStringLiteral("Copy Link")}));
    QTRY_COMPARE(QString::fromUtf8(readClipboard()), first);
    // From the keyboard: another row with the arrows, Enter copies its link.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), historyWindow()});
    const QString other = first == both.first().location ? both.last().location : both.first().location;
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
             first == both.first().location ? QStringLiteral("Down") : QStringLiteral("Up")});
    QTRY_COMPARE(selectedLink(), other);
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_COMPARE(QString::fromUtf8(readClipboard()), other);
    QNetworkAccessManager network;
    QCOMPARE(request(network, "GET", QUrl(other)).status, 200);

    // Light, then dark as the desktop switches.
    screenshot(QStringLiteral("history-window-light.png"));
    m_portal.scheme = 1;
    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(1u));
    QVERIFY(QDBusConnection::sessionBus().send(changed));
    const QString window = historyWindow();
    QTRY_COMPARE(QGuiApplication::primaryScreen()->grabWindow(WId(window.toULong())).toImage().pixelColor(2, 2).name(),
                 QStringLiteral("#131313"));
    screenshot(QStringLiteral("history-window-dark.png"));

    // Delete asks, then takes the capture off the server, the folder and the history.
    QVERIFY(atspi({QStringLiteral("press"), QString::fromUtf8("Delete\u2026")}));
    QTRY_VERIFY(atspi({QStringLiteral("texts")}).value_or(QStringList()).contains(QStringLiteral("Delete this capture?")));
    screenshot(QStringLiteral("history-window-delete-question-dark.png"));
    QVERIFY(atspi({QStringLiteral("press"), QStringLiteral("Delete")}));
    QTRY_COMPARE(rows().size(), 1);
    QCOMPARE(rows().first().location, first);
    QCOMPARE(captures().size(), 1);
    QCOMPARE(request(network, "GET", QUrl(other)).status, 404);
    QCOMPARE(request(network, "GET", QUrl(first)).status, 200);
    QCOMPARE(QDir(storage).entryList(QDir::Files).size(), 1);
    QVERIFY2(program.waitForLines(QStringLiteral("com.glimra.app.history info Capture deleted")), qPrintable(program.log()));

    // Escape closes the window; the program goes on.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY(historyWindow().isEmpty());
    QCOMPARE(glimraHere({QStringLiteral("--quit")}), 0);
}

void HistoryWindowTest::sftpAndLocalCaptures()
{
    const int port = qEnvironmentVariableIntValue("GLIMRA_TEST_SSH_PORT");
    if (!port)
        QSKIP("needs the sshd of the test command (GLIMRA_TEST_SSH_PORT)");
    const QString remoteFolder = qEnvironmentVariable("GLIMRA_TEST_SSH_HOME") + QStringLiteral("/history");
    choose(UploadProviderType::sftp);
    {
        Program program(environment(), {QStringLiteral("--background")});
        QVERIFY2(program.waitForLines(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));
        QCOMPARE(glimra({QStringLiteral("--capture"), QStringLiteral("full")}), 0);
        QVERIFY2(program.waitForLines(QStringLiteral("Workflow succeeded")), qPrintable(program.log()));
        QCOMPARE(glimra({QStringLiteral("--quit")}), 0);
    }
    choose(UploadProviderType::local);
    Program program(environment(), {QStringLiteral("--background")});
    QVERIFY2(program.waitForLines(QStringLiteral("Global hotkeys registered")), qPrintable(program.log()));
    QCOMPARE(glimra({QStringLiteral("--capture"), QStringLiteral("full")}), 0);
    QVERIFY2(program.waitForLines(QStringLiteral("Workflow succeeded")), qPrintable(program.log()));
    QTRY_COMPARE(rows().size(), 2);
    // The history is written on its own thread, after the capture's own end.
    QTRY_COMPARE(rows().first().status, QStringLiteral("skipped"));
    const QList<Row> both = rows();
    QCOMPARE(both[0].status, QStringLiteral("skipped"));
    QCOMPARE(both[0].provider, QStringLiteral("local"));
    QCOMPARE(both[1].status, QStringLiteral("success"));
    QCOMPARE(both[1].provider, QStringLiteral("sftp"));
    const QString remote = remoteFolder + u'/' + both[1].file;
    QCOMPARE(both[1].location, QStringLiteral("sftp://127.0.0.1:%1%2").arg(port).arg(remote));
    QVERIFY(QFile::exists(remote));

    // Delete takes the SFTP capture off the server of the settings, with their password.
    choose(UploadProviderType::sftp);
    QCOMPARE(glimra({QStringLiteral("--quit")}), 0);
    Program again(environment(), {QStringLiteral("--history")});
    QTRY_VERIFY_WITH_TIMEOUT(!historyWindow().isEmpty(), 20000);
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), historyWindow()});
    // The newest (local) row is chosen first; Down goes to the SFTP one, Delete asks.
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), QStringLiteral("Down"), QStringLiteral("Delete")});
    QTRY_VERIFY(atspi({QStringLiteral("texts")})
                    .value_or(QStringList())
                    .join(u'\n')
                    .contains(QStringLiteral("The upload to SFTP is deleted too")));
    screenshot(QStringLiteral("history-window-delete-sftp-light.png"));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 1, 20000);
    QCOMPARE(rows().first().provider, QStringLiteral("local"));
    QVERIFY(!QFile::exists(remote));
    QCOMPARE(captures(), QStringList{both[0].file});
    QVERIFY2(again.waitForLines(QStringLiteral("SFTP removal succeeded")), qPrintable(again.log()));
    QCOMPARE(glimra({QStringLiteral("--quit")}), 0);
    QDir(remoteFolder).removeRecursively();
}

QTEST_MAIN(HistoryWindowTest)
#include "tst_historywindow.moc"
