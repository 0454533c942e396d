#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace glimra {

// The hosted endpoint's answer: a JSON object whose string member "url" is the share link.
struct DecodedUploadResponse
{
    std::optional<QString> url;
    // Why the body is not an upload response; empty when url is set.
    QString error;
};

DecodedUploadResponse decodeUploadResponse(const QByteArray &body);

} // namespace glimra
