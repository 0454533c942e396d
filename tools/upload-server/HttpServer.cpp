/*
 * An HTTP/1.1 server on Asio. An acceptor on the first loop hands accepted sockets round-robin to
 * one to four loops, each run by one thread. Each Connection is a state machine (head, body,
 * working or waiting, answering, then idle or lingering, then closed) driven by async reads and
 * writes and a 250 ms ticker that enforces deadlines and minimum rates. Handler steps that may
 * block run on the worker pool and post their result back to the connection's loop. ClientTable
 * and `open` bound connections per client and in all. stop() drains, then force-closes, then ends
 * the threads.
 */
#include "HttpServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "ClientAddress.h"
#include "RequestParser.h"

namespace glimra::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Reads while a head comes in are small, so that a thousand slow clients cost little.
constexpr std::size_t kHeadPiece = 4 * 1024;
// Reads while a body comes in, or while lingering, ask for this much at once.
constexpr std::size_t kBodyPiece = 128 * 1024;
// Bytes a body may leave unparsed (a chunk line, trailer fields) before it counts as malformed.
constexpr std::size_t kBodyLeftover = 16 * 1024;
// Deadlines and pace are checked this often.
constexpr auto kTick = std::chrono::milliseconds(250);
// After an answer that leaves a body unread, what the client still sends is read and dropped
// for a while, so that the answer is not lost to a reset.
constexpr auto kLingerTotal = std::chrono::seconds(5);
// Lingering ends after this long with nothing received.
constexpr auto kLingerIdle = std::chrono::seconds(2);
// Most bytes dropped while lingering after an answer that left a body unread; kLingerAfterHead
// caps it after a refused head.
constexpr std::uint64_t kLingerBytes = 8 * 1024 * 1024;
constexpr std::uint64_t kLingerAfterHead = 64 * 1024;
// Descriptors kept free for everything but connections (files served, spool files, the store).
constexpr rlim_t kSpareDescriptors = 64;
// Body of the 408 sent when a head or body is too slow.
const char *const kTooSlow = "The request was too slow and timed out";
// Interim answer written raw before the body is read; it carries no Date or Content-Length.
const char *const kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// gmtime_r rather than gmtime because several loop threads format dates at once.
std::string httpDate(std::time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Maps a parser fault to the text of its answer; statuses not listed here read as "Malformed
// request".
std::string faultMessage(const RequestParser::Fault &fault)
{
    switch (fault.status) {
    case 431: return std::string("Request header fields too large: ") + fault.reason;
    case 501: return "Transfer coding not supported";
    case 505: return "HTTP version not supported";
    default: return std::string("Malformed request: ") + fault.reason;
    }
}

// A ready-made refusal for connections over a limit: no request of theirs is read.
std::string refusal(const char *message)
{
    // Built by hand so that a refusal needs no connection object; Connection: close tells the
    // client no further request is read.
    return std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ")
           + std::to_string(std::strlen(message)) + "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + message;
}

class Connection;

// One event loop with its thread and the connections it runs.
struct Loop
{
    // The concurrency hint 1 matches the single thread that runs this context.
    asio::io_context io{1};
    // Touched on this loop's thread only.
    std::unordered_set<Connection *> connections;
    std::thread thread;
};

} // namespace

class HttpServer::Impl
{
public:
    Impl(const ServerOptions &options, HttpHandler &handler)
        : options(options), handler(handler), clients(options.limits.connectionsPerClient)
    {
        // hardware_concurrency() may report 0, hence the floor of one loop; at most four loops are
        // made.
        const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        for (unsigned i = 0; i < cores; ++i)
            loops.push_back(std::make_unique<Loop>());
        // Runs the handler's blocking steps: body pieces, end(), work and blocking body sources.
        workers = std::make_unique<asio::thread_pool>(std::size_t(options.threads));
    }

    ~Impl()
    {
        // Destroying a server that was never stopped still drains it.
        if (!stopped)
            stop();
    }

    int bind();
    void start();
    void stop();
    void accept();
    void refuse(tcp::socket &socket, const char *message);
    void closed(const std::string &key);

    ServerOptions options;
    HttpHandler &handler;
    std::vector<std::unique_ptr<Loop>> loops;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> acceptRetry;
    std::unique_ptr<asio::thread_pool> workers;
    // Shared by the per-connection keys taken in accept() and the per-request keys of proxied
    // requests.
    ClientTable clients;
    // Accepted connections not yet closed: raised in accept(), lowered in closed().
    std::atomic<std::size_t> open{0};
    std::atomic<bool> draining{false};
    // Stored as a tick count so it fits in an atomic; check() compares it with
    // now.time_since_epoch().count().
    std::atomic<Clock::rep> drainDeadline{0};
    // Index of the loop that gets the next accepted socket.
    std::size_t nextLoop = 0;
    bool started = false;
    bool stopped = false;
};

