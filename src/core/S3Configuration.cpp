/*
 * Turns an S3 bucket configuration into compact JSON and back, and checks it for the settings
 * form. Enumerations are saved under the names that addressingName and linksName give, and
 * fromJson compares against the same functions, so a renamed value changes both sides. fromJson
 * refuses the whole object on any missing or mistyped member. problem() then judges the values and
 * returns the message of the first rule that fails.
 */
#include "core/S3Configuration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

QString addressingName(S3Configuration::Addressing addressing)
{
    return addressing == S3Configuration::Addressing::path ? QStringLiteral("path") : QStringLiteral("virtualHosted");
}

QString linksName(S3Configuration::Links links)
{
    return links == S3Configuration::Links::presigned ? QStringLiteral("presigned") : QStringLiteral("publicBaseURL");
}

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty()
           && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

} // namespace

QByteArray S3Configuration::toJson() const
{
    // The lifetime goes in as a double, JSON's only number type; whole values up to 2^53 survive
    // the round trip exactly.
    const QJsonObject object{
        {QStringLiteral("endpoint"), endpoint},
        {QStringLiteral("region"), region},
        {QStringLiteral("bucket"), bucket},
        {QStringLiteral("addressing"), addressingName(addressing)},
        {QStringLiteral("accessKeyId"), accessKeyId},
        {QStringLiteral("keyPrefix"), keyPrefix},
        {QStringLiteral("links"), linksName(links)},
        {QStringLiteral("publicBaseURL"), publicBaseURL},
        {QStringLiteral("linkLifetimeSeconds"), double(linkLifetimeSeconds)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<S3Configuration> S3Configuration::fromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    S3Configuration configuration;
    // Pointers to members let the six string fields share one check. A missing member reads as
    // undefined and fails the check just as a wrong type does.
    for (auto [name, field] : {std::pair{"endpoint", &S3Configuration::endpoint},
                               std::pair{"region", &S3Configuration::region},
                               std::pair{"bucket", &S3Configuration::bucket},
                               std::pair{"accessKeyId", &S3Configuration::accessKeyId},
                               std::pair{"keyPrefix", &S3Configuration::keyPrefix},
                               std::pair{"publicBaseURL", &S3Configuration::publicBaseURL}}) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (!value.isString())
            return std::nullopt;
        configuration.*field = value.toString();
    }
    // A missing or non-string value reads as an empty string, which matches neither name.
    const QString addressing = object.value(QLatin1String("addressing")).toString();
    if (addressing == addressingName(Addressing::path))
        configuration.addressing = Addressing::path;
    else if (addressing == addressingName(Addressing::virtualHosted))
        configuration.addressing = Addressing::virtualHosted;
    else
        return std::nullopt;
    const QString links = object.value(QLatin1String("links")).toString();
    if (links == linksName(Links::presigned))
        configuration.links = Links::presigned;
    else if (links == linksName(Links::publicBaseURL))
        configuration.links = Links::publicBaseURL;
    else
        return std::nullopt;
    const QJsonValue lifetime = object.value(QLatin1String("linkLifetimeSeconds"));
    const double seconds = lifetime.toDouble(std::nan(""));
    // The value must be whole, finite and at most 1e15 in size, so the cast to qint64 is defined:
    // 86400 passes and 86400.5 is refused. The 1 hour to 7 day range is left to problem().
    if (!lifetime.isDouble() || !std::isfinite(seconds) || std::trunc(seconds) != seconds || std::abs(seconds) > 1e15)
        return std::nullopt;
    configuration.linkLifetimeSeconds = qint64(seconds);
    return configuration;
}

std::optional<QString> S3Configuration::problem() const
{
    const QUrl address(endpoint.trimmed(), QUrl::StrictMode);
    if (!isWebAddress(address) || (address.path() != QString() && address.path() != u"/"))
        return QStringLiteral("The endpoint must be an http or https address with nothing after the host, such as https://s3.example.com.");
    if (region.trimmed().isEmpty())
        return QStringLiteral("The region is required.");
    // The store's own rules are looser for old buckets; these are what every store accepts.
    const QString name = bucket.trimmed();
    static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789.-");
    // The trimmed name is checked: "my-bucket" passes, while "My_Bucket", "-abc" and the too-short
    // "ab" fail.
    if (name.size() < 3 || name.size() > 63 || !std::all_of(name.begin(), name.end(), [](QChar c) { return allowed.contains(c); })
        || name.startsWith(u'.') || name.startsWith(u'-') || name.endsWith(u'.') || name.endsWith(u'-'))
        return QStringLiteral("The bucket name must be 3 to 63 lower-case letters, digits, dots or hyphens.");
    if (accessKeyId.trimmed().isEmpty())
        return QStringLiteral("The access key ID is required.");
    // Checked only when links are public, and unlike the endpoint this address may carry a path.
    if (links == Links::publicBaseURL && !isWebAddress(QUrl(publicBaseURL.trimmed(), QUrl::StrictMode)))
        return QStringLiteral("The public base URL must be an http or https address.");
    // Bounds are inclusive, 3600 to 604800 seconds: 1800 fails and 86400 passes. A configuration
    // with public links keeps any lifetime.
    if (links == Links::presigned
        && (linkLifetimeSeconds < DestinationDefaults::s3MinLinkLifetimeSeconds
            || linkLifetimeSeconds > DestinationDefaults::s3MaxLinkLifetimeSeconds))
        return QStringLiteral("Pre-signed links last from 1 hour to 7 days.");
    return std::nullopt;
}

} // namespace glimra
