/*
 * Turns the endpoint's reply body into a DecodedUploadResponse. A body that is not JSON, is not an
 * object, or has no string "url" yields only an error text. The deletion link and the expiry are
 * kept only when well formed, and are otherwise dropped without failing the decode.
 */
#include "upload/UploadResponse.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace glimra {

DecodedUploadResponse notAnUploadResponse(const QString &reason)
{
    DecodedUploadResponse decoded;
    decoded.error = reason;
    return decoded;
}

DecodedUploadResponse decodeUploadResponse(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // The checks run from coarse to fine, and the first to fail gives the reason; {"url": 3}
    // passes the JSON and object checks and stops at the string check.
    if (parseError.error != QJsonParseError::NoError)
        return notAnUploadResponse(QStringLiteral("The response is not valid JSON: ") + parseError.errorString());
    if (!document.isObject())
        return notAnUploadResponse(QStringLiteral("The response is not a JSON object"));
    const QJsonValue url = document.object().value(QLatin1String("url"));
    if (url.isUndefined())
        return notAnUploadResponse(QStringLiteral("The response has no \"url\" member"));
    if (!url.isString())
        return notAnUploadResponse(QStringLiteral("The response's \"url\" member is not a string"));
    DecodedUploadResponse decoded;
    decoded.url = url.toString();
    const QJsonValue deletion = document.object().value(QLatin1String("deleteUrl"));
    if (deletion.isString()) {
        const QUrl link(deletion.toString(), QUrl::StrictMode);
        if (link.isValid() && !link.isRelative())
            decoded.deletionLink = link;
    }
    const QJsonValue expires = document.object().value(QLatin1String("expires"));
    if (expires.isString()) {
        const QDateTime time = QDateTime::fromString(expires.toString(), Qt::ISODate);
        if (time.isValid())
            decoded.expiresAt = time;
    }
    return decoded;
}

} // namespace glimra
