/*
 * Opens one SSH connection over a TCP socket it dials itself, checks the server's host key against
 * a known hosts file, authenticates with a password, then runs SFTP version 3 requests on one
 * channel. connect must come before openSftp, and openSftp before any file request. SshInterrupter
 * shares the socket with another thread, which can shut it down to end any blocking step and can
 * read when bytes last moved. Each request gets the next id, and nextReply passes over answers to
 * requests recorded as unawaited. writeFile keeps several writes in flight, sized from the round
 * trip of its open request.
 */
#include "platform/SshClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QtEndian>


#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/KnownHosts.h"
#include "platform/LibSsh.h"
#include "platform/SftpPackets.h"

namespace glimra {

namespace {

// Pieces stay well below the 256 KiB some servers drop a connection over.
constexpr qsizetype kWritePiece = 64 * 1024;
// Writes in flight: about what a 64 MiB/s link carries in one round trip (measured on the open
// request), from 256 KiB to the 2 MiB window OpenSSH's server grants a channel. Where answers come
// back at once a deep queue gains nothing and slows the server down (measured on loopback).
qsizetype writesInFlight(std::chrono::steady_clock::duration roundTrip)
{
    // Worked example: a 10 ms open gives 0.01 × 67108864 ≈ 671089 bytes, which is 10 pieces of 64
    // KiB. A 0.1 ms loopback answer gives 0 and is raised to 4. A 100 ms link gives 102 and is
    // capped at 32.
    constexpr double kAssumedBytesPerSecond = 64.0 * 1024 * 1024;
    const double bytes = std::chrono::duration<double>(roundTrip).count() * kAssumedBytesPerSecond;
    return std::clamp(qsizetype(bytes / kWritePiece), qsizetype(4), qsizetype(32));
}

// Turns an errno value into the C library's text for it, decoded from the local 8-bit encoding.
QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// libssh refuses these too, but says only that the argument is invalid.
std::optional<QString> hostNameProblem(const QString &host)
{
    if (host.isEmpty())
        return QStringLiteral("Hostname required");
    if (std::any_of(host.begin(), host.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("The host name \"%1\" contains a line break or another control character").arg(host);
    // Safe to call front and back here, because the empty host was refused above. " host" and
    // "host " are both refused.
    if (host.front().isSpace() || host.back().isSpace())
        return QStringLiteral("The host name \"%1\" begins or ends with a blank").arg(host);
    return std::nullopt;
}

} // namespace

SftpStatusError::SftpStatusError(int code, QString message, QString language)
    : m_code(code), m_message(std::move(message)), m_language(std::move(language))
{
    // The UTF-8 copy is kept in a member so that what() can hand out a pointer that stays valid as
    // long as the exception lives.
    m_what = m_message.toStdString();
}

SshError::SshError(QString description) : m_description(std::move(description))
{
    m_what = m_description.toStdString();
}

// The time is kept as a raw tick count in an atomic, so another thread can read lastProgress
// without taking the mutex.
SshInterrupter::SshInterrupter() : m_lastProgress(std::chrono::steady_clock::now().time_since_epoch().count()) {}

void SshInterrupter::interrupt()
{
    // The flag is set under the same mutex as attach. An interrupt either finds the socket and
    // shuts it down, or attach sees the flag later and does it then.
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

std::chrono::steady_clock::time_point SshInterrupter::lastProgress() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastProgress.load()));
}

void SshInterrupter::progressed()
{
    m_lastProgress = std::chrono::steady_clock::now().time_since_epoch().count();
}

// An interrupt that came before any socket existed still takes effect on the first socket
// attached.
void SshInterrupter::attach(int socket)
{
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    if (m_interrupted)
        ::shutdown(m_socket, SHUT_RDWR);
}

void SshInterrupter::detach()
{
    std::lock_guard lock(m_mutex);
    // The interrupter owns the descriptor once it is attached, so the socket is closed here and
    // nowhere else.
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

struct SshClient::Handles
{
    const LibSsh *ssh = nullptr;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    bool connected = false;
    int timeoutMs = 30000;
    // Request ids start from here, so the first id sent is 1.
    quint32 lastId = 0;
    // Requests whose answers nobody waits for.
    QList<quint32> unawaited;
};

// A socket of our own, so that an interrupt can shut it down at any step. libssh uses it without
// taking it over: it is closed once the session is freed.
int SshClient::connectSocket(const SshConnectOptions &options)
{
    SshInterrupter &interrupter = *m_interrupter;
    addrinfo hints{};
    // AF_UNSPEC yields both IPv4 and IPv6 addresses. AI_ADDRCONFIG leaves out families this
    // machine has no address for.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *addresses = nullptr;
    const QByteArray host = options.host.toUtf8();
    const QByteArray port = QByteArray::number(options.port);
    if (const int rc = getaddrinfo(host.constData(), port.constData(), &hints, &addresses); rc != 0)
        throw SshError(QStringLiteral("Failed to resolve hostname %1 (%2)").arg(options.host, QString::fromLocal8Bit(gai_strerror(rc))));
    // Frees the address list on every exit, including the throws below.
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> owned(addresses, freeaddrinfo);

    int lastError = 0;
    // Addresses are tried in the resolver's order, and the first one that connects wins.
    for (addrinfo *address = addresses; address; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // Closes the previous address's failed socket before the new one is attached, so at most
        // one candidate stays open.
        interrupter.detach();
        interrupter.attach(fd);
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            // A non-blocking connect reports EINPROGRESS. Completion is awaited by polling for
            // writability, up to the connect timeout.
            if (error == EINPROGRESS) {
                pollfd waiting{fd, POLLOUT, 0};
                int rc;
                do {
                    rc = ::poll(&waiting, 1, int(options.timeoutSeconds * 1000));
                } while (rc < 0 && errno == EINTR);
                // After the poll, SO_ERROR holds the outcome of the connect, and 0 means it
                // succeeded.
                socklen_t length = sizeof error;
                if (rc == 0)
                    error = ETIMEDOUT;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
        // An interrupt shuts the socket down, which ends the poll with an error. Without this
        // check, that error would be reported as a connection failure and the next address tried.
        if (interrupter.isInterrupted())
            throw SshError(QStringLiteral("Interrupted while connecting"));
        if (error == 0) {
            const int yes = 1;
            // Without it every small write waits for a delayed acknowledgement.
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            return fd;
        }
        lastError = error;
    }
    // Reports the error of the last address tried.
    throw SshError(QStringLiteral("Failed to connect to %1 port %2: %3").arg(options.host).arg(options.port).arg(systemError(lastError)));
}

SshClient::SshClient(std::shared_ptr<SshInterrupter> interrupter)
    : m_interrupter(std::move(interrupter)), m(std::make_unique<Handles>())
{
}

SshClient::~SshClient()
{
    disconnect();
}

// Uses libssh's message for the session. With no session or an empty message it falls back to the
// operation's name: "connect" gives "connect failed".
void SshClient::throwLastError(const char *operation)
{
    const QString text = m->session ? QString::fromUtf8(m->ssh->ssh_get_error(m->session)) : QString();
    throw SshError(text.isEmpty() ? QStringLiteral("%1 failed").arg(QLatin1String(operation)) : text);
}

void SshClient::connect(const SshConnectOptions &options)
{
    // Checked before any session exists, so the user gets a precise reason.
    if (const auto problem = hostNameProblem(options.host))
        throw SshError(*problem);
    m->ssh = &LibSsh::get();
    m->session = m->ssh->ssh_new();
    if (!m->session)
        throw SshError(QStringLiteral("Unable to create an SSH session"));
    // Kept for readPacket, where it bounds the wait for each reply.
    m->timeoutMs = int(options.timeoutSeconds * 1000);

    const QByteArray host = options.host.toUtf8();
    const QByteArray user = options.username.toUtf8();
    const QByteArray knownHosts = QDir::toNativeSeparators(options.knownHostsPath).toUtf8();
    // libssh reads these options through pointers, as unsigned int for the port and long for the
    // timeout, so local variables of exactly those types are needed.
    const unsigned int port = static_cast<unsigned int>(options.port);
    const long timeout = options.timeoutSeconds;
    const int no = 0;
    if (m->ssh->ssh_options_set(m->session, SSH_OPTIONS_HOST, host.constData()) < 0)
        throw SshError(QStringLiteral("\"%1\" is not a valid host name or address").arg(options.host));
    if (m->ssh->ssh_options_set(m->session, SSH_OPTIONS_USER, user.constData()) < 0)
        throw SshError(QStringLiteral("\"%1\" is not a valid user name").arg(options.username));
    // Failures of these settings are not checked; the session keeps its defaults then.
    m->ssh->ssh_options_set(m->session, SSH_OPTIONS_PORT, &port);
    m->ssh->ssh_options_set(m->session, SSH_OPTIONS_TIMEOUT, &timeout);
    // The user's ~/.ssh/config must not redirect the host the settings name.
    m->ssh->ssh_options_set(m->session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // Only to prefer the key types already recorded; the check itself is ours.
    m->ssh->ssh_options_set(m->session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    // The library's own list, with the AES-GCM ciphers first: processors accelerate them.
    const char *ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                          "aes256-ctr,aes192-ctr,aes128-ctr";
    m->ssh->ssh_options_set(m->session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    m->ssh->ssh_options_set(m->session, SSH_OPTIONS_CIPHERS_S_C, ciphers);

    // The socket comes from connectSocket so that an interrupt can reach it. It is handed to
    // libssh before ssh_connect.
    socket_t fd = connectSocket(options);
    m_interrupter->progressed();
    m->ssh->ssh_options_set(m->session, SSH_OPTIONS_FD, &fd);
    // Set before ssh_connect so that disconnect also ends a session whose handshake fails partway.
    m->connected = true;
    if (m->ssh->ssh_connect(m->session) != SSH_OK)
        throwLastError("connect");
    m_interrupter->progressed();

    // The host key is verified before the password is sent, so the password never goes to an
    // unverified server.
    checkHostKey(options);

    const QByteArray password = options.password.toUtf8();
    // A null user name makes libssh use the user set in the session options above.
    if (m->ssh->ssh_userauth_password(m->session, nullptr, password.constData()) != SSH_AUTH_SUCCESS) {
        const QString text = QString::fromUtf8(m->ssh->ssh_get_error(m->session));
        throw SshError(text.isEmpty() ? QStringLiteral("Authentication failed for %1@%2:%3").arg(options.username, options.host).arg(options.port)
                                      : text);
    }
    m_interrupter->progressed();
}

void SshClient::checkHostKey(const SshConnectOptions &options)
{
    ssh_key key = nullptr;
    if (m->ssh->ssh_get_server_publickey(m->session, &key) != SSH_OK)
        throwLastError("read the host key");
    char *base64 = nullptr;
    // The key is exported as base64 and decoded to raw bytes for comparison. Both libssh objects
    // are freed before the failure check, so nothing leaks when it throws.
    const int exported = m->ssh->ssh_pki_export_pubkey_base64(key, &base64);
    const knownhosts::HostKey serverKey{m->ssh->ssh_key_type_to_char(m->ssh->ssh_key_type(key)),
                                        exported == SSH_OK ? QByteArray::fromBase64(base64) : QByteArray()};
    m->ssh->ssh_string_free_char(base64);
    m->ssh->ssh_key_free(key);
    if (exported != SSH_OK)
        throwLastError("read the host key");

    // The name shown in messages: "host" on port 22, "host:2222" on any other port.
    const QString where = options.port == 22 ? options.host : QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    const QString &path = options.knownHostsPath;
    QFile file(path);
    QByteArray recorded;
    // Only a file that is not there is empty; one that cannot be read may hold the host's key.
    if (file.exists() || QFileInfo(path).isSymLink()) {
        if (!file.open(QIODevice::ReadOnly))
            throw SshError(QStringLiteral("The known hosts file %1 cannot be read (%2); refusing to connect to %3.")
                               .arg(path, file.errorString(), where));
        recorded = file.readAll();
        file.close();
    }

    // The host's name in the form the known hosts file stores it, which depends on the port.
    const QByteArray name = knownhosts::hostName(options.host, options.port);
    const knownhosts::Check check = knownhosts::check(recorded, name, serverKey);
    switch (check.verdict) {
    case knownhosts::Verdict::trusted:
        return;
    case knownhosts::Verdict::unknown: {
        // First contact: trust and remember the key, as ssh does with accept-new.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QByteArray line = knownhosts::entryLine(name, serverKey);
        // When the file does not end in a newline, one is added so that the new entry starts its
        // own line.
        if (!recorded.isEmpty() && !recorded.endsWith('\n'))
            line.prepend('\n');
        // Append mode leaves existing entries untouched. A short write or a failed flush refuses
        // the connection.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() || !file.flush())
            throw SshError(QStringLiteral("Unable to record the host key of %1 in %2: %3").arg(where, path, file.errorString()));
        return;
    }
    case knownhosts::Verdict::changed:
        throw SshError(QStringLiteral("The host key of %1 has changed since the last connection; refusing to "
                                      "connect. If the server was reinstalled, remove its line from %2.")
                           .arg(where, path));
    case knownhosts::Verdict::damaged:
        throw SshError(QStringLiteral("Line %1 of the known hosts file %2 is meant for %3 but cannot be read; refusing "
                                      "to connect. Mend or remove that line.")
                           .arg(check.line)
                           .arg(path, where));
    case knownhosts::Verdict::revoked:
        throw SshError(QStringLiteral("The host key of %1 is marked as revoked on line %2 of %3; refusing to connect.")
                           .arg(where)
                           .arg(check.line)
                           .arg(path));
    }
}

// Ids increase by one for each request over the client's lifetime. closeSftp does not reset them.
quint32 SshClient::nextId()
{
    return ++m->lastId;
}

void SshClient::send(const QByteArray &packet)
{
    // A short write counts as a failure just like a negative result: the packet must go out whole.
    if (m->ssh->ssh_channel_write(m->channel, packet.constData(), quint32(packet.size())) != packet.size())
        throwLastError("send an SFTP request");
    m_interrupter->progressed();
}

QByteArray SshClient::readPacket()
{
    // A channel read may return fewer bytes than asked for, so this loops until the count is
    // reached. The progress time is updated after each piece.
    const auto readExactly = [this](char *into, quint32 count) {
        quint32 got = 0;
        while (got < count) {
            const int rc = m->ssh->ssh_channel_read_timeout(m->channel, into + got, count - got, 0, m->timeoutMs);
            if (rc < 0)
                throwLastError("read an SFTP reply");
            // A read of zero bytes after the timeout means either end of file or silence. The
            // channel's EOF flag tells the two apart.
            if (rc == 0) {
                if (m->ssh->ssh_channel_is_eof(m->channel))
                    throw SshError(QStringLiteral("The server closed the SFTP session"));
                throw SshError(QStringLiteral("The server did not answer within %1 seconds").arg(m->timeoutMs / 1000));
            }
            got += quint32(rc);
            m_interrupter->progressed();
        }
    };
    char prefix[4];
    readExactly(prefix, 4);
    // SFTP lengths are big-endian and do not count the four length bytes themselves.
    const quint32 length = qFromBigEndian<quint32>(prefix);
    // The limit is checked before allocating, so a bogus length cannot reserve a huge buffer. For
    // example, 300000 is over 262144 and is refused.
    if (length > sftp::kMaxReplyLength)
        throw SshError(QStringLiteral("The SFTP server sent a reply of %1 bytes, more than the %2 accepted")
                           .arg(length)
                           .arg(sftp::kMaxReplyLength));
    // Left uninitialised because readExactly fills every byte or throws.
    QByteArray packet(length, Qt::Uninitialized);
    readExactly(packet.data(), length);
    return packet;
}

sftp::Reply SshClient::nextReply()
{
    for (;;) {
        QString error;
        const auto reply = sftp::decodeReply(readPacket(), &error);
        if (!reply)
            throw SshError(error);
        // A version reply's id field carries the server's version, so it is never matched against
        // unawaited ids. removeOne skips each unawaited answer only once.
        if (reply->type != sftp::version && m->unawaited.removeOne(reply->id))
            continue;
        return *reply;
    }
}

namespace {

[[noreturn]] void throwStatus(const sftp::Reply &reply)
{
    throw SftpStatusError(int(reply.code), reply.message, reply.language);
}

[[noreturn]] void throwUnexpected(const sftp::Reply &reply, const char *request)
{
    throw SshError(QStringLiteral("The SFTP server answered %1 with a reply of type %2 for request %3")
                       .arg(QLatin1String(request))
                       .arg(int(reply.type))
                       .arg(reply.id));
}

} // namespace

// Steps run in order: channel, session, sftp subsystem, then init with version 3. Only the reply's
// type is checked, not the version the server names.
void SshClient::openSftp()
{
    m->channel = m->ssh->ssh_channel_new(m->session);
    if (!m->channel)
        throwLastError("open SFTP session");
    if (m->ssh->ssh_channel_open_session(m->channel) != SSH_OK || m->ssh->ssh_channel_request_subsystem(m->channel, "sftp") != SSH_OK) {
        const QString text = QString::fromUtf8(m->ssh->ssh_get_error(m->session));
        throw SshError(text.isEmpty() ? QStringLiteral("Unable to start the SFTP subsystem") : text);
    }
    m_interrupter->progressed();
    send(sftp::Request(sftp::init).u32(3).finish());
    const sftp::Reply reply = nextReply();
    if (reply.type != sftp::version)
        throwUnexpected(reply, "the start of the session");
}

void SshClient::requestDirectory(const QString &path)
{
    const quint32 id = nextId();
    send(sftp::Request(sftp::mkdir).u32(id).string(path.toUtf8()).noAttributes().finish());
    // Recorded so nextReply discards the answer. A refused folder therefore shows up only as a
    // failure of a later request in it.
    m->unawaited.append(id);
}

void SshClient::writeFile(const QString &path, const QByteArray &bytes)
{
    const quint32 openId = nextId();
    // The open's round trip is timed to size the write window.
    const auto opening = std::chrono::steady_clock::now();
    send(sftp::Request(sftp::open)
             .u32(openId)
             .string(path.toUtf8())
             .u32(sftp::openRead | sftp::openWrite | sftp::openCreate | sftp::openTruncate)
             .noAttributes()
             .finish());
    const sftp::Reply opened = nextReply();
    // A status answering this open means it was refused, and its code is thrown as
    // SftpStatusError.
    if (opened.id == openId && opened.type == sftp::status)
        throwStatus(opened);
    if (opened.id != openId || opened.type != sftp::handle)
        throwUnexpected(opened, "an open");
    const qsizetype maxInFlight = writesInFlight(std::chrono::steady_clock::now() - opening);

    // Writes go out ahead of their answers; the first refusal stops further writes.
    QList<quint32> inFlight;
    std::optional<sftp::Reply> refused;
    // Reads one reply, which must be a status for a write still in flight. The first non-zero code
    // is kept, and that ends the sending loop.
    const auto collect = [&] {
        const sftp::Reply reply = nextReply();
        if (!inFlight.removeOne(reply.id) || reply.type != sftp::status)
            throwUnexpected(reply, "a write");
        if (reply.code != 0 && !refused)
            refused = reply;
    };
    for (qsizetype offset = 0; offset < bytes.size() && !refused;) {
        // With the window full, one answer is collected before the next piece goes out.
        if (inFlight.size() >= maxInFlight) {
            collect();
            continue;
        }
        // The last piece is shorter. For example, 150000 bytes go as 65536, 65536 and 18928. Empty
        // data sends no write, so the file is only truncated.
        const qsizetype length = std::min(kWritePiece, bytes.size() - offset);
        const quint32 id = nextId();
        // Reserves room for the data plus the id, handle and offset fields.
        send(sftp::Request(sftp::write, length + 64)
                 .u32(id)
                 .string(opened.handle)
                 .u64(quint64(offset))
                 .string(QByteArrayView(bytes).sliced(offset, length))
                 .finish());
        inFlight.append(id);
        offset += length;
    }
    // The close is sent even after a refusal, so the handle is released. It is sent ahead of
    // collecting the remaining answers, so it does not wait for them.
    const quint32 closeId = nextId();
    send(sftp::Request(sftp::close).u32(closeId).string(opened.handle).finish());
    while (!inFlight.isEmpty())
        collect();
    // With every write answered, the next reply must be the close's status.
    const sftp::Reply closed = nextReply();
    if (closed.id != closeId || closed.type != sftp::status)
        throwUnexpected(closed, "a close");
    // A refused write takes precedence over the close's own status.
    if (refused)
        throwStatus(*refused);
    if (closed.code != 0)
        throwStatus(closed);
}

QString SshClient::resolvePath(const QString &path)
{
    const quint32 id = nextId();
    send(sftp::Request(sftp::realpath).u32(id).string(path.toUtf8()).finish());
    const sftp::Reply reply = nextReply();
    if (reply.id == id && reply.type == sftp::status)
        throwStatus(reply);
    if (reply.id != id || reply.type != sftp::name)
        throwUnexpected(reply, "a path");
    // The name reply carries a list; only its first name is returned.
    return reply.name;
}

std::optional<quint32> SshClient::permissions(const QString &path)
{
    const quint32 id = nextId();
    send(sftp::Request(sftp::stat).u32(id).string(path.toUtf8()).finish());
    const sftp::Reply reply = nextReply();
    if (reply.id == id && reply.type == sftp::status)
        throwStatus(reply);
    if (reply.id != id || reply.type != sftp::attrs)
        throwUnexpected(reply, "attributes");
    // Empty when the server left the permissions out of its attributes.
    return reply.permissions;
}

void SshClient::removeFile(const QString &path)
{
    const quint32 id = nextId();
    send(sftp::Request(sftp::remove).u32(id).string(path.toUtf8()).finish());
    const sftp::Reply reply = nextReply();
    if (reply.id != id || reply.type != sftp::status)
        throwUnexpected(reply, "a removal");
    // Status code 0 means success; any other code is thrown.
    if (reply.code != 0)
        throwStatus(reply);
}

void SshClient::closeSftp()
{
    if (m->channel) {
        m->ssh->ssh_channel_close(m->channel);
        m->ssh->ssh_channel_free(m->channel);
        m->channel = nullptr;
    }
    // Answers to unawaited requests will not arrive on a new channel, so their ids are dropped.
    m->unawaited.clear();
}

void SshClient::disconnect()
{
    // The SFTP session lives on the connection's channel and must go first.
    closeSftp();
    if (m->session) {
        // ssh_disconnect is only called for a session that reached its socket. The session is
        // freed either way.
        if (m->connected)
            m->ssh->ssh_disconnect(m->session);
        m->ssh->ssh_free(m->session);
        m->session = nullptr;
        m->connected = false;
    }
    // Closes the socket that the interrupter holds.
    m_interrupter->detach();
}

} // namespace glimra
