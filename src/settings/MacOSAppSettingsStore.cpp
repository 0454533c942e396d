/*
 * Keeps launch at login as one autostart desktop entry file. Enabling writes the whole entry from
 * desktopEntry(), disabling deletes the file, and the state is read back from whether the file
 * exists and from its Hidden key. The Exec line quotes the program path by the desktop entry
 * rules.
 */
#include "settings/MacOSAppSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/Logging.h"
#include "platform/DefaultsStore.h"

namespace glimra {

namespace {

// Quoting of an Exec argument by the desktop entry rules.
QString quotedExecArgument(const QString &argument)
{
    // Quote, backtick, dollar and backslash get a backslash, while spaces and shell-reserved
    // characters only force quotes; percent signs are doubled whether quoted or not. Traced: a$b
    // becomes a\$b, then its backslash is doubled inside quotes, giving "a\\$b". The path 50%
    // gives 50%% unquoted, and an empty path gives a bare pair of quotes.
    QString escaped;
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            escaped += u'\\';
            needsQuotes = true;
        } else if (c.isSpace() || QStringLiteral("'><~|&;*?#()").contains(c)) {
            needsQuotes = true;
        }
        escaped += c;
    }
    escaped.replace(QLatin1String("%"), QLatin1String("%%"));
    if (!needsQuotes)
        return escaped;
    // Inside the key's string value a backslash is itself escaped.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return u'"' + escaped + u'"';
}

QString describeFailure(const QString &what, const QString &path, const QString &reason)
{
    return what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason;
}

} // namespace

QString MacOSAppSettingsStore::defaultEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/com.glimra.app.desktop");
}

MacOSAppSettingsStore::MacOSAppSettingsStore(DefaultsStore &defaults, QString programPath, QString entryPath)
    : m_defaults(defaults), m_programPath(std::move(programPath)), m_entryPath(std::move(entryPath))
{
}

QByteArray MacOSAppSettingsStore::desktopEntry(const QString &programPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Glimra\n"
           "Comment=Screenshots to a link in one key press\n"
           "Exec="
           + quotedExecArgument(programPath).toUtf8()
           // At login the program starts out of sight, with its hot keys, in a scope the desktop
           // portal knows it by. Entries of older versions without --app-scope still start it.
           + " --app-scope --background\n"
             "Terminal=false\n"
             "Categories=Utility;\n"
             "X-GNOME-Autostart-enabled=true\n";
}

QCoro::Task<bool> MacOSAppSettingsStore::isLaunchAtLoginEnabled()
{
    QFile entry(m_entryPath);
    if (!entry.open(QIODevice::ReadOnly))
        co_return false;
    while (!entry.atEnd()) {
        const QByteArray line = entry.readLine().trimmed();
        // Any line whose key is exactly Hidden, with optional spaces around the equals sign, and
        // whose value is exactly true turns the entry off; Hiddenx=true or Hidden=True does not. A
        // missing or unreadable file also reads as off.
        if (line.startsWith("Hidden") && line.mid(6).trimmed().startsWith('=')
            && line.mid(line.indexOf('=') + 1).trimmed() == "true")
            co_return false;
    }
    co_return true;
}

QCoro::Task<> MacOSAppSettingsStore::setLaunchAtLogin(bool enabled)
{
    m_defaults.setBool(launchAtLoginKey, enabled);
    if (enabled) {
        // The autostart folder may not exist yet. QSaveFile writes to a temporary file and
        // replaces the entry only on commit, so a failed write leaves any earlier entry as it was.
        QDir().mkpath(QFileInfo(m_entryPath).absolutePath());
        QSaveFile entry(m_entryPath);
        const QByteArray text = desktopEntry(m_programPath);
        if (entry.open(QIODevice::WriteOnly) && entry.write(text) == text.size() && entry.commit()) {
            qCInfo(lcSettingsStore, "Registered launch at login");
        } else {
            qCCritical(lcSettingsStore, "Launch at login %s failed: %s", "register",
                       qUtf8Printable(describeFailure(QStringLiteral("Cannot write"), m_entryPath, entry.errorString())));
        }
        co_return;
    }
    QFile entry(m_entryPath);
    // Disabling when there is no entry is logged as a failure, even though the wanted state
    // already holds.
    if (!entry.exists()) {
        qCCritical(lcSettingsStore, "Launch at login %s failed: %s", "unregister",
                   qUtf8Printable(QStringLiteral("No autostart entry at ") + m_entryPath));
    } else if (entry.remove()) {
        qCInfo(lcSettingsStore, "Unregistered launch at login");
    } else {
        qCCritical(lcSettingsStore, "Launch at login %s failed: %s", "unregister",
                   qUtf8Printable(describeFailure(QStringLiteral("Cannot remove"), m_entryPath, entry.errorString())));
    }
    co_return;
}

} // namespace glimra
