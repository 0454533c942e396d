#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <string>

namespace glimra {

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
    long timeoutSeconds = 30;
};

// One blocking SSH connection with an SFTP session. Use it from one thread at a time;
// the destructor closes whatever is still open.
class SshClient
{
public:
    SshClient();
    ~SshClient();
    SshClient(const SshClient &) = delete;
    SshClient &operator=(const SshClient &) = delete;

    // Connects, checks the host key and authenticates with the password. Throws SshError.
    void connect(const SshConnectOptions &options);
    // Throws SshError.
    void openSftp();
    // Throw SftpStatusError or SshError.
    void makeDirectory(const QString &path);
    // Opens with READ|WRITE|CREAT|TRUNC, writes from offset 0, and closes the handle also when
    // the write fails.
    void writeFile(const QString &path, const QByteArray &bytes);
    QString resolvePath(const QString &path);

    void closeSftp();
    void disconnect();

private:
    struct Handles;
    [[noreturn]] void throwLastError(const char *operation);
    std::unique_ptr<Handles> m;
};

} // namespace glimra
