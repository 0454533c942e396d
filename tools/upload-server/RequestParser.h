#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "HttpMessage.h"

namespace glimra::server {

// Reads one HTTP/1.1 request at a time, strictly: what RFC 9112 lets a server refuse is refused,
// so that this server and any proxy in front of it cannot disagree on where a request ends.
// The head must arrive whole within the limits before anything of it is parsed; the body is
// handed on as it streams in.
class RequestParser
{
public:
    struct Limits
    {
        // The request line and the header fields together, line ends included.
        std::size_t headBytes = 16 * 1024;
        std::size_t fields = 64;
    };

    // Why a request was refused: the status to answer, after which the connection closes.
    struct Fault
    {
        int status = 0;
        const char *reason = "";
    };

    enum class Head { needMore, done, fault };
    enum class Body { needMore, complete, stopped, malformed };
    // Receives the body's content (chunked framing removed); false stops the parse.
    using Sink = std::function<bool(const char *data, std::size_t size)>;

    explicit RequestParser(Limits limits);
    ~RequestParser();
    RequestParser(const RequestParser &) = delete;
    RequestParser &operator=(const RequestParser &) = delete;

    // Starts over for the next request.
    void reset();
    // Looks for a whole head at the start of `data`. On done, `used` bytes were the head (and any
    // empty lines before it) and request() holds it; on fault, fault() says why.
    Head parseHead(std::string_view data, std::size_t &used);
    // The body: takes `used` bytes of `data`. needMore with nothing used and much left over means
    // the client sends a chunk line without end: the caller bounds what it keeps.
    Body parseBody(std::string_view data, std::size_t &used, const Sink &sink);

    HttpRequest &request();
    const Fault &fault() const;

private:
    class Impl;
    Limits m_limits;
    std::unique_ptr<Impl> m_impl;
    Fault m_fault;
};

} // namespace glimra::server
