#pragma once

#include <QString>
#include <QUrl>

#include "core/CaptureHistory.h"

// Copying a past capture again. Main thread.
namespace glimra::history {

// Exactly the text, as plain text: a paste gives the link and nothing else.
void copyText(const QString &text);
// The capture's bytes as a PNG. Throws AppError::clipboardFailed when the file cannot be read.
void copyImage(const QUrl &captureFile);
// The tray's choice: the link where there is one (and it still works), else the image. Throws
// like copyImage.
void copyLinkOrImage(const HistoryRecord &record);

} // namespace glimra::history
