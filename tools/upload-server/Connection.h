#pragma once

#include <httplib.h>

#include <array>
#include <chrono>
#include <functional>

namespace glimra::server {

// One client connection, read through a buffer. Besides a limit on each wait, a request's
// headers must arrive within the timeout and its body at a minimum average rate, so that a
// client trickling bytes cannot hold a worker for long.
class Connection final : public httplib::Stream
{
public:
    using Clock = std::chrono::steady_clock;

    Connection(int fd, std::chrono::seconds timeout);

    // Waits up to `idle` for the next request to begin; false when none came or `giveUp` said
    // so meanwhile (it is asked a few times a second).
    bool awaitRequest(std::chrono::seconds idle, const std::function<bool()> &giveUp);
    // The headers of a request are being read / have been read and its body follows.
    void beginRequest();
    void beginBody();

    // Bodies longer than this fail to read.
    void limitBody(std::uint64_t bytes) { m_bodyLimit = bytes; }
    // The last read failed because the client was too slow / sent more than the limit.
    bool timedOut() const { return m_timedOut; }
    bool overLimit() const { return m_overLimit; }
    Clock::time_point requestStart() const { return m_requestStart; }

    // The request's body may not have been read: the connection ends after the response.
    void closeAfterResponse() { m_closeAfterResponse = true; }
    bool closingAfterResponse() const { return m_closeAfterResponse; }
    // Ends the connection; after an early answer, first reads (and drops) what the client is still
    // sending for a while, so that the answer is not lost to a reset.
    void close();

    // What the handlers note about the current request; cleared when the next one begins.
    struct Notes
    {
        // The checks before the body passed already (before "100 Continue").
        bool uploadAdmitted = false;
        // The body's content type, taken from the library so that it leaves the body to us.
        std::string contentType;
    };
    Notes notes;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return m_fd; }

private:
    bool waitReadable() const;
    bool wait(short events, std::chrono::milliseconds limit) const;
    bool tooSlow(Clock::time_point now) const;

    int m_fd;
    std::chrono::seconds m_timeout;
    std::array<char, 64 * 1024> m_buffer{};
    std::size_t m_begin = 0;
    std::size_t m_end = 0;

    enum class Phase { idle, headers, body };
    Phase m_phase = Phase::idle;
    Clock::time_point m_requestStart;
    Clock::time_point m_bodyStart;
    std::uint64_t m_bodyBytes = 0;
    std::uint64_t m_bodyLimit = UINT64_MAX;
    mutable bool m_timedOut = false;
    bool m_overLimit = false;
    bool m_closeAfterResponse = false;
};

} // namespace glimra::server
