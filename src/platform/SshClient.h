#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace glimra {

namespace sftp {
struct Reply;
}

// A status reply of the SFTP server.
class SftpStatusError : public std::exception
{
public:
    SftpStatusError(int code, QString message, QString language);
    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QString &language() const { return m_language; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    int m_code;
    QString m_message;
    QString m_language;
    std::string m_what;
};

// Any other failure of the SSH library or the connection.
class SshError : public std::exception
{
public:
    explicit SshError(QString description);
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

struct SshConnectOptions
{
    QString host;
    int port = 22;
    QString username;
    QString password;
    // Host keys seen before; an unknown host is recorded here, a changed key is refused.
    QString knownHostsPath;
    // For the TCP connection, the handshake and each awaited reply.
    long timeoutSeconds = 30;
};

// Stops a connection's blocking work from another thread, and tells when it last moved bytes.
// Interrupting shuts the socket down, so whatever waits on it returns at once with an error.
class SshInterrupter
{
public:
    SshInterrupter();
    void interrupt();
    bool isInterrupted() const { return m_interrupted.load(); }
    std::chrono::steady_clock::time_point lastProgress() const;

private:
    friend class SshClient;
    void progressed();
    void attach(int socket);
    // Closes the attached socket.
    void detach();

    std::atomic_bool m_interrupted{false};
    std::atomic<std::chrono::steady_clock::rep> m_lastProgress;
    std::mutex m_mutex;
    int m_socket = -1;
};

// One blocking SSH connection with an SFTP session (protocol version 3) on it. Use it from one
// thread at a time; the destructor closes whatever is still open.
class SshClient
{
public:
    explicit SshClient(std::shared_ptr<SshInterrupter> interrupter = std::make_shared<SshInterrupter>());
    ~SshClient();
    SshClient(const SshClient &) = delete;
    SshClient &operator=(const SshClient &) = delete;

    // Connects, checks the host key against the known hosts and authenticates with the password.
    // Throws SshError.
    void connect(const SshConnectOptions &options);
    // Throws SshError.
    void openSftp();
    // Asks for the folder without waiting: its answer, whatever it is, is passed over when the
    // next reply is read.
    void requestDirectory(const QString &path);
    // Opens with READ|WRITE|CREAT|TRUNC and no attributes, writes from offset 0 with many writes in
    // flight, and closes the handle also when a write fails. Throws SftpStatusError or SshError.
    void writeFile(const QString &path, const QByteArray &bytes);
    // Throws SftpStatusError or SshError.
    QString resolvePath(const QString &path);
    // The file's permission bits (with its type), where the server tells them. Throws
    // SftpStatusError (a missing file: SSH_FX_NO_SUCH_FILE) or SshError.
    std::optional<quint32> permissions(const QString &path);
    // Throws SftpStatusError (SSH_FX_NO_SUCH_FILE for a file that is not there) or SshError.
    void removeFile(const QString &path);

    void closeSftp();
    void disconnect();

private:
    struct Handles;
    [[noreturn]] void throwLastError(const char *operation);
    int connectSocket(const SshConnectOptions &options);
    void checkHostKey(const SshConnectOptions &options);
    void send(const QByteArray &packet);
    QByteArray readPacket();
    sftp::Reply nextReply();
    quint32 nextId();

    std::shared_ptr<SshInterrupter> m_interrupter;
    std::unique_ptr<Handles> m;
};

} // namespace glimra
