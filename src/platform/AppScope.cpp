/*
 * Starts the program again inside a fresh systemd user scope named for the app, unless it already
 * runs in such a unit. enter checks /proc/self/cgroup with isInUnitOf, finds its own executable,
 * asks command for the systemd-run argument list and replaces the process with execv; each way
 * this cannot go returns a reason instead. command needs systemd-run, XDG_RUNTIME_DIR and a
 * manager answering on its private socket.
 */
#include "platform/AppScope.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace glimra::AppScope {

namespace {

// Whether the user's systemd listens on its private socket, which systemd-run --user talks to:
// a socket left by a manager that is gone refuses the connection.
bool managerListens(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // sun_path needs room for the terminating zero byte, which the zeroed address supplies; a path
    // that would fill it is refused.
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connected only to probe; the socket is closed either way.
    const bool listens = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return listens;
}

QString findSystemdRun(const QProcessEnvironment &environment)
{
    const QStringList path = environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    // The fallback folders are searched only when PATH is empty or unset; a set PATH without
    // systemd-run gives an empty result.
    QString found = path.isEmpty() ? QString() : QStandardPaths::findExecutable(QStringLiteral("systemd-run"), path);
    // A bus activation may come with a bare environment.
    if (found.isEmpty() && path.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("systemd-run"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found;
}

} // namespace

QString unitName(const QString &appId)
{
    // 64 random bits written as 16 zero-padded hex digits; e.g. appId foo and a random 255 give
    // app-foo-00000000000000ff.scope.
    const quint64 random = QRandomGenerator::system()->generate64();
    return QStringLiteral("app-") + appId + u'-' + QStringLiteral("%1").arg(random, 16, 16, QChar(u'0'))
           + QStringLiteral(".scope");
}

bool isInUnitOf(const QByteArray &cgroup, const QString &appId)
{
    const QByteArray id = appId.toUtf8();
    for (const QByteArray &line : cgroup.split('\n')) {
        // The unified hierarchy's line, or systemd's own in a mixed one.
        if (!line.startsWith("0::") && !line.contains(":name=systemd:"))
            continue;
        // Only the last path element is the unit: "0::/user.slice/app.slice/app-foo-1a2b.scope"
        // gives app-foo-1a2b.scope, which matches appId foo through "-foo-".
        const QByteArray unit = line.mid(line.lastIndexOf('/') + 1);
        if (!unit.startsWith("app-") || !(unit.endsWith(".scope") || unit.endsWith(".service")))
            continue;
        // The id must be bounded on both sides, so appId foo does not match app-foobar-1a2b.scope.
        if (unit.contains("-" + id + "-") || unit.contains("-" + id + "@") || unit.contains("-" + id + ".service"))
            return true;
    }
    return false;
}

Command command(const QString &appId, const QString &program, const QStringList &arguments,
                const QProcessEnvironment &environment)
{
    const QString systemdRun = findSystemdRun(environment);
    if (systemdRun.isEmpty())
        return {{}, QStringLiteral("systemd-run is not installed")};
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty())
        return {{}, QStringLiteral("XDG_RUNTIME_DIR is not set")};
    if (!managerListens(runtime + QStringLiteral("/systemd/private")))
        return {{}, QStringLiteral("no systemd user instance runs")};
    QStringList argv{systemdRun, QStringLiteral("--user"), QStringLiteral("--scope"), QStringLiteral("--quiet"),
                     QStringLiteral("--unit=") + unitName(appId), QStringLiteral("--"), program};
    argv += arguments;
    return {argv, {}};
}

QString enter(const QString &appId, const QStringList &arguments)
{
    QFile cgroup(QStringLiteral("/proc/self/cgroup"));
    // An unreadable cgroup file counts as not being in a unit, and the start goes on.
    if (cgroup.open(QIODevice::ReadOnly) && isInUnitOf(cgroup.readAll(), appId))
        return QStringLiteral("it runs in a unit of ") + appId + QStringLiteral(" already");
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return QStringLiteral("the program's own file cannot be found");
    const Command scoped = command(appId, program, arguments, QProcessEnvironment::systemEnvironment());
    if (scoped.argv.isEmpty())
        return scoped.whyNot;
    // The encoded byte arrays must outlive the execv call, since argv points into their data.
    std::vector<QByteArray> encoded;
    for (const QString &argument : scoped.argv)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    // execv returns only on failure, with errno set.
    return QStringLiteral("systemd-run could not be run: ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace glimra::AppScope
