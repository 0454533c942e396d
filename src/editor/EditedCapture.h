#pragma once

#include <QImage>
#include <QString>

namespace glimra {

// "NAME (edited).png" beside the original, then "NAME (edited 2).png" and so on.
QString editedCopyPath(const QString &originalPath, int attempt = 1);

// The picture as a PNG in the next free edited name beside the original, which is never replaced:
// written whole under a hidden name first, then given its name. The path written. Throws
// AppError::saveFailed with the reason; nothing is left behind then.
QString writeEditedCopy(const QImage &picture, const QString &originalPath);

// The picture as a PNG written over the original: whole in a temporary file in the same folder
// first, which then takes the original's name in one step, so a reader sees the old picture or
// the new one and never a part; an original removed meanwhile is written again. Throws
// AppError::saveFailed with the reason; the original is untouched then.
void writeOverOriginal(const QImage &picture, const QString &originalPath);

// A saved capture to edit. Throws AppError::saveFailed naming the file when it is missing or holds
// no picture.
QImage loadCaptureForEditing(const QString &path);

} // namespace glimra
