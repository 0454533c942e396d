#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "core/CaptureHistory.h"

// How a row of the history reads: the texts of the history window and the tray's Recent menu.
namespace glimra::history {

// What a row's state is, for its colour and its actions.
enum class RowState { saved, uploading, uploaded, expired, failed, local };

RowState rowState(const HistoryRecord &record, const QDateTime &now);
QString stateText(RowState state);
// "App Cloud", "SFTP", "S3", "Local"; empty when unknown.
QString destinationName(std::optional<UploadProviderType> provider);

// What Copy Link puts on the clipboard: the share link, or an SFTP upload's remote path, as the
// capture's own clipboard text was; none without a remote upload.
std::optional<QString> linkOf(const HistoryRecord &record);
// The link, the upload's location or the local path: what the row shows under its title.
QString locationText(const HistoryRecord &record);
QString fileName(const HistoryRecord &record);
// "Today 10:42", "Yesterday 18:03", else the date and time in the user's short format.
QString timeText(const QDateTime &time, const QDateTime &now);
// One line for the tray: "10:42 · App Cloud · Upload failed".
QString menuTitle(const HistoryRecord &record, const QDateTime &now);

} // namespace glimra::history
