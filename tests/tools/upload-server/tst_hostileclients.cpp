#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>

#include "HostileClients.h"
#include "ServerTestSupport.h"

// glimra-upload-server against clients that break the rules of HTTP or try to wear it down: each
// attack with the answer it must get, in bounded time, against the real server on 127.0.0.1.
// Bounds are the attackers' own deadlines, never a measure of speed: how fast the legitimate
// clients were served under attack is printed for the benchmark figures.
using namespace glimra;
using namespace glimra::test;

namespace {

// The server's resident memory may not grow past this during the combined attack. The sanitizer
// build's own overhead is in it (shadow memory, allocator), with its quarantine of freed blocks
// kept small for this server so that what is counted is what the server holds; a release build
// stays near 30 MiB.
constexpr qint64 kAttackRssBoundKiB = 128 * 1024;
constexpr const char *kSmallQuarantine = ":quarantine_size_mb=8:thread_local_quarantine_size_kb=64";

struct Response
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

struct Exchange
{
    QByteArray bytes;
    // The server closed the connection (else the wait ran out with it still open).
    bool closed = false;
    qint64 milliseconds = 0;
    QList<Response> responses;
};

// The answers in `bytes`, one after the other, framed by their Content-Length.
QList<Response> parseResponses(const QByteArray &bytes)
{
    QList<Response> responses;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0 || !bytes.mid(at, 9).startsWith("HTTP/1.1 "))
            break;
        Response response;
        const QList<QByteArray> lines = bytes.mid(at, end - at).split('\n');
        response.status = lines.first().mid(9, 3).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            response.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        at = end + 4;
        const qsizetype length = response.headers.value("content-length", "0").toLongLong();
        response.body = bytes.mid(at, length);
        at += length;
        responses.append(response);
    }
    return responses;
}

// Sends `request` from `source` and reads until the server closes or `waitMs` has passed.
Exchange exchange(quint16 port, const QByteArray &request, int waitMs, const char *source = "127.0.0.1")
{
    Exchange result;
    QElapsedTimer timer;
    timer.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return result;
    }
    // A server that answers early may close before all of it is sent: that is allowed.
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 left = waitMs - timer.elapsed();
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, int(left)) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            result.closed = true;
            break;
        }
        result.bytes.append(buffer, n);
    }
    ::close(fd);
    result.milliseconds = timer.elapsed();
    result.responses = parseResponses(result.bytes);
    return result;
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QByteArray uploadRequest(const QByteArray &key, const QByteArray &extraHeaders, const QByteArray &body)
{
    return "POST /upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + key
           + "\r\nContent-Type: multipart/form-data; boundary=b\r\n" + extraHeaders + "\r\n" + body;
}

QByteArray formStart()
{
    return "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n";
}

} // namespace

class HostileClientsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void framing_data();
    void framing();
    void ranges_data();
    void ranges();
    void connectionsPerClient();
    void trustedProxyNamesTheClient();
    void slowBodyAfterBurst();
    void failedLoginsAreSlowed();
    void healthReflectsStorage();
    void accessLogHoldsNoToken();
    void drainIsBounded();
    void combinedAttack();

private:
    QStringList local(const QStringList &options = {}) const
    {
        return QStringList{"--storage", m_dir.filePath("storage"), "--keys", m_dir.filePath("keys")} + options;
    }
    // A server with a capture stored; its link's path in m_link.
    bool startWithCapture(const QStringList &options, qint64 size = 300 * 1024);

    std::unique_ptr<QTemporaryDir> m_temporary;
    QDir m_dir;
    QNetworkAccessManager m_network;
    std::unique_ptr<ServerProcess> m_server;
    QByteArray m_png;
    QByteArray m_link;
};

void HostileClientsTest::initTestCase()
{
    // A thousand connections on each side of loopback.
    QVERIFY2(raiseOpenFileLimit() >= 4096, "the open-file limit is below 4096");
}

void HostileClientsTest::init()
{
    m_temporary = std::make_unique<QTemporaryDir>();
    m_dir = QDir(m_temporary->path());
    QFile keys(m_dir.filePath("keys"));
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write(kKey + "\n");
}

