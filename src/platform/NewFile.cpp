/*
 * Writes files that must not replace anything already there, and tests whether a name is taken.
 * writeNewFile creates a randomly named hidden file in the target's directory with O_EXCL, writes
 * it and syncs it. moveToFreeName then moves it onto the final name and refuses a name that
 * exists. On any failure the hidden file is removed.
 */
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

// Loops because write may take fewer bytes than asked. EINTR retries, and a zero or negative count
// stops with failure.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Moves the file to a name that must still be free.
bool moveToFreeName(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL means the file system does not know RENAME_NOREPLACE; any other error is final.
    if (errno != EINVAL)
        return false;
    // A file system without the flag: check, then move (rename replaces a link, never follows it).
    struct stat info;
    if (::lstat(to.constData(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace

bool pathIsTaken(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString writeNewFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    const QByteArray finalName = QFile::encodeName(path);
    QByteArray temporaryName;
    int fd = -1;
    // Makes up to 16 random names, such as .shot.png.k3x9a beside shot.png. Only EEXIST tries
    // another name, and 16 collisions return the EEXIST description. The same directory keeps the
    // rename on one file system.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        const QString hidden = u'.' + target.fileName() + u'.' + QString::number(QRandomGenerator::global()->generate(), 36);
        temporaryName = QFile::encodeName(target.dir().filePath(hidden));
        // O_EXCL: never opens through a link someone put at this name either.
        fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return qt_error_string(errno);
    }
    if (fd < 0)
        return qt_error_string(errno);

    QString error;
    // fsync comes before the rename, so the name never points at bytes not yet on disk. Of several
    // errors, the first is the one reported.
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = qt_error_string(errno);
    if (::close(fd) != 0 && error.isEmpty())
        error = qt_error_string(errno);
    if (error.isEmpty() && !moveToFreeName(temporaryName, finalName))
        error = qt_error_string(errno);
    if (!error.isEmpty())
        ::unlink(temporaryName.constData());
    return error;
}

} // namespace glimra
