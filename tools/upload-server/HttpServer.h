#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "HttpMessage.h"
#include "Options.h"

namespace glimra::server {

// What a request's handler wants next.
struct Next
{
    enum class Kind { answer, readBody, work };
    Kind kind = Kind::answer;
    HttpResponse response;
    // Computes the answer on a worker thread (calls that wait on a remote store).
    std::function<HttpResponse()> work;
    // The answer goes out no sooner than this.
    std::chrono::milliseconds delay{0};

    static Next answer(HttpResponse response, std::chrono::milliseconds delay = {})
    {
        return {Kind::answer, std::move(response), {}, delay};
    }
    static Next readBody() { return {Kind::readBody, {}, {}, {}}; }
    static Next later(std::function<HttpResponse()> work) { return {Kind::work, {}, std::move(work), {}}; }
};

enum class BodyEnd {
    complete,
    // The handler's body() said stop.
    stopped,
    // The client sent it too slowly.
    tooSlow,
    // Its chunked framing was broken.
    malformed,
};

// One request as its handler sees it. begin() comes on the connection's network thread and must
// not wait; body() and end(), and work given to Next::later(), run on a worker (one call at a
// time, in order), as they may wait on a disk or a store. The exchange outlives them all. A
// client that goes away before the answer just ends the exchange (its destructor cleans up).
class Exchange
{
public:
    virtual ~Exchange() = default;
    // The head has been read. An answer given here leaves a body unread: the connection then
    // closes after the answer.
    virtual Next begin() = 0;
    // A piece of the body, after begin() asked for it; false stops reading.
    virtual bool body(const char *, std::size_t) { return true; }
    // The body has ended; only answer() or later() are taken here.
    virtual Next end(BodyEnd) { return Next::answer(HttpResponse::text(400, "Bad request")); }
};

struct AccessRecord
{
    // Null when the request could not be read.
    const HttpRequest *request = nullptr;
    std::string client;
    int status = 0;
    // Body bytes sent.
    std::uint64_t bytes = 0;
    double seconds = 0;
};

class HttpHandler
{
public:
    virtual ~HttpHandler() = default;
    virtual std::unique_ptr<Exchange> exchange(const HttpRequest &request) = 0;
    // Called from any network thread, once per answered request.
    virtual void log(const AccessRecord &record) = 0;
};

// HTTP/1.1 on an event loop per core: a connection costs a small buffer and a timer, not a
// thread, whatever it does. Each one is held to the limits: the head's size, field count and
// time; the client's pace while it sends a body or reads an answer; idle keep-alive time; the
// number of connections in all and per client. Bodies, and calls to the disk or a remote store,
// run on a pool of `--threads` workers.
class HttpServer
{
public:
    HttpServer(const ServerOptions &options, HttpHandler &handler);
    ~HttpServer();

    // Opens the listening socket; returns its port. Throws std::runtime_error.
    int bind();
    // Serves on threads of its own until stop().
    void start();
    // Stops accepting, closes idle connections, lets requests under way finish for up to the
    // drain time and then closes the rest. Returns once every connection is closed.
    void stop();
    std::size_t openConnections() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace glimra::server