void HostileClientsTest::cleanup()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
}

bool HostileClientsTest::startWithCapture(const QStringList &options, qint64 size)
{
    m_server = std::make_unique<ServerProcess>(local(options));
    if (!m_server->running())
        return false;
    m_png = pngOfSize(size);
    QFile file(m_dir.filePath("capture.png"));
    if (!file.open(QIODevice::WriteOnly) || file.write(m_png) != m_png.size())
        return false;
    file.close();
    const QString link = uploadWithGlimra(m_network, m_server->base(), file.fileName());
    if (!link.startsWith(m_server->base()))
        return false;
    m_link = link.mid(m_server->base().size()).toUtf8();
    return true;
}

void HostileClientsTest::framing_data()
{
    QTest::addColumn<QByteArray>("request"); // LINK is a stored capture's path
    QTest::addColumn<QList<int>>("statuses"); // every answer the connection gets, in order
    QTest::addColumn<bool>("closes");         // the server closes the connection after them
    QTest::addColumn<int>("seconds");         // the longest wait for all of that

    const QByteArray healthz = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
    const QByteArray smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    QByteArray fields;
    for (int i = 0; i < 10000; ++i)
        fields += "X-Field-" + QByteArray::number(i) + ": v\r\n";
    QByteArray floodLines;
    for (int i = 0; i < 8; ++i)
        floodLines += "X-Flood: " + QByteArray(8 * 1024, 'f') + "\r\n";

    QTest::newRow("10,000 header fields") << healthz + fields + "\r\n" << QList<int>{431} << true << 10;
    QTest::newRow("header lines of 8 KB without end") << healthz + floodLines << QList<int>{431} << true << 10;
    QTest::newRow("a well-formed request, kept alive") << healthz + "\r\n" << QList<int>{200} << false << 2;
    QTest::newRow("GET with a body that is a request") << healthz + "Content-Length: " + QByteArray::number(smuggled.size())
                                                              + "\r\n\r\n" + smuggled
                                                       << QList<int>{200} << true << 10;
    QTest::newRow("HEAD of a link with a chunked body") << "HEAD LINK HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                               + QByteArray::number(smuggled.size(), 16) + "\r\n" + smuggled
                                                               + "\r\n0\r\n\r\n"
                                                        << QList<int>{200} << true << 10;
    QTest::newRow("duplicate Content-Length")
        << QByteArray("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello")
                                              << QList<int>{400} << true << 10;
    QTest::newRow("Content-Length: 123abc") << healthz + "Content-Length: 123abc\r\n\r\n" << QList<int>{400} << true << 10;
    QTest::newRow("Content-Length with Transfer-Encoding")
        << healthz + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled << QList<int>{400} << true << 10;
    QTest::newRow("Transfer-Encoding: chunked, identity") << healthz + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n"
                                                          << QList<int>{501} << true << 10;
    QTest::newRow("Transfer-Encoding: gzip") << healthz + "Transfer-Encoding: gzip\r\n\r\n" << QList<int>{501} << true << 10;
    QTest::newRow("percent-encoded coding") << healthz + "Transfer-Encoding: %63hunked\r\n\r\n0\r\n\r\n"
                                            << QList<int>{501} << true << 10;
    QTest::newRow("percent-encoded key") << uploadRequest("%" + QByteArray::number(kKey.at(0), 16) + kKey.mid(1),
                                                          "Content-Length: 10\r\n", "0123456789")
                                         << QList<int>{401} << true << 10;
    QTest::newRow("chunk size 0x10") << uploadRequest(kKey, "Transfer-Encoding: chunked\r\n", "0x10\r\n" + QByteArray(16, 'a') + "\r\n0\r\n\r\n")
                                     << QList<int>{400} << true << 10;
    QTest::newRow("field without a colon") << healthz + "No colon here\r\n\r\n" << QList<int>{400} << true << 10;
    QTest::newRow("folded field") << healthz + "X-Folded: a\r\n b\r\n\r\n" << QList<int>{400} << true << 10;
    QTest::newRow("bad request line, then a request") << "GARBAGE\r\n\r\n" + healthz + "\r\n" << QList<int>{400} << true << 10;
    QTest::newRow("no Host") << QByteArray("GET /healthz HTTP/1.1\r\n\r\n") << QList<int>{400} << true << 10;
    QTest::newRow("HTTP/2.0 request line") << QByteArray("GET /healthz HTTP/2.0\r\nHost: x\r\n\r\n") << QList<int>{505} << true << 10;
    QTest::newRow("two requests, pipelined") << healthz + "\r\n" + healthz + "Connection: close\r\n\r\n" << QList<int>{200, 200}
                                             << true << 10;
}

