/*
 * Turns a typed or chosen folder into a local file URL for saving captures, and throws
 * ValidationFailure with a message for the user when the folder can't be used. A typed path must
 * start with ~ or /, has a leading ~ expanded, is created if missing and must prove writable. A
 * chosen folder must already exist. displayPath turns the home folder back into ~ for showing.
 */
#include "capture/CaptureSaveDirectoryValidator.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <pwd.h>

namespace glimra::CaptureSaveDirectoryValidator {

namespace {

// "~" and "~/x" use the home folder; "~name/x" uses that account's home from the password database
// and keeps "/x".
QString expandTilde(const QString &path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    const QByteArray name = user.toLocal8Bit();
    if (const passwd *entry = getpwnam(name.constData()))
        return QString::fromLocal8Bit(entry->pw_dir) + rest;
    // No such user: left as typed, as shells do.
    return path;
}

// Tried for real: permission bits say nothing for root, ACLs or read-only mounts.
bool canWriteInto(const QString &folder)
{
    // The probe file is removed again when the QTemporaryFile goes out of scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".glimra-write-test-XXXXXX")));
    return probe.open();
}

} // namespace

std::optional<QUrl> resolveFolderURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(expandTilde(trimmed));
}

QUrl validateTypedPath(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u'~') && !trimmed.startsWith(u'/'))
        throw ValidationFailure(QStringLiteral("Enter a path starting with ~ or /."));
    // The optional always holds a value here: the trimmed text starts with ~ or /, so it is not
    // empty.
    const QUrl url = *resolveFolderURL(trimmed);
    const QString path = url.toLocalFile();
    // An unknown "~user" stays relative: never create it below the working folder.
    if (QDir::isRelativePath(path))
        throw ValidationFailure(QStringLiteral("Could not create folder at this path."));
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isDir())
            throw ValidationFailure(QStringLiteral("Path must be a folder."));
    } else if (!QDir().mkpath(path)) {
        throw ValidationFailure(QStringLiteral("Could not create folder at this path."));
    }
    if (!canWriteInto(path))
        throw ValidationFailure(QStringLiteral("Folder is not writable."));
    return url;
}

QUrl validateChosenFolder(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    if (!info.exists() || !info.isDir())
        throw ValidationFailure(QStringLiteral("Selected path is not a folder."));
    if (!canWriteInto(info.filePath()))
        throw ValidationFailure(QStringLiteral("Folder is not writable."));
    return url;
}

QString displayPath(const QUrl &url)
{
    const QString path = url.toLocalFile();
    const QString home = QDir::homePath();
    // Whole components only: /home/alice2 is not inside /home/alice.
    const QString homeFolder = home.endsWith(u'/') ? home : home + u'/';
    // With a home of /home/u, /home/u gives "~" and /home/u/Pictures gives "~/Pictures".
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(homeFolder))
        return QStringLiteral("~/") + path.mid(homeFolder.size());
    return path;
}

} // namespace glimra::CaptureSaveDirectoryValidator
