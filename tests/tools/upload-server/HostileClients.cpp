#include "HostileClients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace glimra::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(10);
constexpr auto kReconnectPause = std::chrono::milliseconds(50);

enum class Kind { slowloris, reader, flooder };

const char *name(Kind kind)
{
    switch (kind) {
    case Kind::slowloris: return "slowloris";
    case Kind::reader: return "slow reader";
    case Kind::flooder: return "header flood";
    }
    return "";
}

struct Attacker
{
    Kind kind;
    int index = 0;
    int fd = -1;
    bool connected = false;
    std::string out;
    std::size_t outAt = 0;
    std::string firstLine;
    int lines = 0;
    Clock::time_point next;
};

class Engine
{
public:
    Engine(const AttackPlan &plan, AttackReport &report) : m_plan(plan), m_report(report)
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        int index = 0;
        const auto add = [this, &index](Kind kind, int count) {
            for (int i = 0; i < count; ++i)
                m_attackers.push_back(Attacker{kind, index++});
        };
        add(Kind::slowloris, plan.slowloris);
        add(Kind::reader, plan.slowReaders);
        add(Kind::flooder, plan.flooders);
        std::string ranges;
        for (int i = 0; i < plan.readRanges; ++i)
            ranges += (i ? "," : "") + std::to_string(std::uint64_t(i) * plan.readSpacing) + "-"
                      + std::to_string(std::uint64_t(i) * plan.readSpacing + 999);
        // Each reader asks again on a new connection once an answer is through.
        m_readRequest = "GET " + plan.readTarget + " HTTP/1.1\r\nHost: attack\r\nConnection: close\r\n"
                        + (ranges.empty() ? "" : "Range: bytes=" + ranges + "\r\n") + "\r\n";
        m_floodLine = "X-Flood: " + std::string(8 * 1024, 'f') + "\r\n";
    }

    ~Engine()
    {
        for (Attacker &attacker : m_attackers)
            if (attacker.fd >= 0)
                ::close(attacker.fd);
        ::close(m_epoll);
    }

    void run(const std::atomic<bool> &stop)
    {
        const auto end = Clock::now() + m_plan.duration;
        for (Attacker &attacker : m_attackers)
            open(attacker);
        std::vector<epoll_event> events(1024);
        while (!stop && Clock::now() < end) {
            const int ready = ::epoll_wait(m_epoll, events.data(), int(events.size()), int(kTick.count()));
            for (int i = 0; i < ready; ++i) {
                Attacker &attacker = m_attackers[events[std::size_t(i)].data.u32];
                const std::uint32_t what = events[std::size_t(i)].events;
                if (attacker.fd < 0)
                    continue;
                if (!attacker.connected && (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
                    connected(attacker);
                if (attacker.fd >= 0 && attacker.connected && (what & EPOLLOUT))
                    flush(attacker);
                if (attacker.fd >= 0 && attacker.connected && attacker.kind != Kind::reader && (what & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    receive(attacker, 64 * 1024);
            }
            const auto now = Clock::now();
            for (Attacker &attacker : m_attackers) {
                if (now < attacker.next)
                    continue;
                if (attacker.fd < 0) {
                    open(attacker);
                } else if (attacker.connected) {
                    pace(attacker, now);
                }
            }
        }
    }

private:
    void open(Attacker &attacker)
    {
        attacker = Attacker{attacker.kind, attacker.index};
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ++m_report.connectFailures;
            attacker.next = Clock::now() + kReconnectPause;
            return;
        }
        if (attacker.kind == Kind::reader) {
            // A small window, so that the server's answer waits on our pace, not in our kernel.
            const int size = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        sockaddr_in source{};
        source.sin_family = AF_INET;
        const int n = attacker.index;
        source.sin_addr.s_addr = htonl((127u << 24) | (std::uint32_t(m_plan.addressBlock) << 16)
                                       | (std::uint32_t(n / 250 % 256) << 8) | std::uint32_t(n % 250 + 1));
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(std::uint16_t(m_plan.port));
        ::inet_pton(AF_INET, m_plan.host.c_str(), &target.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0
            || (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
            ::close(fd);
            ++m_report.connectFailures;
            attacker.next = Clock::now() + kReconnectPause;
            return;
        }
        attacker.fd = fd;
        attacker.next = Clock::time_point::max();
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.u32 = std::uint32_t(&attacker - m_attackers.data());
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    void connected(Attacker &attacker)
    {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(attacker.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            ++m_report.connectFailures;
            return drop(attacker);
        }
        attacker.connected = true;
        ++m_report.connects;
        const auto now = Clock::now();
        switch (attacker.kind) {
        case Kind::slowloris:
            attacker.out = "GET /healthz HTTP/1.1\r\nHost: attack\r\n";
            attacker.next = now + m_plan.lineEvery;
            break;
        case Kind::reader:
            attacker.out = m_readRequest;
            attacker.next = now + std::chrono::milliseconds(100);
            break;
        case Kind::flooder:
            attacker.out = "GET /healthz HTTP/1.1\r\nHost: attack\r\n" + m_floodLine;
            attacker.next = Clock::time_point::max();
            break;
        }
        watch(attacker);
        flush(attacker);
    }

    // Writable readiness is wanted only while there is something to send.
    void watch(Attacker &attacker)
    {
        epoll_event event{};
        const bool sending = attacker.outAt < attacker.out.size() || attacker.kind == Kind::flooder;
        event.events = (attacker.kind == Kind::reader ? 0u : std::uint32_t(EPOLLIN | EPOLLRDHUP)) | (sending ? EPOLLOUT : 0u);
        event.data.u32 = std::uint32_t(&attacker - m_attackers.data());
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, attacker.fd, &event);
    }

    void flush(Attacker &attacker)
    {
        for (;;) {
            if (attacker.outAt == attacker.out.size()) {
                if (attacker.kind != Kind::flooder)
                    return watch(attacker);
                attacker.out = m_floodLine;
                attacker.outAt = 0;
            }
            const ssize_t n = ::send(attacker.fd, attacker.out.data() + attacker.outAt, attacker.out.size() - attacker.outAt,
                                     MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return watch(attacker);
            if (n <= 0)
                return drop(attacker);
            attacker.outAt += std::size_t(n);
            m_report.bytesSent += std::uint64_t(n);
        }
    }

    // Reads up to `limit` bytes; false when the connection ended.
    bool receive(Attacker &attacker, std::size_t limit)
    {
        char buffer[64 * 1024];
        while (limit > 0) {
            const ssize_t n = ::recv(attacker.fd, buffer, std::min(limit, sizeof buffer), 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n <= 0) {
                drop(attacker);
                return false;
            }
            m_report.bytesReceived += std::uint64_t(n);
            limit -= std::size_t(n);
            if (attacker.firstLine.size() < 12) {
                attacker.firstLine.append(buffer, std::min<std::size_t>(std::size_t(n), 12 - attacker.firstLine.size()));
                if (attacker.firstLine.size() == 12)
                    ++m_report.answers[std::string(name(attacker.kind)) + " " + attacker.firstLine.substr(9, 3)];
            }
        }
        return true;
    }

    void pace(Attacker &attacker, Clock::time_point now)
    {
        switch (attacker.kind) {
        case Kind::slowloris:
            attacker.out.erase(0, attacker.outAt);
            attacker.outAt = 0;
            attacker.out += "X-Line-" + std::to_string(++attacker.lines) + ": still here\r\n";
            attacker.next = now + m_plan.lineEvery;
            return flush(attacker);
        case Kind::reader:
            attacker.next = now + std::chrono::milliseconds(100);
            if (receive(attacker, m_plan.readRate / 10) && attacker.outAt < attacker.out.size())
                flush(attacker);
            return;
        case Kind::flooder: return;
        }
    }

    void drop(Attacker &attacker)
    {
        if (attacker.fd >= 0) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, attacker.fd, nullptr);
            ::close(attacker.fd);
        }
        attacker.fd = -1;
        attacker.connected = false;
        attacker.next = Clock::now() + kReconnectPause;
    }

    const AttackPlan &m_plan;
    AttackReport &m_report;
    int m_epoll = -1;
    std::vector<Attacker> m_attackers;
    std::string m_readRequest;
    std::string m_floodLine;
};

} // namespace

AttackReport runAttack(const AttackPlan &plan, const std::atomic<bool> &stop)
{
    AttackReport report;
    Engine engine(plan, report);
    engine.run(stop);
    return report;
}

std::uint64_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

} // namespace glimra::test
