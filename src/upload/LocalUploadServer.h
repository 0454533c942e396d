#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QProcess;

namespace glimra {

// glimra-upload-server for this computer alone, for a build that names no upload endpoint of its
// own: listening on 127.0.0.1 at a port that stays the same (GLIMRA_LOCAL_SERVER_PORT, else 48080),
// with a key made for this computer on first use ($XDG_CONFIG_HOME/glimra-upload-server/keys, mode
// 0600), its captures and the log of its last run in $XDG_DATA_HOME/glimra-upload-server/. Another
// session's server that takes the same key is shared; anything else on the port moves ours to the
// next free one. What this starts is a child of the program and stops with it. Main thread.
class LocalUploadServer
{
public:
    struct Endpoint
    {
        QUrl url;
        QString key;
    };

    // Beside the program, in ../libexec/glimra, in the build tree's tools folder, else on PATH;
    // empty when there is none.
    static QString findProgram();

    explicit LocalUploadServer(QString program = findProgram());
    ~LocalUploadServer();
    LocalUploadServer(const LocalUploadServer &) = delete;
    LocalUploadServer &operator=(const LocalUploadServer &) = delete;

    // The server's address and key, starting it first when none answers. Throws
    // AppError::invalidConfiguration with the reason when it cannot be started.
    QCoro::Task<Endpoint> ensureRunning();
    // The address and key found or started last, without asking whether it still answers.
    std::optional<Endpoint> knownEndpoint() const { return m_endpoint; }
    // Ends what this started (SIGTERM, then at most a few seconds); a shared server is left alone.
    void stop();

    // Whether a server this started is running.
    bool ownsRunningServer() const;
    QString logFile() const;

private:
    QCoro::Task<Endpoint> start();

    QString m_program;
    std::unique_ptr<QProcess> m_child;
    bool m_starting = false;
    std::optional<Endpoint> m_endpoint;
};

} // namespace glimra
