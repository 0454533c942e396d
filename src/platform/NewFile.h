#pragma once

#include <QByteArray>
#include <QString>

namespace glimra {

// Whether anything, a dangling symbolic link included, has that name.
bool pathIsTaken(const QString &path);

// Writes a file that did not exist: the bytes go to a hidden file beside it first, which then
// takes the name without following a link there and without replacing anything. A reader never
// sees a partial file; a failure leaves nothing behind. Returns the system's description of a
// failure, or an empty text.
QString writeNewFile(const QString &path, const QByteArray &bytes);

} // namespace glimra
