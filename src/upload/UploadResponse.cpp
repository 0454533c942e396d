#include "upload/UploadResponse.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace glimra {

DecodedUploadResponse decodeUploadResponse(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("The response is not valid JSON: ") + parseError.errorString()};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("The response is not a JSON object")};
    const QJsonValue url = document.object().value(QLatin1String("url"));
    if (url.isUndefined())
        return {std::nullopt, QStringLiteral("The response has no \"url\" member")};
    if (!url.isString())
        return {std::nullopt, QStringLiteral("The response's \"url\" member is not a string")};
    return {url.toString(), {}};
}

} // namespace glimra