namespace {

// The connection state machine. Every pending handler and timer holds a shared_ptr to it, so it
// lives until the last one has returned after close. Loop::connections holds a raw pointer only
// while it is open.
class Connection final : public std::enable_shared_from_this<Connection>
{
public:
    Connection(HttpServer::Impl &server, Loop &loop, tcp::socket socket, std::string peer, std::string key)
        : m_server(server),
          m_loop(loop),
          m_socket(std::move(socket)),
          m_ticker(loop.io),
          m_delay(loop.io),
          m_peer(std::move(peer)),
          m_key(std::move(key)),
          m_proxy(isTrusted(m_peer, server.options.limits.trustedProxies)),
          m_parser({server.options.limits.headBytes, server.options.limits.headFields})
    {
    }

    void start()
    {
        m_loop.connections.insert(this);
        error_code ec;
        // Non-blocking mode is needed because receive() calls read_some directly after a readiness
        // wait and must not stall the loop.
        m_socket.non_blocking(true, ec);
        // Head and body go out in separate writes: without this a small answer's body waits for
        // the client's delayed acknowledgement.
        m_socket.set_option(tcp::no_delay(true), ec);
        m_state = State::head;
        // The head's deadline and the first tick both count from here.
        m_since = m_headStart = m_progress = Clock::now();
        // A socket accepted just before stop() began is closed without reading anything.
        if (m_server.draining) {
            closeNow();
            return;
        }
        tick();
        read();
    }

    // The server stops: idle connections end now, the others after their answer.
    void drain()
    {
        // An answer under way then carries Connection: close. Only a connection idle or waiting
        // for the first byte of a head closes at once.
        m_closeAfter = true;
        if (m_state == State::idle || (m_state == State::head && m_begin == m_end))
            closeNow();
    }

    void closeNow()
    {
        // Safe to call twice; every later step sees State::closed and returns.
        if (m_state == State::closed)
            return;
        // An answer cut short is still logged once.
        if (m_answerStarted && !m_logged)
            logAnswer();
        m_state = State::closed;
        error_code ec;
        // Cancelled timers call their handlers with an error, and those handlers then do nothing.
        m_ticker.cancel();
        m_delay.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ec);
        m_socket.close(ec);
        m_loop.connections.erase(this);
        // Frees the request slot and, through closed(), the connection's key and its place in
        // `open`.
        releaseRequestSlot();
        m_server.closed(m_key);
    }

private:
    enum class State { idle, head, body, working, waiting, answering, lingering, closed };

    Clock::duration timeout() const { return m_server.options.timeout; }

    // Re-arms every kTick until the connection closes; the captured shared_ptr keeps it alive in
    // between.
    void tick()
    {
        m_ticker.expires_after(kTick);
        m_ticker.async_wait([self = shared_from_this()](const error_code &ec) {
            if (ec || self->m_state == State::closed)
                return;
            self->check(Clock::now());
            if (self->m_state != State::closed)
                self->tick();
        });
    }

    // The pace of the client over the last window, in the current phase: the bytes moved since
    // the newest sample that is at least a window old.
    bool tooSlow(Clock::time_point now)
    {
        const auto &limits = m_server.options.limits;
        // A window of zero or less falls back to the request timeout.
        const auto window = limits.rateWindow.count() > 0 ? limits.rateWindow : m_server.options.timeout;
        m_samples.emplace_back(now, m_moved);
        while (m_samples.size() > 1 && m_samples[1].first <= now - window)
            m_samples.pop_front();
        const auto &[since, moved] = m_samples.front();
        return since <= now - window && m_moved - moved < limits.minRate * std::uint64_t(window.count());
    }

