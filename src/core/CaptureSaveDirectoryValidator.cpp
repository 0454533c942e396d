/*
 * Turns folder text typed in the forms, or a folder picked in a dialog, into a checked local
 * folder URL. Typed text is trimmed, must start with ~ or /, and has its tilde expanded from the
 * home folder or the password database. checkTypedPath only reports, while validateTypedPath may
 * create the folder and throws ValidationFailure. Writability is proven by opening a temporary
 * file inside the folder, and displayPath maps a result back for showing.
 */
#include "core/CaptureSaveDirectoryValidator.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <pwd.h>

namespace glimra::CaptureSaveDirectoryValidator {

namespace {

QString expandTilde(const QString &path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~bob/pics" the slash is at 4, so user is "bob" and rest is "/pics"; without a slash the
    // whole tail is the user and rest is empty.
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
    // The XXXXXX becomes a unique suffix, and QTemporaryFile removes the probe file when it goes
    // out of scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".glimra-write-test-XXXXXX")));
    return probe.open();
}

const QString kNeedsPrefix = QStringLiteral("Enter a path starting with ~ or /.");
const QString kNotAFolder = QStringLiteral("Path must be a folder.");
const QString kNotWritable = QStringLiteral("Folder is not writable.");

} // namespace

bool hasFolderPrefix(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.startsWith(u'~') || trimmed.startsWith(u'/');
}

std::optional<QUrl> resolveFolderURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(expandTilde(trimmed));
}

std::optional<QString> checkTypedPath(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (!hasFolderPrefix(trimmed))
        return kNeedsPrefix;
    const QString path = resolveFolderURL(trimmed)->toLocalFile();
    const QFileInfo info(path);
    // A relative result (an unknown ~user) or a missing path is not reported here;
    // validateTypedPath rejects the first and creates the second.
    if (QDir::isRelativePath(path) || !info.exists())
        return std::nullopt;
    if (!info.isDir())
        return kNotAFolder;
    if (!canWriteInto(path))
        return kNotWritable;
    return std::nullopt;
}

QUrl validateTypedPath(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!hasFolderPrefix(trimmed))
        throw ValidationFailure(kNeedsPrefix);
    // The prefix check has already ruled out blank text, so resolveFolderURL returns a value here.
    const QUrl url = *resolveFolderURL(trimmed);
    const QString path = url.toLocalFile();
    // An unknown "~user" stays relative: never create it below the working folder.
    if (QDir::isRelativePath(path))
        throw ValidationFailure(QStringLiteral("Could not create folder at this path."));
    const QFileInfo info(path);
    if (info.exists()) {
        if (!info.isDir())
            throw ValidationFailure(kNotAFolder);
    } else if (!QDir().mkpath(path)) {
        throw ValidationFailure(QStringLiteral("Could not create folder at this path."));
    }
    if (!canWriteInto(path))
        throw ValidationFailure(kNotWritable);
    return url;
}

QUrl validateChosenFolder(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    if (!info.exists() || !info.isDir())
        throw ValidationFailure(QStringLiteral("Selected path is not a folder."));
    if (!canWriteInto(info.filePath()))
        throw ValidationFailure(kNotWritable);
    return url;
}

QString displayPath(const QUrl &url)
{
    const QString path = url.toLocalFile();
    const QString home = QDir::homePath();
    // Whole components only: /home/alice2 is not inside /home/alice.
    const QString homeFolder = home.endsWith(u'/') ? home : home + u'/';
    // With home /home/me, /home/me/pics shows as ~/pics, while /home/mebob is left as it is.
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(homeFolder))
        return QStringLiteral("~/") + path.mid(homeFolder.size());
    return path;
}

} // namespace glimra::CaptureSaveDirectoryValidator
