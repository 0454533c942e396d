#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace glimra {

// The hosted endpoint's answer: a JSON object whose string member "url" is the share link.
// Where the endpoint gives them, "deleteUrl" removes the upload and "expires" (an ISO 8601 time)
// ends the link; members of any other form are left out, never an error.
struct DecodedUploadResponse
{
    std::optional<QString> url;
    // Why the body is not an upload response; empty when url is set.
    QString error;
    std::optional<QUrl> deletionLink;
    std::optional<QDateTime> expiresAt;
};

DecodedUploadResponse decodeUploadResponse(const QByteArray &body);
// No upload response, for this reason.
DecodedUploadResponse notAnUploadResponse(const QString &reason);

} // namespace glimra