    void check(Clock::time_point now)
    {
        // Past the drain deadline every connection closes, whatever it is doing.
        if (m_server.draining && now.time_since_epoch().count() >= m_server.drainDeadline)
            return closeNow();
        switch (m_state) {
        case State::idle:
            // An idle keep-alive connection closes after limits.keepAlive.
            if (now - m_since >= m_server.options.limits.keepAlive)
                closeNow();
            break;
        case State::head:
            if (now - m_headStart >= timeout()) {
                // Nothing at all of a request is not worth an answer.
                if (m_begin == m_end && m_requests == 0)
                    return closeNow();
                fail(408, kTooSlow);
            }
            break;
        case State::body:
            // Time the handler takes with a piece is not the client's.
            if (m_busy) {
                m_samples.assign(1, {now, m_moved});
                m_progress = now;
                break;
            }
            // Too slow over the window, or no byte for a whole timeout; endBody() hands the
            // tooSlow case to the handler.
            if (tooSlow(now) || now - m_progress >= timeout())
                endBody(BodyEnd::tooSlow);
            break;
        case State::answering:
            // A worker is producing the next piece, so the time is not the client's.
            if (m_producing)
                break;
            // Progress counts bytes the client took, not bytes written into the kernel's buffer.
            if (const std::uint64_t sent = delivered(); sent > m_moved) {
                m_moved = sent;
                m_progress = now;
            }
            if (tooSlow(now) || now - m_progress >= timeout())
                closeNow();
            break;
        case State::lingering:
            // Lingering ends after kLingerTotal in all, or after kLingerIdle with nothing
            // received.
            if (now - m_since >= kLingerTotal || now - m_progress >= kLingerIdle)
                closeNow();
            break;
        case State::working:
        case State::waiting:
        // Working and waiting have no deadline of their own here; only the drain deadline above
        // ends them.
        case State::closed: break;
        }
    }

    // Bytes of the answer the client has acknowledged: what was written less what the kernel
    // still holds. A slow reader shows here long before the kernel lets us write again.
    std::uint64_t delivered()
    {
        int queued = 0;
        // SIOCOUTQ gives bytes still held in the send queue. Example: 100000 written with 30000
        // queued counts 70000 as delivered. If the ioctl fails, all written bytes count.
        if (::ioctl(m_socket.native_handle(), SIOCOUTQ, &queued) != 0)
            queued = 0;
        return m_answerWritten > std::uint64_t(queued) ? m_answerWritten - std::uint64_t(queued) : 0;
    }

    void enterPhase(State state)
    {
        m_state = state;
        m_since = m_progress = Clock::now();
        m_moved = 0;
        // One sample at the start, so the rate is measured from the start of this phase.
        m_samples.assign(1, {m_since, 0});
    }

