#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "core/DestinationDefaults.h"

namespace glimra {

// An S3-compatible bucket as saved; its secret key is kept apart, in the keyring only.
struct S3Configuration
{
    // Path-style: scheme://host/bucket/key; virtual-hosted: scheme://bucket.host/key.
    enum class Addressing { path, virtualHosted };
    // A public base URL (the bucket or a CDN serves objects to anyone), or pre-signed GET links.
    enum class Links { publicBaseURL, presigned };

    // scheme://host[:port], nothing after it.
    QString endpoint;
    QString region = DestinationDefaults::s3Region;
    QString bucket;
    Addressing addressing = Addressing::path;
    QString accessKeyId;
    QString keyPrefix = DestinationDefaults::s3KeyPrefix;
    Links links = Links::presigned;
    QString publicBaseURL;
    qint64 linkLifetimeSeconds = DestinationDefaults::s3LinkLifetimeSeconds;

    // Compact JSON; the secret key is never part of it.
    QByteArray toJson() const;
    // Any member order, unknown members ignored; none when a member is missing or has the wrong
    // type, or an enumeration's value is unknown.
    static std::optional<S3Configuration> fromJson(const QByteArray &json);

    // Why the configuration cannot be used as it is (in words for the form), or none.
    std::optional<QString> problem() const;

    friend bool operator==(const S3Configuration &, const S3Configuration &) = default;
};

} // namespace glimra
