#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>

#include "core/Async.h"
#include "core/SFTPTargetConfiguration.h"

namespace glimra {

// Delivers a saved capture to the user's server over SFTP, one connection per call.
// Each connection's blocking SSH work runs on a thread of its own, never on the shared pool.
class SFTPUploader
{
public:
    // $XDG_DATA_HOME/Glimra/known_hosts
    static QString defaultKnownHostsPath();

    // stallTimeout: how long a connection may go without moving a byte before it is given up
    // (networkFailed).
    explicit SFTPUploader(QString knownHostsPath = defaultKnownHostsPath(),
                          std::chrono::seconds stallTimeout = std::chrono::seconds(30));

    // The location "sftp://host:port/remote/file.png". Throws invalidConfiguration,
    // uploadFailed (a status reply of the server) or networkFailed; CancellationError once the
    // token is cancelled, which also stops the transfer.
    QCoro::Task<QString> uploadFile(QUrl fileURL, SFTPTargetConfiguration target, QString password,
                                    CancellationToken token = {});
    // Removes an uploaded file at its remote path. True when removed, false when the server had
    // no such file. Throws like uploadFile.
    QCoro::Task<bool> removeFile(QString remotePath, SFTPTargetConfiguration target, QString password,
                                 CancellationToken token = {});
    // Connects and resolves the remote folder; creates and writes nothing.
    QCoro::Task<> testConnection(SFTPTargetConfiguration target, QString password, CancellationToken token = {});

    static QString normalizeRemoteDirectory(const QString &path);
    static QString remoteFilePath(const QString &remoteDir, const QString &fileName);
    static QString fallbackPath(const QString &remoteDir, const QString &fileName);
    static QString statusName(int code);

private:
    QString m_knownHostsPath;
    std::chrono::seconds m_stallTimeout;
};

} // namespace glimra