    void read()
    {
        // At most one read is outstanding at a time.
        if (m_reading || m_state == State::closed)
            return;
        m_reading = true;
        if (m_state == State::body || m_state == State::lingering) {
            // A body is usually there already: read at once (Asio tries before it waits).
            const std::size_t want = prepareBuffer();
            m_socket.async_read_some(asio::buffer(m_in.data() + m_end, want),
                                     [self = shared_from_this()](const error_code &ec, std::size_t n) {
                                         self->m_reading = false;
                                         if (self->m_state == State::closed)
                                             return;
                                         if (ec)
                                             return self->closeNow();
                                         self->received(n);
                                     });
            return;
        }
        // Wait first, take a buffer only when there is something to read: an idle connection
        // holds no buffer at all.
        m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code &ec) {
            self->m_reading = false;
            if (self->m_state == State::closed)
                return;
            if (ec)
                return self->closeNow();
            self->receive();
        });
    }

    // Room for the next read at the end of the buffer; its size.
    std::size_t prepareBuffer()
    {
        // While lingering, earlier bytes are discarded and each read starts at the front.
        const bool discard = m_state == State::lingering;
        const std::size_t want = m_state == State::body || discard ? kBodyPiece : kHeadPiece;
        // An empty buffer starts again at offset 0 instead of growing.
        if (discard || m_begin == m_end) {
            m_begin = m_end = 0;
        } else if (m_begin > 0 && m_in.size() - m_end < want) {
            std::memmove(m_in.data(), m_in.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        // The buffer only grows here; process() and finishAnswer() drop it.
        if (m_in.size() < m_end + want)
            m_in.resize(m_end + want);
        return want;
    }

    void receive()
    {
        const std::size_t want = prepareBuffer();
        error_code ec;
        const std::size_t n = m_socket.read_some(asio::buffer(m_in.data() + m_end, want), ec);
        // Readiness can be reported when no data is there; then it waits again.
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            return read();
        // End of stream arrives as an error code, so a client's close ends the connection here.
        if (ec)
            return closeNow();
        received(n);
    }

    void received(std::size_t n)
    {
        // Any byte received counts as progress for the idle-time checks.
        m_progress = Clock::now();
        if (m_state == State::lingering) {
            // What a client sends on after its answer is not worth more than this.
            m_moved += n;
            // Lingering counts bytes only to stop at m_lingerBytes; the data is never kept.
            return m_moved > m_lingerBytes ? closeNow() : read();
        }
        m_end += n;
        // Only body bytes feed the rate; a head is bounded by its deadline instead.
        if (m_state == State::body)
            m_moved += n;
        process();
    }

    std::string_view pending() const { return {m_in.data() + m_begin, m_end - m_begin}; }

    void process()
    {
        for (;;) {
            switch (m_state) {
            case State::idle:
                if (m_begin == m_end) {
                    // Between requests a connection keeps no buffer.
                    if (m_in.capacity() > kHeadPiece && !m_reading)
                        std::vector<char>().swap(m_in);
                    m_begin = m_end = 0;
                    return read();
                }
                // Bytes already buffered (a pipelined request) begin the next head at once.
                m_state = State::head;
                m_headStart = Clock::now();
                continue;
            case State::head: {
                std::size_t used = 0;
                const auto head = m_parser.parseHead(pending(), used);
                if (head == RequestParser::Head::needMore)
                    return read();
                if (head == RequestParser::Head::fault)
                    return fail(m_parser.fault().status, faultMessage(m_parser.fault()));
                // What follows the head stays buffered as body or as the next request.
                m_begin += used;
                // The handler's answer, or its reading of the body, carries on from here.
                return beginRequest();
            }
            case State::body:
                return parseBody();
            case State::lingering:
                m_begin = m_end = 0;
                return read();
            default: return;
            }
        }
    }

    // The body goes through the handler on a worker: writing it to a disk may block, and the
    // network thread serves everyone else meanwhile. One piece at a time, so nothing more of
    // the client is read until the handler has taken the last.
    void parseBody()
    {
        m_busy = true;
        asio::post(*m_server.workers, [self = shared_from_this()] {
            std::size_t used = 0;
            auto body = RequestParser::Body::malformed;
            try {
                body = self->m_parser.parseBody(self->pending(), used, self->m_sink);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "glimra-upload-server: request failed: %s\n", error.what());
                body = RequestParser::Body::stopped;
            }
            asio::post(self->m_loop.io, [self, body, used] {
                self->m_busy = false;
                if (self->m_state != State::body)
                    return;
                self->m_begin += used;
                self->parsedBody(body);
            });
        });
    }

    void parsedBody(RequestParser::Body body)
    {
        switch (body) {
        case RequestParser::Body::needMore:
            // Needing more while over kBodyLeftover bytes remain unparsed means the parser cannot
            // use them. Example: 20000 bytes left over is treated as malformed.
            if (m_end - m_begin > kBodyLeftover)
                return endBody(BodyEnd::malformed);
            return read();
        // Only a fully read body lets the connection stay open for another request.
        case RequestParser::Body::complete: m_bodyRead = true; return endBody(BodyEnd::complete);
        case RequestParser::Body::stopped: return endBody(BodyEnd::stopped);
        case RequestParser::Body::malformed: return endBody(BodyEnd::malformed);
        }
    }

    void beginRequest()
    {
        ++m_requests;
        m_request = std::move(m_parser.request());
        m_haveRequest = true;
        // A request without a body counts as fully read.
        m_bodyRead = !m_request.hasBody();
        m_request.client = m_peer;
        if (m_server.draining)
            m_closeAfter = true;
        if (m_proxy) {
            std::string forwarded;
            // Every X-Forwarded-For field is joined with commas in the order sent, so
            // forwardedClient() reads them as one list from the right.
            for (const auto &[name, value] : m_request.headers)
                if (equalsIgnoringCase(name, "X-Forwarded-For"))
                    forwarded += (forwarded.empty() ? "" : ",") + value;
            m_request.client = forwardedClient(m_peer, forwarded, m_server.options.limits.trustedProxies);
            const std::string key = clientKey(m_request.client);
            // Behind a proxy the limit counts per request against the forwarded client; a refusal
            // is a 503 that no handler sees.
            if (!m_server.clients.acquire(key)) {
                HttpResponse busy = HttpResponse::text(503, "Too many connections from your address; try again later");
                busy.set("Retry-After", "5");
                return send(std::move(busy));
            }
            // Held until finishAnswer() or closeNow() releases it.
            m_requestKey = key;
        }
        m_state = State::working;
        // The handler creates the exchange for this request, and begin() decides the first step.
        guarded([this] {
            m_exchange = m_server.handler.exchange(m_request);
            follow(m_exchange->begin());
        });
    }

    // Runs a step of the handler; an exception is a 500, and the connection closes after it.
    template<class Step>
    void guarded(Step step)
    {
        try {
            step();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "glimra-upload-server: request failed: %s\n", error.what());
            HttpResponse failed = HttpResponse::text(500, "The server failed to handle the request");
            failed.close = true;
            send(std::move(failed));
        }
    }

    // Carries out a handler's decision: answer now or after a delay, read the body, or run work on
    // a worker.
    void follow(Next next)
    {
        switch (next.kind) {
        case Next::Kind::answer:
            if (next.delay.count() > 0) {
                m_state = State::waiting;
                m_delay.expires_after(next.delay);
                // closeNow() cancels m_delay, so a closed connection gets an error here and sends
                // nothing.
                m_delay.async_wait(
                    [self = shared_from_this(), response = std::move(next.response)](const error_code &ec) mutable {
                        if (!ec && self->m_state == State::waiting)
                            self->send(std::move(response));
                    });
                return;
            }
            return send(std::move(next.response));
        case Next::Kind::readBody:
            enterPhase(State::body);
            // Called by the parser on a worker inside parseBody().
            m_sink = [this](const char *data, std::size_t size) { return m_exchange->body(data, size); };
            // 100 Continue goes only to an HTTP/1.1 client that asked for it and has sent no body
            // byte yet.
            if (m_request.expectContinue && m_request.version == 11 && !m_bodyRead && m_begin == m_end) {
                m_writing = true;
                asio::async_write(m_socket, asio::buffer(kContinue, std::strlen(kContinue)),
                                  [self = shared_from_this()](const error_code &ec, std::size_t) {
                                      self->m_writing = false;
                                      if (self->m_state == State::closed)
                                          return;
                                      if (ec)
                                          return self->closeNow();
                                      // process() then starts parseBody(), which with nothing
                                      // buffered asks for more and starts a read.
                                      self->process();
                                  });
                return;
            }
            // Body bytes already buffered go straight to the parser.
            return process();
        case Next::Kind::work:
            m_state = State::working;
            asio::post(*m_server.workers, [self = shared_from_this(), work = std::move(next.work)] {
                HttpResponse response;
                try {
                    response = work();
                } catch (const std::exception &error) {
                    std::fprintf(stderr, "glimra-upload-server: request failed: %s\n", error.what());
                    response = HttpResponse::text(500, "The server failed to handle the request");
                    response.close = true;
                }
                asio::post(self->m_loop.io, [self, response = std::move(response)]() mutable {
                    // The result is dropped if the connection closed or moved on meanwhile.
                    if (self->m_state == State::working)
                        self->send(std::move(response));
                });
            });
            return;
        }
    }

    // The handler's end() runs on a worker too (it finishes writing the body to the disk).
    void endBody(BodyEnd how)
    {
        // Working stops the body checks. m_tooSlow makes send() skip lingering, since the client
        // was too slow to be worth reading.
        m_state = State::working;
        m_tooSlow = how == BodyEnd::tooSlow;
        asio::post(*m_server.workers, [self = shared_from_this(), how] {
            self->m_sink = nullptr;
            Next next;
            try {
                next = self->m_exchange->end(how);
                if (next.kind == Next::Kind::readBody)
                    throw std::logic_error("a body was asked for after it ended");
                if (next.kind == Next::Kind::work)
                    next = Next::answer(next.work());
            } catch (const std::exception &error) {
                std::fprintf(stderr, "glimra-upload-server: request failed: %s\n", error.what());
                next = Next::answer(HttpResponse::text(500, "The server failed to handle the request"));
                next.response.close = true;
            }
            asio::post(self->m_loop.io, [self, next = std::move(next)]() mutable {
                if (self->m_state == State::working)
                    self->follow(std::move(next));
            });
        });
    }

    // A request refused before any handler saw it; the connection closes after the answer.
    void fail(int status, const std::string &message)
    {
        // With no request, send() closes after the answer and lingers unless the client was too
        // slow.
        m_haveRequest = false;
        m_tooSlow = status == 408;
        HttpResponse response = HttpResponse::text(status, message);
        response.close = true;
        send(std::move(response));
    }

    void send(HttpResponse response)
    {
        if (m_state == State::closed)
            return;
        const bool head = m_haveRequest && m_request.method == "HEAD";
        const bool bodyUnread = m_haveRequest && !m_bodyRead;
        // An unread body forces close, since its bytes would otherwise be read as the next
        // request.
        m_close = response.close || m_closeAfter || !m_haveRequest || !m_request.keepAlive || bodyUnread
                  || m_server.draining;
        // The client may still be sending what nobody reads: let it, for a while. After a
        // refused head that is little: a polite client was not sending a body then.
        m_lingerAfter = (bodyUnread || !m_haveRequest) && !m_tooSlow;
        m_lingerBytes = bodyUnread ? kLingerBytes : kLingerAfterHead;
        // 1xx, 204 and 304 answers carry neither Content-Length nor a body.
        const bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status)
                          + "\r\nDate: " + httpDate(std::time(nullptr)) + "\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        // A HEAD answer states the full length while its body is left out.
        if (!bodyless)
            out += "Content-Length: " + std::to_string(response.length()) + "\r\n";
        if (m_close)
            out += "Connection: close\r\n";
        out += "\r\n";
        // Lets logAnswer() report body bytes without the head.
        m_headBytes = out.size();
        if (!head && !bodyless && !response.source)
            out += response.body;
        m_out = std::move(out);
        m_outAt = 0;
        // A source is used only when its bytes are actually sent.
        m_sourceLeft = head || bodyless || !response.source ? 0 : response.sourceLength;
        m_source = m_sourceLeft > 0 ? response.source : nullptr;
        m_status = response.status;
        m_answerWritten = 0;
        m_answerStarted = true;
        m_logged = false;
        // Resets m_moved; check() then raises it from delivered() to judge the client's reading
        // pace.
        enterPhase(State::answering);
        write();
    }

    // Writes m_out in pieces until it is done, then asks the source for the next piece, then
    // finishes the answer.
    void write()
    {
        if (m_state == State::closed)
            return;
        if (m_outAt < m_out.size()) {
            m_writing = true;
            m_socket.async_write_some(asio::buffer(m_out.data() + m_outAt, m_out.size() - m_outAt),
                                      [self = shared_from_this()](const error_code &ec, std::size_t n) {
                                          self->m_writing = false;
                                          if (self->m_state == State::closed)
                                              return;
                                          if (ec)
                                              return self->closeNow();
                                          self->m_outAt += n;
                                          self->m_answerWritten += n;
                                          self->write();
                                      });
            return;
        }
        if (m_sourceLeft > 0)
            return produce();
        finishAnswer();
    }

    void produce()
    {
        // Never asks for more than the promised length still owed.
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(m_sourceLeft, m_source->pieceSize()));
        m_out.clear();
        m_outAt = 0;
        // A source that does not block is read on the loop thread, avoiding a round trip to the
        // workers.
        if (!m_source->blocking()) {
            const bool ok = m_source->next(m_out, piece);
            return produced(ok);
        }
        // m_producing makes check() skip the pace test while a worker reads the source.
        m_producing = true;
        asio::post(*m_server.workers, [self = shared_from_this(), piece] {
            std::string out;
            bool ok = false;
            try {
                // An exception leaves ok false, and produced() then ends the connection.
                ok = self->m_source->next(out, piece);
            } catch (const std::exception &) {
            }
            asio::post(self->m_loop.io, [self, ok, out = std::move(out)]() mutable {
                self->m_producing = false;
                // Time spent in the source is not counted against the client.
                self->m_progress = Clock::now();
                if (self->m_state != State::answering)
                    return;
                self->m_out = std::move(out);
                self->produced(ok);
            });
        });
    }

    void produced(bool ok)
    {
        // The length is promised already: a body that cannot be had ends the connection.
        if (!ok || m_out.empty())
            return closeNow();
        // Extra bytes beyond the promised length are cut. Example: 1000 owed and 1500 produced
        // sends 1000.
        if (m_out.size() > m_sourceLeft)
            m_out.resize(std::size_t(m_sourceLeft));
        m_sourceLeft -= m_out.size();
        write();
    }

    void logAnswer()
    {
        m_logged = true;
        AccessRecord record;
        record.request = m_haveRequest ? &m_request : nullptr;
        record.client = m_haveRequest ? m_request.client : m_peer;
        record.status = m_status;
        // Body bytes only. Example: 1200 written with a 200-byte head logs 1000.
        record.bytes = m_answerWritten > m_headBytes ? m_answerWritten - m_headBytes : 0;
        // Measured from when the head began to arrive.
        record.seconds = std::chrono::duration<double>(Clock::now() - m_headStart).count();
        m_server.handler.log(record);
    }

    void releaseRequestSlot()
    {
        if (!m_requestKey.empty()) {
            m_server.clients.release(m_requestKey);
            // Clearing the key makes a second release do nothing.
            m_requestKey.clear();
        }
    }

    void finishAnswer()
    {
        logAnswer();
        m_answerStarted = false;
        m_exchange.reset();
        m_source.reset();
        releaseRequestSlot();
        // The close path either ends now or half-closes and lingers; otherwise the connection is
        // kept for the next request.
        if (m_close) {
            if (!m_lingerAfter)
                return closeNow();
            error_code ec;
            // Half-closing lets the client see the whole answer while its remaining input is still
            // read and dropped.
            m_socket.shutdown(tcp::socket::shutdown_send, ec);
            enterPhase(State::lingering);
            m_begin = m_end = 0;
            // The buffer is dropped unless a read in flight still writes into it.
            if (!m_reading)
                std::vector<char>().swap(m_in);
            return read();
        }
        m_parser.reset();
        m_haveRequest = false;
        m_out = std::string();
        enterPhase(State::idle);
        // process() starts the next request at once if its bytes are already buffered.
        process();
    }

    HttpServer::Impl &m_server;
    Loop &m_loop;
    tcp::socket m_socket;
    asio::steady_timer m_ticker;
    asio::steady_timer m_delay;
    const std::string m_peer;
    // What this connection counts against in the per-client limit; empty for a trusted proxy,
    // whose requests count against their own clients instead (m_requestKey).
    const std::string m_key;
    const bool m_proxy;
    // The key of the current proxied request's slot in ClientTable; empty when none is held.
    std::string m_requestKey;
    RequestParser m_parser;
    RequestParser::Sink m_sink;

    std::vector<char> m_in;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_reading = false;
    bool m_writing = false;
    // A worker has the body's pending bytes.
    bool m_busy = false;

    State m_state = State::head;
    Clock::time_point m_since;
    Clock::time_point m_headStart;
    Clock::time_point m_progress;
    // Bytes moved in this phase, and their count at each tick of the rate window.
    std::uint64_t m_moved = 0;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_samples;
    // Requests begun on this connection; check() uses it to tell a silent new connection apart.
    std::uint64_t m_requests = 0;

    HttpRequest m_request;
    bool m_haveRequest = false;
    bool m_bodyRead = false;
    // The handler's state for the current request; reset after each answer.
    std::unique_ptr<Exchange> m_exchange;
    // Set by drain(), or by a request begun while the server drains.
    bool m_closeAfter = false;

    std::string m_out;
    // How much of m_out is already written.
    std::size_t m_outAt = 0;
    std::size_t m_headBytes = 0;
    std::shared_ptr<BodySource> m_source;
    std::uint64_t m_sourceLeft = 0;
    // Includes the head; delivered() and logAnswer() both rely on that.
    std::uint64_t m_answerWritten = 0;
    bool m_producing = false;
    bool m_close = false;
    bool m_lingerAfter = false;
    // The client was too slow: there is no point in reading more of it.
    bool m_tooSlow = false;
    std::uint64_t m_lingerBytes = kLingerBytes;
    // Set while an answer is under way, so that closeNow() logs it if it is cut off.
    bool m_answerStarted = false;
    bool m_logged = false;
    int m_status = 0;
};

} // namespace

