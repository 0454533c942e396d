/*
 * Finds this process's TCP sockets by listing the numbered entries of /proc/self/fd. It keeps the
 * stream sockets whose peer's port matches and turns on TCP_NODELAY on each one. The sockets are
 * only inspected and changed in place; none is opened or closed.
 */
#include "platform/TcpLowDelay.h"

#include <QDir>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace glimra {

namespace {

bool isTcpTo(int descriptor, quint16 port)
{
    int type = 0;
    socklen_t length = sizeof type;
    // The type check leaves out datagram sockets and every descriptor that is not a socket at all,
    // since getsockopt fails on those.
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer{};
    length = sizeof peer;
    // getpeername fails on unconnected and listening sockets, so those drop out here.
    if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return false;
    // Unix domain stream sockets pass the type check but have neither family, so they end up false
    // below.
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port) == port;
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port) == port;
    return false;
}

} // namespace

QList<int> tcpConnectionsTo(quint16 port)
{
    QList<int> found;
    const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : names) {
        bool number = false;
        const int descriptor = name.toInt(&number);
        // Entries whose names are not numbers are skipped.
        if (number && isTcpTo(descriptor, port))
            found.append(descriptor);
    }
    return found;
}

int sendWithoutDelayTo(quint16 port)
{
    int changed = 0;
    for (const int descriptor : tcpConnectionsTo(port)) {
        const int on = 1;
        // A descriptor closed and reused since it was listed is no TCP socket, or another
        // connection of ours: either way no harm.
        if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
            ++changed;
    }
    // Counts only the descriptors whose setsockopt succeeded.
    return changed;
}

} // namespace glimra
