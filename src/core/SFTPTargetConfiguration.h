#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "core/DestinationDefaults.h"

namespace glimra {

struct SFTPTargetConfiguration
{
    QString host;
    qint64 port = DestinationDefaults::sftpPort;
    QString username;
    QString remotePath;

    // Compact JSON with members host, port, username, remotePath in that order; "/" written as "\/".
    QByteArray toJson() const;
    // Any member order, unknown members ignored; none when a member is missing, has the wrong
    // JSON type, or the port is not an integer.
    static std::optional<SFTPTargetConfiguration> fromJson(const QByteArray &json);

    friend bool operator==(const SFTPTargetConfiguration &, const SFTPTargetConfiguration &) = default;
};

} // namespace glimra
