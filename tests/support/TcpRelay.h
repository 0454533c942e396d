#pragma once

#include <QObject>
#include <QTcpServer>

#include <chrono>

namespace glimra::test {

// A TCP relay on 127.0.0.1 in front of a server on 127.0.0.1: stands in for a long link (every
// chunk is passed on after a fixed delay, in order, and a connection costs one round trip) or for
// a link that stops carrying anything after a number of bytes from the client.
class TcpRelay : public QObject
{
    Q_OBJECT

public:
    explicit TcpRelay(quint16 upstreamPort, QObject *parent = nullptr);

    bool listen(quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }

    void setOneWayDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // Nothing gets through either way once the client has sent this many bytes; the connection
    // stays open and what is sent into it is lost.
    void stallAfter(qint64 clientBytes) { m_stallAfter = clientBytes; }

    int connections() const { return m_connections; }
    int openConnections() const { return m_open; }
    int stalledConnections() const { return m_stalled; }

private:
    void relay(QTcpSocket *client);

    QTcpServer m_server;
    quint16 m_upstreamPort;
    std::chrono::milliseconds m_delay{0};
    qint64 m_stallAfter = -1;
    int m_connections = 0;
    int m_open = 0;
    int m_stalled = 0;
};

} // namespace glimra::test
