#pragma once

#include <QString>
#include <QtGlobal>

// What a destination's form shows until the user types something else, and where captures go
// while no folder is saved: defined here and nowhere else.
namespace glimra::DestinationDefaults {

inline constexpr qint64 sftpPort = 22;
inline const QString sftpPortText = QStringLiteral("22");
inline const QString sftpRemotePath = QStringLiteral("/uploads");
inline const QString s3Region = QStringLiteral("us-east-1");
inline const QString s3KeyPrefix = QStringLiteral("glimra/");
// Pre-signed links: a day unless the user chooses otherwise, between an hour and the seven days
// that SigV4 allows.
inline constexpr qint64 s3LinkLifetimeSeconds = 24 * 60 * 60;
inline constexpr qint64 s3MinLinkLifetimeSeconds = 60 * 60;
inline constexpr qint64 s3MaxLinkLifetimeSeconds = 7 * 24 * 60 * 60;
// The local form's folder, in the form it is shown.
inline const QString localFolderText = QStringLiteral("~/Pictures/Glimra");
// The captures folder while none is saved: the Pictures folder plus "Glimra".
QString capturesFolder();

} // namespace glimra::DestinationDefaults
