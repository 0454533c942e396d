/*
 * Checks the pure parts of AppScope: the unit names of a systemd user scope, the reading of a
 * process's cgroup text to tell whether it already runs in a unit of the app ID, and the
 * systemd-run command line or the reason none is built. command builds a throwaway environment for
 * each row: a bin folder with or without a systemd-run program, and a runtime folder whose
 * systemd/private socket is listening, stale or missing, or whose XDG_RUNTIME_DIR is left unset.
 */
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocalServer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/AppScope.h"

using namespace glimra;

// The start in a systemd user scope named for the app ID, and the plain start where there is none.
class AppScopeTest : public QObject
{
    Q_OBJECT

private slots:
    void unitNames();
    void inUnitOf_data();
    void inUnitOf();
    void command_data();
    void command();
};

void AppScopeTest::unitNames()
{
    // The expected shape is "app-", then the ID, then 16 lowercase hex digits, then ".scope".
    const QRegularExpression form(QStringLiteral("^app-com\\.glimra\\.app-[0-9a-f]{16}\\.scope$"));
    const QString first = AppScope::unitName(QStringLiteral("com.glimra.app"));
    const QString second = AppScope::unitName(QStringLiteral("com.glimra.app"));
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    // Two starts at once get units of their own.
    QVERIFY(first != second);
}

void AppScopeTest::inUnitOf_data()
{
    QTest::addColumn<QByteArray>("cgroup");
    QTest::addColumn<bool>("inUnit");
    // The "0::" prefix marks the single unified hierarchy line.
    const QByteArray user = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    QTest::newRow("our own scope") << QByteArray(user + "app-com.glimra.app-0123456789abcdef.scope\n") << true;
    // A scope with another word before the app ID still counts as the app's own.
    QTest::newRow("a launcher's scope") << QByteArray(user + "app-gnome-com.glimra.app-4242.scope\n") << true;
    QTest::newRow("a terminal's scope") << QByteArray(user + "app-org.gnome.Terminal-77.scope\n") << false;
    // A longer ID that merely begins with com.glimra.app must not count.
    QTest::newRow("an app whose ID begins the same") << QByteArray(user + "app-com.glimra.application-1.scope\n") << false;
    QTest::newRow("the session's own") << QByteArray("0::/user.slice/user-1000.slice/session-2.scope\n") << false;
    // In a mixed hierarchy, only the name=systemd line is read for the unit.
    QTest::newRow("a mixed hierarchy") << QByteArray("4:memory:/x\n1:name=systemd:/user.slice/app-com.glimra.app-9.scope\n")
                                       << true;
    // A path under another controller naming the scope does not count.
    QTest::newRow("another controller names it only") << QByteArray("4:memory:/app-com.glimra.app-9.scope\n0::/\n") << false;
    QTest::newRow("no systemd") << QByteArray("0::/\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void AppScopeTest::inUnitOf()
{
    QFETCH(QByteArray, cgroup);
    QFETCH(bool, inUnit);
    QCOMPARE(AppScope::isInUnitOf(cgroup, QStringLiteral("com.glimra.app")), inUnit);
}

void AppScopeTest::command_data()
{
    QTest::addColumn<bool>("systemdRun");
    QTest::addColumn<QString>("manager");
    QTest::addColumn<QString>("whyNot");
    QTest::newRow("a user manager that listens") << true << "listening" << "";
    QTest::newRow("no systemd-run") << false << "listening" << "systemd-run is not installed";
    QTest::newRow("no user manager") << true << "none" << "no systemd user instance runs";
    QTest::newRow("the socket of a manager that is gone") << true << "stale" << "no systemd user instance runs";
    QTest::newRow("no runtime folder") << true << "unset" << "XDG_RUNTIME_DIR is not set";
}

void AppScopeTest::command()
{
    QFETCH(bool, systemdRun);
    QFETCH(QString, manager);
    QFETCH(QString, whyNot);
    // Both folders are removed when each row ends, so no row sees another's files.
    QTemporaryDir bin;
    QTemporaryDir runtime;
    QVERIFY(QDir(runtime.path()).mkdir(QStringLiteral("systemd")));
    const QString socketPath = runtime.filePath(QStringLiteral("systemd/private"));
    if (systemdRun) {
        // The file only has to exist with the execute bit, since the command is built here and not
        // run.
        QFile program(bin.filePath(QStringLiteral("systemd-run")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nexit 1\n");
        program.close();
        QVERIFY(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    QLocalServer listening;
    if (manager == u"listening") {
        // Limits access to the socket to the current user.
        listening.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(listening.listen(socketPath));
    } else if (manager == u"stale") {
        // Bound, then left: the file stays, nobody listens.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(socketPath));
    }
    QProcessEnvironment environment;
    // PATH holds only the bin folder, so systemd-run is found there or not at all.
    environment.insert(QStringLiteral("PATH"), bin.path());
    // In the unset row, XDG_RUNTIME_DIR is missing from the environment given to command.
    if (manager != u"unset")
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    const QStringList arguments{QStringLiteral("--background"), QStringLiteral("--verbose")};
    const AppScope::Command scoped =
        AppScope::command(QStringLiteral("com.glimra.app"), QStringLiteral("/opt/Glimra Apps/glimra"), arguments, environment);
    QCOMPARE(scoped.whyNot, whyNot);
    if (!whyNot.isEmpty()) {
        // Whenever there is a reason, the argument list is empty.
        QVERIFY(scoped.argv.isEmpty());
        return;
    }
    // Nine words: four fixed ones, the unit, "--", the program and its two arguments.
    QCOMPARE(scoped.argv.size(), 9);
    // systemd-run appears by the full path it was found at through PATH.
    QCOMPARE(scoped.argv.mid(0, 4), (QStringList{bin.filePath(QStringLiteral("systemd-run")), "--user", "--scope", "--quiet"}));
    QVERIFY2(QRegularExpression(QStringLiteral("^--unit=app-com\\.glimra\\.app-[0-9a-f]{16}\\.scope$")).match(scoped.argv.at(4)).hasMatch(),
             qPrintable(scoped.argv.at(4)));
    // The program and its arguments stay whole words after "--", whatever they hold.
    QCOMPARE(scoped.argv.mid(5), (QStringList{"--", "/opt/Glimra Apps/glimra", "--background", "--verbose"}));
}

QTEST_GUILESS_MAIN(AppScopeTest)
#include "tst_appscope.moc"
