#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace glimra {

// A start inside a systemd user scope named for the app ID, app-<id>-<random>.scope: how desktop
// portals before their Registry (1.19.4) tell which program calls them. Where there is no
// systemd user instance or no systemd-run, the program simply starts as it is.
namespace AppScope {

// A unit name for a new scope of the app: app-<id>-<16 hex digits>.scope.
QString unitName(const QString &appId);

// Whether a /proc/<pid>/cgroup text places the process in a unit of this app already (a scope of
// ours or of a launcher, "app-[<launcher>-]<id>-<random>.scope", or a bus service of the app).
bool isInUnitOf(const QByteArray &cgroup, const QString &appId);

// The systemd-run command that starts program with its arguments in a new scope of the app, or
// the reason there is none here.
struct Command
{
    QStringList argv;
    QString whyNot;
};
Command command(const QString &appId, const QString &program, const QStringList &arguments,
                const QProcessEnvironment &environment);

// Replaces this process with the same program and arguments in a scope of the app. Returns, with
// the reason, only when that cannot be done: the caller then starts as it is.
QString enter(const QString &appId, const QStringList &arguments);

} // namespace AppScope

} // namespace glimra
