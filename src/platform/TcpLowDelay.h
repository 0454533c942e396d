#pragma once

#include <QList>

namespace glimra {

// This process's TCP connections (their descriptors) whose far end listens on the port.
QList<int> tcpConnectionsTo(quint16 port);

// Qt's HTTP connections keep Nagle's algorithm on. On a connection opened ahead of its request,
// or kept alive for the next one, a request's body then waits behind its head until the server
// acknowledges the head, which a server does only after its delayed-ACK time (40 ms on Linux).
// Turns the algorithm off on this process's TCP connections to the port; how many it changed.
// Safe from any thread: the connections stay their owners'.
int sendWithoutDelayTo(quint16 port);

} // namespace glimra
