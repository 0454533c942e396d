#include "platform/SshClient.h"

#include <QDir>
#include <QFileInfo>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

namespace glimra {

namespace {

// Larger single writes make some servers drop the connection.
constexpr qsizetype kWriteChunk = 64 * 1024;
const char kStatusPrefix[] = "SFTP server: ";

} // namespace

SftpStatusError::SftpStatusError(int code, QString message, QString language)
    : m_code(code), m_message(std::move(message)), m_language(std::move(language))
{
    m_what = m_message.toStdString();
}

SshError::SshError(QString description) : m_description(std::move(description))
{
    m_what = m_description.toStdString();
}

struct SshClient::Handles
{
    ssh_session session = nullptr;
    sftp_session sftp = nullptr;
    bool connected = false;
};

SshClient::SshClient() : m(std::make_unique<Handles>()) {}

SshClient::~SshClient()
{
    closeSftp();
    disconnect();
}

void SshClient::throwLastError(const char *operation)
{
    const QString text = QString::fromUtf8(ssh_get_error(m->session));
    if (m->sftp && text.startsWith(QLatin1String(kStatusPrefix))) {
        // libssh keeps neither the language tag nor a separate message for status replies.
        throw SftpStatusError(sftp_get_error(m->sftp), text.mid(int(sizeof kStatusPrefix) - 1), QString());
    }
    throw SshError(text.isEmpty() ? QStringLiteral("%1 failed").arg(QLatin1String(operation)) : text);
}

void SshClient::connect(const SshConnectOptions &options)
{
    m->session = ssh_new();
    if (!m->session)
        throw SshError(QStringLiteral("Unable to create an SSH session"));

    const QByteArray host = options.host.toUtf8();
    const QByteArray user = options.username.toUtf8();
    const QByteArray knownHosts = QDir::toNativeSeparators(options.knownHostsPath).toUtf8();
    const unsigned int port = static_cast<unsigned int>(options.port);
    const long timeout = options.timeoutSeconds;
    const int yes = 1;
    const int no = 0;
    ssh_options_set(m->session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m->session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m->session, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(m->session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Without it every small write waits for a delayed acknowledgement.
    ssh_options_set(m->session, SSH_OPTIONS_NODELAY, &yes);
    // The user's ~/.ssh/config must not redirect the host the settings name.
    ssh_options_set(m->session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(m->session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    // The library's own list, with the AES-GCM ciphers first: processors accelerate them.
    const char *ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                          "aes256-ctr,aes192-ctr,aes128-ctr";
    ssh_options_set(m->session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(m->session, SSH_OPTIONS_CIPHERS_S_C, ciphers);

    if (ssh_connect(m->session) != SSH_OK)
        throwLastError("connect");
    m->connected = true;

    const QString where = options.port == 22 ? options.host
                                             : QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    switch (ssh_session_is_known_server(m->session)) {
    case SSH_KNOWN_HOSTS_OK:
        break;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        // First contact: trust and remember the key, as ssh does with accept-new.
        QDir().mkpath(QFileInfo(options.knownHostsPath).absolutePath());
        if (ssh_session_update_known_hosts(m->session) != SSH_OK)
            throwLastError("record host key");
        break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        throw SshError(QStringLiteral("The host key of %1 has changed since the last connection; refusing to "
                                      "connect. If the server was reinstalled, remove its line from %2.")
                           .arg(where, options.knownHostsPath));
    case SSH_KNOWN_HOSTS_ERROR:
        throwLastError("host key check");
    }

    const QByteArray password = options.password.toUtf8();
    if (ssh_userauth_password(m->session, nullptr, password.constData()) != SSH_AUTH_SUCCESS) {
        const QString text = QString::fromUtf8(ssh_get_error(m->session));
        throw SshError(text.isEmpty() ? QStringLiteral("Authentication failed for %1@%2").arg(options.username, where)
                                      : text);
    }
}

void SshClient::openSftp()
{
    m->sftp = sftp_new(m->session);
    if (!m->sftp)
        throwLastError("open SFTP session");
    if (sftp_init(m->sftp) != SSH_OK) {
        const QString text = QString::fromUtf8(ssh_get_error(m->session));
        sftp_free(m->sftp);
        m->sftp = nullptr;
        throw SshError(text.isEmpty() ? QStringLiteral("Unable to start the SFTP subsystem") : text);
    }
}

void SshClient::makeDirectory(const QString &path)
{
    const QByteArray p = path.toUtf8();
    if (sftp_mkdir(m->sftp, p.constData(), 0755) != SSH_OK)
        throwLastError("make directory");
}

void SshClient::writeFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray p = path.toUtf8();
    sftp_file file = sftp_open(m->sftp, p.constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (!file)
        throwLastError("open remote file");
    for (qsizetype offset = 0; offset < bytes.size(); offset += kWriteChunk) {
        const qsizetype length = std::min(kWriteChunk, bytes.size() - offset);
        if (sftp_write(file, bytes.constData() + offset, static_cast<size_t>(length)) != length) {
            try {
                throwLastError("write");
            } catch (...) {
                sftp_close(file);
                throw;
            }
        }
    }
    if (sftp_close(file) != SSH_OK)
        throwLastError("close remote file");
}

QString SshClient::resolvePath(const QString &path)
{
    const QByteArray p = path.toUtf8();
    char *resolved = sftp_canonicalize_path(m->sftp, p.constData());
    if (!resolved)
        throwLastError("resolve path");
    const QString result = QString::fromUtf8(resolved);
    ssh_string_free_char(resolved);
    return result;
}

void SshClient::closeSftp()
{
    if (m->sftp) {
        sftp_free(m->sftp);
        m->sftp = nullptr;
    }
}

void SshClient::disconnect()
{
    // The SFTP session lives on the connection's channel and must go first.
    closeSftp();
    if (m->session) {
        if (m->connected)
            ssh_disconnect(m->session);
        ssh_free(m->session);
        m->session = nullptr;
        m->connected = false;
    }
}

} // namespace glimra
