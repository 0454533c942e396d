#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include "app/SFTPTargetConfiguration.h"

namespace glimra {

// Delivers a saved capture to the user's server over SFTP, one connection per call.
// The blocking SSH work runs on the worker pool.
class SFTPUploader
{
public:
    // $XDG_DATA_HOME/Glimra/known_hosts
    static QString defaultKnownHostsPath();

    explicit SFTPUploader(QString knownHostsPath = defaultKnownHostsPath());

    // The location "sftp://host:port/remote/file.png". Throws invalidConfiguration,
    // uploadFailed (a status reply of the server) or networkFailed.
    QCoro::Task<QString> uploadFile(QUrl fileURL, SFTPTargetConfiguration target, QString password);
    // Connects and resolves the remote folder; creates and writes nothing.
    QCoro::Task<> testConnection(SFTPTargetConfiguration target, QString password);

    static QString normalizeRemoteDirectory(const QString &path);
    static QString remoteFilePath(const QString &remoteDir, const QString &fileName);
    static QString fallbackPath(const QString &remoteDir, const QString &fileName);
    static QString statusName(int code);

private:
    QString m_knownHostsPath;
};

} // namespace glimra