int HttpServer::Impl::bind()
{
    // A connection is a descriptor: raise the soft limit as far as the hard one allows.
    rlimit limit{};
    // Example: 1000 connections want 1064 descriptors. With a hard limit of 800, the soft limit
    // becomes 800 and 736 connections are allowed. A soft limit of 128 or less allows 64.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        const rlim_t wanted = rlim_t(options.limits.connections) + kSpareDescriptors;
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = std::min(wanted, limit.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            ::getrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limit.rlim_cur < wanted) {
            const std::size_t fit = limit.rlim_cur > 2 * kSpareDescriptors ? std::size_t(limit.rlim_cur - kSpareDescriptors) : 64;
            std::fprintf(stderr,
                         "glimra-upload-server: only %llu open files allowed: at most %zu connections instead of %zu\n",
                         static_cast<unsigned long long>(limit.rlim_cur), fit, options.limits.connections);
            options.limits.connections = fit;
        }
    }

    error_code ec;
    // The host must be a literal IP address; no name is resolved.
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + options.host + ": not an IP address");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
    // The acceptor and its retry timer run on the first loop.
    acceptor = std::make_unique<tcp::acceptor>(loops.front()->io);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec)
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
        acceptor->listen(SOMAXCONN, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port) + " ("
                                 + ec.message() + ")");
    acceptRetry = std::make_unique<asio::steady_timer>(loops.front()->io);
    // The port actually bound, which differs from the option when that was 0.
    return acceptor->local_endpoint().port();
}

