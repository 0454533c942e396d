#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimra::server {

using Headers = std::vector<std::pair<std::string, std::string>>;

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// A request whose head has been read and checked.
struct HttpRequest
{
    std::string method;
    // As sent (origin form; an absolute form is reduced to its path and query).
    std::string target;
    // The target up to the query.
    std::string path;
    // 10 or 11.
    int version = 11;
    // Names as sent, values without surrounding white space, in order.
    Headers headers;
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    bool keepAlive = true;
    bool expectContinue = false;
    // The peer's address, or the client's behind a trusted proxy.
    std::string client;

    bool hasBody() const { return chunked || contentLength.value_or(0) > 0; }
    // The first field of this name, or null.
    const std::string *find(std::string_view name) const;
    std::string header(std::string_view name) const;
};

// Produces an answer's body piece by piece, so that no answer is held whole in memory.
class BodySource
{
public:
    virtual ~BodySource() = default;
    // next() may wait on the network (a remote store): it then runs on a worker thread.
    virtual bool blocking() const = 0;
    // The most next() is asked for at once.
    virtual std::size_t pieceSize() const { return 64 * 1024; }
    // Appends the next bytes, at most `max`, to `out`; false when the body cannot be had (the
    // connection is then cut, as its length was promised).
    virtual bool next(std::string &out, std::size_t max) = 0;
};

struct HttpResponse
{
    int status = 200;
    Headers headers;
    // The body, unless `source` gives it.
    std::string body;
    std::shared_ptr<BodySource> source;
    std::uint64_t sourceLength = 0;
    // The connection ends after this answer.
    bool close = false;

    static HttpResponse text(int status, std::string message);
    void set(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
    std::uint64_t length() const { return source ? sourceLength : body.size(); }
};

const char *reasonPhrase(int status);

} // namespace glimra::server