void HostileClientsTest::framing()
{
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, closes);
    QFETCH(int, seconds);
    if (request.contains("LINK")) {
        QVERIFY(startWithCapture({}));
        request.replace("LINK", m_link);
    } else {
        m_server = std::make_unique<ServerProcess>(local());
        QVERIFY2(m_server->running(), m_server->errors());
    }
    // A connection kept open is seen open for a second after its answers.
    const Exchange result = exchange(m_server->port(), request, closes ? seconds * 1000 : 1000);
    QList<int> got;
    for (const Response &response : result.responses)
        got.append(response.status);
    QVERIFY2(got == statuses, result.bytes.left(400));
    QCOMPARE(result.closed, closes);
    if (closes)
        QVERIFY2(result.milliseconds < seconds * 1000, qPrintable(QString::number(result.milliseconds)));
    // Nothing inside a body ran as a request of its own.
    m_server->stop();
    QVERIFY2(!m_server->accessLog().contains("/smuggled"), m_server->accessLog());
}

void HostileClientsTest::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<QPair<qint64, qint64>>>("parts"); // first and last byte of each part served

    const qint64 last = 300 * 1024 - 1;
    QByteArray sameRange;
    for (int i = 0; i < 700; ++i)
        sameRange += (i ? "," : "") + QByteArray("0-");
    QTest::newRow("700 ranges of the whole file") << "bytes=" + sameRange << 206 << QList<QPair<qint64, qint64>>{{0, last}};
    QTest::newRow("past the end") << QByteArray("bytes=5000000-") << 416 << QList<QPair<qint64, qint64>>{};
    QTest::newRow("open-ended") << QByteArray("bytes=1000-") << 206 << QList<QPair<qint64, qint64>>{{1000, last}};
    QTest::newRow("suffix") << QByteArray("bytes=-500") << 206 << QList<QPair<qint64, qint64>>{{last - 499, last}};
    QTest::newRow("two parts, open-ended and suffix") << QByteArray("bytes=0-9,-10") << 206
                                                      << QList<QPair<qint64, qint64>>{{0, 9}, {last - 9, last}};
    QTest::newRow("overlapping and nearby merged") << QByteArray("bytes=100-199,150-299,340-399,5000-5009") << 206
                                                   << QList<QPair<qint64, qint64>>{{100, 399}, {5000, 5009}};
    QByteArray many;
    for (int i = 0; i < 9; ++i)
        many += (i ? "," : "") + QByteArray::number(i * 1000) + "-" + QByteArray::number(i * 1000 + 9);
    QTest::newRow("more than 8 ranges: the whole") << "bytes=" + many << 200 << QList<QPair<qint64, qint64>>{{0, last}};
    QTest::newRow("unknown unit") << QByteArray("items=0-5") << 200 << QList<QPair<qint64, qint64>>{{0, last}};
    QTest::newRow("malformed") << QByteArray("bytes=9-5") << 200 << QList<QPair<qint64, qint64>>{{0, last}};
}