void HttpServer::Impl::refuse(tcp::socket &socket, const char *message)
{
    const std::string answer = refusal(message);
    error_code ec;
    socket.non_blocking(true, ec);
    // One non-blocking send; errors are ignored because the socket is closed right after.
    socket.send(asio::buffer(answer), 0, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

void HttpServer::Impl::closed(const std::string &key)
{
    if (!key.empty())
        clients.release(key);
    // Pairs with the ++open in accept().
    --open;
}

void HttpServer::Impl::accept()
{
    // Accepted sockets go round-robin to the loops.
    Loop &loop = *loops[nextLoop];
    nextLoop = (nextLoop + 1) % loops.size();
    acceptor->async_accept(loop.io, [this, &loop](const error_code &ec, tcp::socket socket) {
        // While draining, the accepted socket is dropped and no further accept is started.
        if (ec == asio::error::operation_aborted || draining)
            return;
        // Any other accept error waits 100 ms before the next try, so the loop does not spin.
        if (ec) {
            // Out of descriptors, most likely: try again in a moment rather than spin.
            acceptRetry->expires_after(std::chrono::milliseconds(100));
            acceptRetry->async_wait([this](const error_code &waited) {
                if (!waited && !draining)
                    accept();
            });
            return;
        }
        error_code peerError;
        // The peer may already be gone, in which case the socket is dropped.
        auto address = socket.remote_endpoint(peerError).address();
        if (peerError) {
            socket.close(peerError);
            return accept();
        }
        // A v4-mapped peer becomes plain IPv4 text, so IPv4 trusted blocks and clientKey() treat
        // it as IPv4.
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        const std::string peer = address.to_string();
        const bool proxy = isTrusted(peer, options.limits.trustedProxies);
        // A trusted proxy takes no connection slot; its requests are counted one by one instead.
        const std::string key = proxy ? std::string() : clientKey(peer);
        // The total limit is checked before the per-client one, so a refused connection never
        // holds a client slot.
        if (open >= options.limits.connections) {
            refuse(socket, "The server is busy; try again later");
        } else if (!key.empty() && !clients.acquire(key)) {
            refuse(socket, "Too many connections from your address; try again later");
        } else {
            ++open;
            auto connection = std::make_shared<Connection>(*this, loop, std::move(socket), peer, key);
            // start() runs on the connection's own loop thread.
            asio::post(loop.io, [connection] { connection->start(); });
        }
        // Every accepted socket, refused or not, is followed by the next accept.
        accept();
    });
}

void HttpServer::Impl::start()
{
    started = true;
    // Posted before the threads start, so the first loop runs it once it begins.
    asio::post(loops.front()->io, [this] { accept(); });
    for (auto &loop : loops) {
        loop->thread = std::thread([&io = loop->io] {
            // The work guard keeps run() going when a loop has nothing to do.
            auto guard = asio::make_work_guard(io);
            io.run();
        });
    }
}

void HttpServer::Impl::stop()
{
    stopped = true;
    if (!started)
        return;
    const auto deadline = Clock::now() + options.limits.drainTime;
    // The deadline is stored before draining is set, so a tick that sees draining also sees the
    // deadline.
    drainDeadline = deadline.time_since_epoch().count();
    draining = true;
    asio::post(loops.front()->io, [this] {
        error_code ec;
        // The acceptor is closed on its own loop thread.
        acceptor->close(ec);
        acceptRetry->cancel();
    });
    for (auto &loop : loops) {
        asio::post(loop->io, [&loop = *loop] {
            // A copy, because drain() may call closeNow(), which erases from the set.
            const std::vector<Connection *> connections(loop.connections.begin(), loop.connections.end());
            for (Connection *connection : connections)
                connection->drain();
        });
    }
    // Connections past the deadline close themselves on their next tick.
    while (open > 0 && Clock::now() < deadline + 2 * kTick)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto &loop : loops) {
        asio::post(loop->io, [&loop = *loop] {
            const std::vector<Connection *> connections(loop.connections.begin(), loop.connections.end());
            for (Connection *connection : connections)
                connection->closeNow();
        });
    }
    const auto closing = Clock::now() + std::chrono::seconds(1);
    while (open > 0 && Clock::now() < closing)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Loops stop only after the connections had a moment to close on their own threads.
    for (auto &loop : loops) {
        loop->io.stop();
        if (loop->thread.joinable())
            loop->thread.join();
    }
    // A worker may still wait on the store; it is not waited for longer than a moment.
    workers->stop();
    // The join waits on another thread for at most 2 s. If it times out, the pool is released
    // undestroyed, since destroying it would wait for the busy worker.
    auto joined = std::make_shared<std::atomic<bool>>(false);
    std::thread joiner([pool = workers.get(), joined] {
        pool->join();
        *joined = true;
    });
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (!*joined && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (*joined) {
        joiner.join();
    } else {
        joiner.detach();
        (void)workers.release();
        std::fprintf(stderr, "glimra-upload-server: a call to the store was still under way at the end\n");
    }
}

HttpServer::HttpServer(const ServerOptions &options, HttpHandler &handler)
    : m_impl(std::make_unique<Impl>(options, handler))
{
}

HttpServer::~HttpServer() = default;

int HttpServer::bind()
{
    return m_impl->bind();
}

void HttpServer::start()
{
    m_impl->start();
}

void HttpServer::stop()
{
    m_impl->stop();
}

// Connections accepted and not yet closed.
std::size_t HttpServer::openConnections() const
{
    return m_impl->open;
}

} // namespace glimra::server
