/*
 * Installs the build into a temporary prefix with cmake --install once. It then checks the
 * installed files, the desktop entry and bus service file, a capture by the installed program, and
 * a start through a private session bus. The config that initTestCase writes into m_home reaches
 * every started program through environment(). The bus test runs with the machine as it is, then
 * with a systemd-run script first on PATH and a listening socket under XDG_RUNTIME_DIR. From the
 * script's record it checks that the started process became systemd-run, with the installed
 * program after "--".
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "core/AppState.h"
#include "platform/DefaultsStore.h"

using namespace glimra;

namespace {

// Runs a command with both channels merged and waits up to timeoutMs, 120 s by default, with the
// event loop running. It returns the exit code, or -1 on a crash or on timeout, which kills the
// process. The output is filled only when asked for and only when the process ended.
int run(const QString &program, const QStringList &arguments, QString *output = nullptr, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Ids of the visible windows whose title is exactly the given one, anchored by ^ and $. xdotool's
// exit code is ignored, so no match gives an empty list.
QStringList visibleWindows(const QString &title)
{
    QString output;
    run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    u'^' + title + u'$'}, &output);
    return output.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// The program as `cmake --install` lays it out in a prefix of the test's own, started as the
// desktop starts it: from its entry's command line and by the session bus on demand.
class InstallTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void desktopEntry();
    void installedProgramCaptures();
    void busStartsTheInstalledProgram_data();
    void busStartsTheInstalledProgram();

private:
    QProcessEnvironment environment() const;
    QString installed(const QString &path) const { return m_prefix.filePath(path); }

    // Made with the test object and removed with it, so the single install in initTestCase serves
    // every slot.
    QTemporaryDir m_prefix;
    // Holds the config, data and captures folders the program gets through environment().
    QTemporaryDir m_home;
};

void InstallTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    QString output;
    // A failed install fails initTestCase, and QtTest then runs none of the other slots.
    QCOMPARE(run(QStringLiteral(GLIMRA_CMAKE), {QStringLiteral("--install"), QStringLiteral(GLIMRA_BUILD_DIR),
                                                QStringLiteral("--prefix"), m_prefix.path()}, &output), 0);
    // Same path the program reads under XDG_CONFIG_HOME; onboarding is marked complete and
    // captures go to m_home/Captures.
    DefaultsStore defaults(m_home.filePath(QStringLiteral("config/Glimra/Glimra.conf")));
    defaults.setBool(AppState::onboardingCompleteKey, true);
    defaults.setString(AppState::saveDirectoryKey, m_home.filePath(QStringLiteral("Captures")));
}

QProcessEnvironment InstallTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("GLIMRA_UPLOAD_API_KEY"), QStringLiteral("test-key"));
    return environment;
}

void InstallTest::layout_data()
{
    QTest::addColumn<QString>("path");
    // Data files must not be executable, and programs must be.
    QTest::addColumn<bool>("executable");
    QTest::newRow("program") << "bin/glimra" << true;
    QTest::newRow("capture tool, off the PATH") << "libexec/glimra/glimra-screencapture" << true;
    QTest::newRow("information file") << "share/glimra/Glimra.info" << false;
    QTest::newRow("desktop entry") << "share/applications/com.glimra.app.desktop" << false;
    QTest::newRow("icon") << "share/icons/hicolor/scalable/apps/com.glimra.app.svg" << false;
    QTest::newRow("bus service") << "share/dbus-1/services/com.glimra.app.service" << false;
    QTest::newRow("upload server, beside the program") << "bin/glimra-upload-server" << true;
    QTest::newRow("README the settings link to") << "share/doc/glimra/README.md" << false;
}

void InstallTest::layout()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile(), qPrintable(path));
    QCOMPARE(file.isExecutable(), executable);
    // Checked in every row, so a copy of the capture tool in bin fails whichever file the row
    // looks at.
    QVERIFY(!QFileInfo::exists(installed(QStringLiteral("bin/glimra-screencapture"))));
}

void InstallTest::desktopEntry()
{
    const QString entry = installed(QStringLiteral("share/applications/com.glimra.app.desktop"));
    QString output;
    // Both channels are merged, so an empty output means the validator printed neither errors nor
    // hints.
    QCOMPARE(run(QStringLiteral("desktop-file-validate"), {entry}, &output), 0);
    QCOMPARE(output, QString());
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QString program = u'"' + installed(QStringLiteral("bin/glimra")) + u'"';
    // Each line must appear as a whole line of the file, so a line with extra text after it does
    // not count.
    for (const QString &line : {QStringLiteral("Exec=") + program, QStringLiteral("Icon=com.glimra.app"),
                                QStringLiteral("DBusActivatable=true"),
                                QStringLiteral("Actions=capture-area;capture-full;capture-window;history;"),
                                QStringLiteral("Exec=") + program + QStringLiteral(" --capture area"),
                                QStringLiteral("Exec=") + program + QStringLiteral(" --capture full"),
                                QStringLiteral("Exec=") + program + QStringLiteral(" --capture window"),
                                QStringLiteral("Exec=") + program + QStringLiteral(" --history")})
        QVERIFY2(text.split(u'\n').contains(line), qPrintable(line));
    QFile service(installed(QStringLiteral("share/dbus-1/services/com.glimra.app.service")));
    QVERIFY(service.open(QIODevice::ReadOnly));
    // Must match byte for byte: the bus starts the program with --app-scope --background.
    QCOMPARE(QString::fromUtf8(service.readAll()),
             QStringLiteral("[D-BUS Service]\nName=com.glimra.app\nExec=") + program
                 + QStringLiteral(" --app-scope --background\n"));
}

void InstallTest::installedProgramCaptures()
{
    QProcess program;
    program.setProcessEnvironment(environment());
    // Without --wait, the log on standard error is how the test learns that the capture ended.
    program.start(installed(QStringLiteral("bin/glimra")), {QStringLiteral("--capture"), QStringLiteral("full")});
    QByteArray log;
    connect(&program, &QProcess::readyReadStandardError, this, [&] { log += program.readAllStandardError(); });
    const bool succeeded = QTest::qWaitFor([&] { return log.contains("Workflow succeeded"); }, 30000);
    QVERIFY2(succeeded, log.constData());
    QVERIFY(log.contains("Starting capture mode=fullScreen"));
    QCOMPARE(QDir(m_home.filePath(QStringLiteral("Captures"))).entryList(QDir::Files).size(), 1);
    QProcess quit;
    quit.setProcessEnvironment(environment());
    // A second instance asks the first to quit; the first must then exit with code 0.
    quit.start(installed(QStringLiteral("bin/glimra")), {QStringLiteral("--quit")});
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(program.exitCode(), 0);
    quit.waitForFinished();
}

void InstallTest::busStartsTheInstalledProgram_data()
{
    QTest::addColumn<bool>("userManager");
    // This machine's: systemd-run is there, no systemd user instance runs.
    QTest::newRow("no systemd user instance: a plain start") << false;
    // A listening manager socket and a systemd-run first on the PATH that notes how it was run
    // and runs the command as the real one does once the scope is made: no user manager can
    // run here (the system did not boot with systemd).
    QTest::newRow("a systemd user instance: in the app's scope") << true;
}

void InstallTest::busStartsTheInstalledProgram()
{
    QFETCH(bool, userManager);
    // Given to the daemon, whose environment the programs it activates inherit.
    QProcessEnvironment busEnvironment = environment();
    QTemporaryDir systemd;
    // Only listens and never accepts. Its socket at XDG_RUNTIME_DIR/systemd/private is all this
    // row provides.
    QLocalServer manager;
    const QString record = systemd.filePath(QStringLiteral("systemd-run.args"));
    if (userManager) {
        QVERIFY(QDir(systemd.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(QDir(systemd.path()).mkpath(QStringLiteral("runtime/systemd")));
        QFile standIn(systemd.filePath(QStringLiteral("bin/systemd-run")));
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        // The script writes its own PID and its arguments to a .new file and renames it, so the
        // record appears whole. It then drops everything up to "--" and execs the rest, so the
        // program keeps the script's PID.
        standIn.write("#!/bin/sh\nprintf '%s\\n' \"$$\" \"$@\" > \"" + record.toUtf8()
                      + ".new\" && mv \"" + record.toUtf8() + ".new\" \"" + record.toUtf8()
                      + "\"\nwhile [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n");
        standIn.close();
        // Owner read and execute; without execute permission it would not run from PATH.
        QVERIFY(standIn.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(manager.listen(systemd.filePath(QStringLiteral("runtime/systemd/private"))));
        // First on PATH, so this script is found before the machine's own systemd-run.
        busEnvironment.insert(QStringLiteral("PATH"), systemd.filePath(QStringLiteral("bin")) + u':'
                                                          + busEnvironment.value(QStringLiteral("PATH")));
        busEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), systemd.filePath(QStringLiteral("runtime")));
    }
    // A session bus whose only services are the installed ones.
    QFile config(m_home.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Listens on a fresh socket in /tmp, authenticates by EXTERNAL, takes services only from the
    // installed dbus-1/services folder, and allows any sending, owning and eavesdropping.
    config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth><servicedir>"
                 + installed(QStringLiteral("share/dbus-1/services")).toUtf8()
                 + "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    config.close();
    QProcess daemon;
    daemon.setProcessEnvironment(busEnvironment);
    // --print-address=1 prints the bus address on standard output, read below as the first line.
    // --nofork keeps the daemon a child of this test.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                 QStringLiteral("--config-file=") + config.fileName()});
    QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    // A named connection, so the guard can drop it by name.
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("installed"));
    QVERIFY(bus.isConnected());
    quint32 started = 0;
    // Runs on every way out, failed checks included: it kills the started program if one is
    // recorded, drops the connection and ends the daemon.
    const auto cleanup = qScopeGuard([&] {
        if (started)
            ::kill(pid_t(started), SIGKILL);
        QDBusConnection::disconnectFromBus(QStringLiteral("installed"));
        daemon.terminate();
        daemon.waitForFinished();
    });

    const QString service = QStringLiteral("com.glimra.app");
    const QString path = QStringLiteral("/com/glimra/app");
    const QString interface = QStringLiteral("org.freedesktop.Application");
    QDBusMessage activate = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Activate"));
    activate << QVariantMap();
    // Activation starts the program through the installed service file first, so the call may wait
    // up to 60 s.
    const QDBusMessage reply = bus.call(activate, QDBus::Block, 60000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The PID of the process that owns the name on the bus.
    started = bus.interface()->servicePid(service).value();
    QVERIFY(started);
    if (userManager) {
        // systemd-run ran in the started process itself (the bus knows the process it started),
        // with the program and the request after "--", without --app-scope.
        QFile args(record);
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QStringList recorded = QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // The PID, three flags, the unit, then "--", the program and --background: 1 + 3 + 1 + 3 =
        // 8 lines.
        QCOMPARE(recorded.size(), 8);
        QCOMPARE(recorded.first(), QString::number(started));
        QCOMPARE(recorded.mid(1, 3), (QStringList{"--user", "--scope", "--quiet"}));
        // The scope unit's name must end in 16 lowercase hex digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^--unit=app-com\\.glimra\\.app-[0-9a-f]{16}\\.scope$"))
                     .match(recorded.at(4)).hasMatch(),
                 qPrintable(recorded.at(4)));
        // canonicalFilePath resolves any symlink in the temporary prefix's path.
        QCOMPARE(recorded.mid(5), (QStringList{"--", QFileInfo(installed(QStringLiteral("bin/glimra"))).canonicalFilePath(),
                                               "--background"}));
    } else {
        QVERIFY(!QFileInfo::exists(record));
    }
    // Activate must bring up exactly one visible window with that title.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Glimra")).size(), 1, 20000);

    // The desktop entry's Recent Captures action, as the shell sends it.
    QDBusMessage history = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("ActivateAction"));
    // ActivateAction takes the action name, its parameters and platform data; history takes no
    // parameters.
    history << QStringLiteral("history") << QVariantList() << QVariantMap();
    QCOMPARE(bus.call(history, QDBus::Block, 60000).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("Recent Captures")).size(), 1, 20000);

    QDBusMessage quit = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("ActivateAction"));
    quit << QStringLiteral("quit") << QVariantList() << QVariantMap();
    QCOMPARE(bus.call(quit, QDBus::Block, 60000).type(), QDBusMessage::ReplyMessage);
    // Waits until the program gives up its bus name after the quit action.
    QTRY_VERIFY_WITH_TIMEOUT(!bus.interface()->isServiceRegistered(service).value(), 20000);
    // Then waits until its process is gone from /proc.
    QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::number(started)));
    // Cleared so the guard does not kill a PID that may by now belong to another process.
    started = 0;
}

QTEST_MAIN(InstallTest)
#include "tst_install.moc"
