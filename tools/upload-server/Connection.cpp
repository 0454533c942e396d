/*
 * Implements httplib's Stream over a socket descriptor, with its own 64 KiB read buffer and time
 * rules per request. beginRequest() and beginBody() move the phase from headers to body.
 * waitReadable() and tooSlow() then enforce a deadline for the head and a minimum average rate for
 * the body, and read() counts body bytes against limitBody(). A failed read returns -1, and
 * timedOut() or overLimit() tells which rule caused it. close() half-closes and drains the
 * client's remaining input when closeAfterResponse() was called before it.
 */
#include "Connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace glimra::server {

namespace {

// After the first `timeout` of a body, it must have come at this average rate at least.
constexpr std::uint64_t kMinimumBodyBytesPerSecond = 1024;
// How long an early answer waits for the rest of a body it did not want.
constexpr auto kLingerTotal = std::chrono::seconds(10);
// close() also stops lingering once the client has sent nothing for this long.
constexpr auto kLingerIdle = std::chrono::seconds(2);

// Writes the numeric host and port of one end of the socket; ip and port are left untouched if
// either lookup fails.
void addressOf(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    if (result != 0)
        return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr *>(&address), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV)
        == 0) {
        ip = host;
        // NI_NUMERICSERV makes the service a decimal port number, which atoi converts.
        port = std::atoi(service);
    }
}

} // namespace

Connection::Connection(int fd, std::chrono::seconds timeout) : m_fd(fd), m_timeout(timeout)
{
    // Headers and body go out in separate writes: without this the body of a small answer waits
    // for the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool Connection::wait(short events, std::chrono::milliseconds limit) const
{
    pollfd descriptor{m_fd, events, 0};
    for (;;) {
        // A negative limit becomes zero, so poll only checks readiness without waiting.
        const int ready = ::poll(&descriptor, 1, int(std::max<std::chrono::milliseconds::rep>(0, limit.count())));
        // A poll interrupted by a signal is retried; an error and a timeout both give false.
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

bool Connection::awaitRequest(std::chrono::seconds idle, const std::function<bool()> &giveUp)
{
    // Bytes left in the buffer from an earlier read already begin the next request.
    if (m_begin < m_end)
        return true;
    const auto end = Clock::now() + idle;
    while (!giveUp()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return false;
        // Waits in slices of at most 100 ms so that giveUp is asked between them.
        if (wait(POLLIN, std::min(left, std::chrono::milliseconds(100))))
            return true;
    }
    return false;
}

void Connection::beginRequest()
{
    m_phase = Phase::headers;
    m_requestStart = Clock::now();
    m_timedOut = false;
    m_overLimit = false;
    // Each request starts with no body limit until the caller sets one with limitBody().
    m_bodyLimit = UINT64_MAX;
    notes = {};
}

void Connection::beginBody()
{
    m_phase = Phase::body;
    m_bodyStart = Clock::now();
    m_bodyBytes = 0;
}

bool Connection::tooSlow(Clock::time_point now) const
{
    switch (m_phase) {
    // The whole head must arrive within m_timeout of beginRequest().
    case Phase::headers: return now - m_requestStart > m_timeout;
    case Phase::body: {
        const auto elapsed = now - m_bodyStart;
        // No rate is demanded during the first timeout. Example with a 30 s timeout: at 40 s the
        // body needs at least 1024 × 40 = 40960 bytes.
        if (elapsed <= m_timeout)
            return false;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        return double(m_bodyBytes) < double(kMinimumBodyBytesPerSecond) * seconds;
    }
    // The wait between requests is bounded by awaitRequest(), not here.
    case Phase::idle: break;
    }
    return false;
}

bool Connection::waitReadable() const
{
    const auto now = Clock::now();
    if (tooSlow(now)) {
        // m_timedOut is mutable so that these const readiness checks can record why a read failed.
        m_timedOut = true;
        return false;
    }
    // One wait lasts at most the timeout; while headers are read, at most the time left before the
    // head's deadline.
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(m_timeout);
    if (m_phase == Phase::headers)
        limit = std::min(limit, std::chrono::duration_cast<std::chrono::milliseconds>(m_requestStart + m_timeout - now));
    if (!wait(POLLIN, limit)) {
        m_timedOut = true;
        return false;
    }
    return true;
}

bool Connection::is_readable() const
{
    // Buffered bytes make the stream readable without a poll.
    return m_begin < m_end || waitReadable();
}

bool Connection::is_writable() const
{
    return wait(POLLOUT, std::chrono::duration_cast<std::chrono::milliseconds>(m_timeout));
}

ssize_t Connection::read(char *ptr, size_t size)
{
    // One recv per refill, of up to 64 KiB. End of stream (0) and errors (-1) are passed on as
    // they are.
    if (m_begin == m_end) {
        if (!waitReadable())
            return -1;
        ssize_t n;
        do {
            n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n;
        m_begin = 0;
        m_end = std::size_t(n);
    }
    const std::size_t count = std::min(size, m_end - m_begin);
    // Body bytes are counted when handed to the caller, not when received.
    if (m_phase == Phase::body) {
        // Example: limit 1000 with 900 counted and 200 more requested gives overLimit; the bytes
        // stay buffered and -1 is returned.
        if (m_bodyBytes + count > m_bodyLimit) {
            m_overLimit = true;
            return -1;
        }
        m_bodyBytes += count;
    }
    std::memcpy(ptr, m_buffer.data() + m_begin, count);
    m_begin += count;
    return ssize_t(count);
}

ssize_t Connection::write(const char *ptr, size_t size)
{
    // Waits up to the timeout for room, then sends once; a partial count goes back to the caller.
    if (!is_writable())
        return -1;
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a write to a closed peer an error instead of a SIGPIPE.
        n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void Connection::get_remote_ip_and_port(std::string &ip, int &port) const
{
    addressOf(m_fd, true, ip, port);
}

void Connection::get_local_ip_and_port(std::string &ip, int &port) const
{
    addressOf(m_fd, false, ip, port);
}

void Connection::close()
{
    // Shutting down only the sending side ends the answer for the client while its input can still
    // be read; if shutdown fails, the socket is closed at once.
    if (m_closeAfterResponse && ::shutdown(m_fd, SHUT_WR) == 0) {
        const auto end = Clock::now() + kLingerTotal;
        char sink[16 * 1024];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            // The drain ends after kLingerTotal in all, or after kLingerIdle with nothing to read.
            if (left.count() <= 0 || !wait(POLLIN, std::min<std::chrono::milliseconds>(left, kLingerIdle)))
                break;
            const ssize_t n = ::recv(m_fd, sink, sizeof sink, 0);
            // End of stream, or an error other than an interrupt, ends the drain.
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
    }
    ::close(m_fd);
    // -1 marks the descriptor as closed.
    m_fd = -1;
}

} // namespace glimra::server
