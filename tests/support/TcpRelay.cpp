#include "support/TcpRelay.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QQueue>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace glimra::test {

namespace {

// One direction: chunks wait for their time, then go out in the order they came.
class DelayedPipe : public QObject
{
public:
    DelayedPipe(QTcpSocket *from, QTcpSocket *to, std::chrono::milliseconds delay, QObject *parent)
        : QObject(parent), m_from(from), m_to(to), m_delay(delay)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &DelayedPipe::flush);
    }

    // Bytes taken from the sending side so far.
    qint64 taken() const { return m_taken; }
    void stall() { m_stalled = true; }
    bool stalled() const { return m_stalled; }

    void take()
    {
        if (m_to->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray bytes = m_from->readAll();
        // A dead link swallows what it is given.
        if (bytes.isEmpty() || m_stalled)
            return;
        m_taken += bytes.size();
        m_queue.enqueue({QDeadlineTimer(m_delay, Qt::PreciseTimer), bytes});
        flush();
    }

private:
    void flush()
    {
        while (!m_stalled && !m_queue.isEmpty() && m_queue.head().due.hasExpired())
            m_to->write(m_queue.dequeue().bytes);
        if (!m_queue.isEmpty())
            m_timer.start(std::max<qint64>(0, m_queue.head().due.remainingTime()));
    }

    struct Chunk
    {
        QDeadlineTimer due;
        QByteArray bytes;
    };
    QTcpSocket *m_from;
    QTcpSocket *m_to;
    std::chrono::milliseconds m_delay;
    QQueue<Chunk> m_queue;
    QTimer m_timer;
    qint64 m_taken = 0;
    bool m_stalled = false;
};

} // namespace

TcpRelay::TcpRelay(quint16 upstreamPort, QObject *parent) : QObject(parent), m_upstreamPort(upstreamPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection())
            relay(client);
    });
}

bool TcpRelay::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

void TcpRelay::relay(QTcpSocket *client)
{
    ++m_connections;
    ++m_open;
    auto *upstream = new QTcpSocket(client);
    // A link passes each chunk on as it comes; the kernel must not hold one back for the ACK of
    // the one before (Nagle), which no router does.
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(upstream, &QTcpSocket::connected, upstream,
            [upstream] { upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    auto *up = new DelayedPipe(client, upstream, m_delay, client);
    auto *down = new DelayedPipe(upstream, client, m_delay, client);
    const qint64 stallAfter = m_stallAfter;
    connect(client, &QTcpSocket::readyRead, up, [this, up, down, stallAfter] {
        up->take();
        if (stallAfter >= 0 && up->taken() >= stallAfter && !up->stalled()) {
            up->stall();
            down->stall();
            ++m_stalled;
        }
    });
    connect(upstream, &QTcpSocket::readyRead, down, &DelayedPipe::take);
    // Either side closing closes the other once what is under way has been passed on.
    connect(upstream, &QTcpSocket::disconnected, client, [client, this] {
        QTimer::singleShot(m_delay, client, [client] { client->disconnectFromHost(); });
    });
    connect(client, &QTcpSocket::disconnected, this, [this, client] {
        --m_open;
        client->deleteLater();
    });
    // Reading from the client starts with the upstream connection; the kernel holds what comes first.
    connect(upstream, &QTcpSocket::connected, up, &DelayedPipe::take);
    const quint16 port = m_upstreamPort;
    // The connection itself costs a round trip: the server hears of it after one delay and its
    // first bytes take another.
    QTimer::singleShot(m_delay, upstream, [upstream, port] { upstream->connectToHost(QHostAddress::LocalHost, port); });
}

} // namespace glimra::test