void HostileClientsTest::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    using Parts = QList<QPair<qint64, qint64>>;
    QFETCH(Parts, parts);
    QVERIFY(startWithCapture({}, 300 * 1024));
    const Exchange result =
        exchange(m_server->port(), "GET " + m_link + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: " + range + "\r\n\r\n", 10000);
    QCOMPARE(result.responses.size(), 1);
    const Response &response = result.responses.first();
    QCOMPARE(response.status, status);
    const QByteArray total = "/" + QByteArray::number(m_png.size());
    if (status == 416) {
        QCOMPARE(response.headers.value("content-range"), "bytes */" + QByteArray::number(m_png.size()));
        return;
    }
    if (parts.size() == 1) {
        QCOMPARE(response.body.size(), parts[0].second - parts[0].first + 1);
        QVERIFY(response.body == m_png.mid(parts[0].first, response.body.size()));
        if (status == 206)
            QCOMPARE(response.headers.value("content-range"),
                     "bytes " + QByteArray::number(parts[0].first) + "-" + QByteArray::number(parts[0].second) + total);
        return;
    }
    const QByteArray type = response.headers.value("content-type");
    QVERIFY2(type.startsWith("multipart/byteranges; boundary="), type);
    const QByteArray boundary = "--" + type.mid(type.indexOf('=') + 1);
    qsizetype at = 0;
    for (const auto &[first, lastByte] : parts) {
        const QByteArray header = "Content-Range: bytes " + QByteArray::number(first) + "-" + QByteArray::number(lastByte) + total;
        at = response.body.indexOf(boundary, at);
        QVERIFY(at >= 0);
        const qsizetype headerAt = response.body.indexOf(header, at);
        QVERIFY2(headerAt > at, response.body.left(300));
        const qsizetype dataAt = response.body.indexOf("\r\n\r\n", headerAt) + 4;
        QVERIFY(response.body.mid(dataAt, lastByte - first + 1) == m_png.mid(first, lastByte - first + 1));
        at = dataAt + (lastByte - first + 1);
    }
    QVERIFY(response.body.indexOf(boundary + "--", at) >= 0);
    // The answer is never larger than the file plus its part headers.
    QVERIFY(response.body.size() < m_png.size() + 1024);
}

void HostileClientsTest::connectionsPerClient()
{
    m_server = std::make_unique<ServerProcess>(local({"--max-connections-per-client", "4"}));
    QVERIFY2(m_server->running(), m_server->errors());
    // Four idle connections from one address are all it may hold; a fifth is refused at once.
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{AF_INET, 0, {}, {}};
        ::inet_pton(AF_INET, "127.0.5.1", &from.sin_addr);
        sockaddr_in to{AF_INET, htons(m_server->port()), {}, {}};
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0);
        QVERIFY(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0);
        held.push_back(fd);
    }
    QTest::qWait(200);
    const Exchange fifth = exchange(m_server->port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 10000, "127.0.5.1");
    QCOMPARE(fifth.responses.value(0).status, 503);
    QVERIFY(fifth.responses.value(0).body.contains("Too many connections from your address"));
    // Another address is served meanwhile, and the first again once it lets go.
    QCOMPARE(exchange(m_server->port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 1000, "127.0.5.2").responses.value(0).status, 200);
    for (int fd : held)
        ::close(fd);
    QTRY_COMPARE(exchange(m_server->port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 1000, "127.0.5.1").responses.value(0).status,
                 200);
}

void HostileClientsTest::trustedProxyNamesTheClient()
{
    m_server = std::make_unique<ServerProcess>(
        local({"--max-connections-per-client", "1", "--trusted-proxies", "127.0.6.0/24"}));
    QVERIFY2(m_server->running(), m_server->errors());
    const QByteArray request = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Forwarded-For: 198.51.100.9, 203.0.113.4\r\n\r\n";
    // Through the proxy, the client is the address the proxy saw: the rightmost one.
    QCOMPARE(exchange(m_server->port(), request, 5000, "127.0.6.1").responses.value(0).status, 200);
    // From anywhere else, the header proves nothing.
    QCOMPARE(exchange(m_server->port(), request, 5000, "127.0.7.1").responses.value(0).status, 200);
    m_server->stop();
    const QByteArray log = m_server->accessLog();
    QVERIFY2(log.startsWith("203.0.113.4 - - ["), log);
    QVERIFY2(log.contains("\n127.0.7.1 - - ["), log);
}

