#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/TcpLowDelay.h"

using namespace glimra;

namespace {

int noDelay(const QTcpSocket &socket)
{
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
}

} // namespace

class TcpLowDelayTest : public QObject
{
    Q_OBJECT

private slots:
    void onlyConnectionsToThePort();
};

// Two servers, a connection to each: only the one to the port given changes, and the server's
// own end of it (whose far end is the client's port) is left as it is.
void TcpLowDelayTest::onlyConnectionsToThePort()
{
    QTcpServer wanted, other;
    QVERIFY(wanted.listen(QHostAddress::LocalHost));
    QVERIFY(other.listen(QHostAddress::LocalHost));
    QTcpSocket toWanted, toOther;
    toWanted.connectToHost(QHostAddress::LocalHost, wanted.serverPort());
    toOther.connectToHost(QHostAddress::LocalHost, other.serverPort());
    QVERIFY(toWanted.waitForConnected(5000));
    QVERIFY(toOther.waitForConnected(5000));
    QVERIFY(wanted.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> accepted(wanted.nextPendingConnection());
    QVERIFY(accepted);
    QCOMPARE(noDelay(toWanted), 0);

    QCOMPARE(tcpConnectionsTo(wanted.serverPort()), QList<int>{int(toWanted.socketDescriptor())});
    QCOMPARE(sendWithoutDelayTo(wanted.serverPort()), 1);
    QCOMPARE(noDelay(toWanted), 1);
    QCOMPARE(noDelay(toOther), 0);
    QCOMPARE(noDelay(*accepted), 0);
}

QTEST_GUILESS_MAIN(TcpLowDelayTest)
#include "tst_tcplowdelay.moc"
