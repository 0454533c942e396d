#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "core/S3Configuration.h"

namespace glimra::test {

// The S3 store of the test command (tests/support/start-swift.sh): Swift's S3 layer on
// 127.0.0.1, with Swift's own API (tempauth) at the same address to make buckets.
struct S3TestStore
{
    QString endpoint;
    QString region;
    QString accessKey;
    QString secretKey;
    QByteArray token;
    QByteArray storageUrl;

    // None when the test command started no store.
    static std::optional<S3TestStore> open();
    // A new bucket, readable by anyone when asked (Swift's public read ACL); its name, empty when
    // the store refused.
    QString makeBucket(bool publicRead) const;
    // The bucket through the S3 layer, pre-signed links, path-style.
    S3Configuration bucket(const QString &name) const;
    // Swift keeps the parts of a bucket's multipart uploads in a container of their own: that
    // container limited to `bytes`. False when the store refused.
    bool limitParts(const QString &name, qint64 bytes) const;
    // Multipart uploads begun in the bucket and neither completed nor aborted, as S3's
    // ListMultipartUploads tells them; -1 when the store did not list them.
    int unfinishedUploads(const QString &name) const;
    // Where anyone reads a public bucket's objects.
    QString publicBase(const QString &name) const;
};

inline const char *const kNoS3Store = "No S3 store: Swift with its S3 layer is not installed (scripts/packages-s3-tests.txt)";

} // namespace glimra::test