void HostileClientsTest::slowBodyAfterBurst()
{
    m_server = std::make_unique<ServerProcess>(local({"--timeout", "3s", "--max-size", "20M"}));
    QVERIFY2(m_server->running(), m_server->errors());
    // Most of a large upload at once, then a byte every half second: the pace of the last
    // window counts, not the average since the body began.
    const QByteArray body = formStart() + pngOfSize(8 * 1024 * 1024);
    QByteArray request = uploadRequest(kKey, "Content-Length: " + QByteArray::number(body.size() + 1024) + "\r\n", body);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{AF_INET, htons(m_server->port()), {}, {}};
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    QVERIFY(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0);
    QVERIFY(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size());
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    while (timer.elapsed() < 30000) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 500) > 0) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        } else if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
            break;
        }
    }
    ::close(fd);
    QVERIFY2(answer.startsWith("HTTP/1.1 408 "), answer);
    QVERIFY2(timer.elapsed() < 30000, "the slow body held its connection to the end of the wait");
    QTRY_VERIFY(QDir(m_dir.filePath("storage")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void HostileClientsTest::failedLoginsAreSlowed()
{
    m_server = std::make_unique<ServerProcess>(local());
    QVERIFY2(m_server->running(), m_server->errors());
    const QByteArray guess = uploadRequest("k-wrong-guess", "Content-Length: 0\r\n", {});
    for (int i = 0; i < 5; ++i)
        QCOMPARE(exchange(m_server->port(), guess, 10000, "127.0.8.1").responses.value(0).status, 401);
    // From the sixth failure on, each answer waits: a second for this one (a lower bound only,
    // less the clocks' rounding).
    const Exchange sixth = exchange(m_server->port(), guess, 15000, "127.0.8.1");
    QCOMPARE(sixth.responses.value(0).status, 401);
    QVERIFY2(sixth.milliseconds >= 900, qPrintable(QString::number(sixth.milliseconds)));
    // The right key from that address is served as ever, and other addresses are not slowed.
    const QString file = m_dir.filePath("a.png");
    QFile png(file);
    QVERIFY(png.open(QIODevice::WriteOnly) && png.write(noisePng(8)) > 0);
    png.close();
    QVERIFY(uploadWithGlimra(m_network, m_server->base(), file).startsWith(m_server->base()));
}

void HostileClientsTest::healthReflectsStorage()
{
    m_server = std::make_unique<ServerProcess>(local());
    QVERIFY2(m_server->running(), m_server->errors());
    const QByteArray healthz = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    QCOMPARE(exchange(m_server->port(), healthz, 5000).responses.value(0).status, 200);
    const QString storage = m_dir.filePath("storage");
    QVERIFY(QDir(storage).removeRecursively());
    QCOMPARE(exchange(m_server->port(), healthz, 5000).responses.value(0).status, 503);
    QFile file(storage);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(exchange(m_server->port(), healthz, 5000).responses.value(0).status, 503);
    QVERIFY(file.remove() && QDir().mkdir(storage));
    QCOMPARE(exchange(m_server->port(), healthz, 5000).responses.value(0).status, 200);
}

void HostileClientsTest::accessLogHoldsNoToken()
{
    QVERIFY(startWithCapture({}));
    const QByteArray token = m_link.mid(m_link.indexOf('-') + 1).chopped(4);
    QCOMPARE(token.size(), 22);
    QCOMPARE(exchange(m_server->port(), "GET " + m_link + " HTTP/1.1\r\nHost: x\r\nReferer: http://x" + m_link
                                            + "\r\nConnection: close\r\n\r\n",
                      5000)
                 .responses.value(0)
                 .status,
             200);
    m_server->stop();
    const QByteArray log = m_server->accessLog();
    QVERIFY(!log.contains(token));
    // Still one name per capture: the expiry and the start of the token's hash.
    static const QRegularExpression redacted(QStringLiteral(R"("GET /f/\d{10}-~[0-9a-f]{12}\.png HTTP/1\.1" 200 )"));
    QVERIFY2(redacted.match(QString::fromUtf8(log)).hasMatch(), log);
}

void HostileClientsTest::drainIsBounded()
{
    // Larger than what the kernel buffers on both sides hold, so that the answer is still under way.
    QVERIFY(startWithCapture({"--drain-time", "2s"}, 16 * 1024 * 1024));
    std::atomic<bool> stop{false};
    AttackPlan reader;
    reader.port = m_server->port();
    reader.slowReaders = 1;
    reader.readTarget = m_link.toStdString();
    reader.readRanges = 0;
    reader.readRate = 2 * 1024;
    reader.duration = std::chrono::seconds(60);
    reader.addressBlock = 9;
    AttackReport report;
    std::thread attack([&] { report = runAttack(reader, stop); });
    QTest::qWait(1000);
    QElapsedTimer timer;
    timer.start();
    m_server->signal(SIGTERM);
    // The reader would take many minutes; the server ends at its drain time all the same.
    const int code = m_server->stop();
    const qint64 took = timer.elapsed();
    stop = true;
    attack.join();
    QCOMPARE(code, 0);
    // It waited for the reader as long as the drain time allows, and not much longer.
    QVERIFY2(took >= 1900 && took < 30000, qPrintable(QString::number(took)));
    QVERIFY(report.bytesReceived < quint64(m_png.size()));
    qInfo("SIGTERM with a slow reader: stopped after %lld ms (drain time 2 s)", took);
}

void HostileClientsTest::combinedAttack()
{
    constexpr auto kAttack = std::chrono::seconds(25);
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", sanitizer + kSmallQuarantine);
    const bool started = startWithCapture({"--rate-limit", "0"}, 1200 * 1024);
    qputenv("ASAN_OPTIONS", sanitizer);
    QVERIFY(started);
    std::atomic<bool> stop{false};
    AttackPlan plan;
    plan.port = m_server->port();
    plan.slowloris = 1000;
    plan.slowReaders = 32;
    plan.readTarget = m_link.toStdString();
    plan.flooders = 4;
    plan.duration = kAttack;
    AttackReport report;
    QElapsedTimer attackTimer;
    attackTimer.start();
    std::thread attack([&] { report = runAttack(plan, stop); });
    qint64 peakKiB = 0;
    const auto sample = [&] { peakKiB = std::max(peakKiB, residentKiB(m_server->pid())); };
    // Let the attackers settle in.
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        sample();
    }

    const QString file = m_dir.filePath("legit.png");
    QFile png(file);
    const QByteArray legit = noisePng(640);
    QVERIFY(png.open(QIODevice::WriteOnly) && png.write(legit) == legit.size());
    png.close();
    QElapsedTimer timer;
    timer.start();
    const QString link = uploadWithGlimra(m_network, m_server->base(), file);
    const qint64 uploadMs = timer.elapsed();
    sample();
    timer.restart();
    const HttpReply download = request(m_network, "GET", QUrl(link));
    const qint64 downloadMs = timer.elapsed();
    sample();
    const qint64 finishedAt = attackTimer.elapsed();
    while (attackTimer.elapsed() < std::chrono::milliseconds(kAttack).count() - 1000) {
        QTest::qWait(250);
        sample();
    }
    stop = true;
    attack.join();

    QString answers;
    for (const auto &[kind, count] : report.answers)
        answers += QStringLiteral("%1: %2; ").arg(QString::fromStdString(kind)).arg(count);
    qInfo("under 1000 slowloris, 32 slow readers and 4 header flooders: upload of %lld bytes %lld ms, GET of it %lld ms; "
          "server RSS at most %lld KiB; attackers made %llu connections (%llu failed); %s",
          qint64(legit.size()), uploadMs, downloadMs, peakKiB, static_cast<unsigned long long>(report.connects),
          static_cast<unsigned long long>(report.connectFailures), qPrintable(answers));
    QVERIFY2(link.startsWith(m_server->base()), qPrintable(link));
    QCOMPARE(download.status, 200);
    QVERIFY(download.body == legit);
    QVERIFY2(finishedAt < std::chrono::milliseconds(kAttack).count(), "the legitimate client outlasted the attack");
    QVERIFY2(peakKiB < kAttackRssBoundKiB, qPrintable(QString::number(peakKiB)));
    // The attack was real: the slowloris connections were all held open.
    QVERIFY(report.connects >= 1000);
}

QTEST_GUILESS_MAIN(HostileClientsTest)
#include "tst_hostileclients.moc"
