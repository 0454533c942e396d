#include "UploadServer.h"

#include <sys/socket.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Connection.h"
#include "Links.h"
#include "Multipart.h"
#include "PngCheck.h"
#include "Spool.h"

namespace glimra::server {

namespace {

using httplib::Request;
using httplib::Response;

// Room in a request body for the form's boundaries and part headers around the file.
constexpr std::uint64_t kFormAllowance = 64 * 1024;
constexpr std::size_t kKeepAliveRequests = 100;
constexpr std::time_t kKeepAliveSeconds = 5;
constexpr auto kYieldAfter = std::chrono::milliseconds(500);
const char *const kText = "text/plain; charset=utf-8";
const char *const kCannotStore = "The server cannot store captures right now; try again later";

// The connection served by this worker thread.
thread_local Connection *t_connection = nullptr;

void answer(Response &response, int status, const std::string &message)
{
    response.status = status;
    response.set_content(message, kText);
}

// For answers given while the client may still be sending a body nobody reads.
void closeAfterResponse(Response &response)
{
    response.set_header("Connection", "close");
    if (t_connection)
        t_connection->closeAfterResponse();
}

void answerAndClose(Response &response, int status, const std::string &message)
{
    answer(response, status, message);
    closeAfterResponse(response);
}

std::string sizeText(std::uint64_t bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// For the log: printable ASCII as it is, everything else as \xHH, quotes escaped.
std::string logField(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out.empty() ? "-" : out;
}

std::string httpDate(std::time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// The bearer key of the request, or empty.
std::string bearerKey(const Request &request)
{
    const std::string header = request.get_header_value("Authorization");
    const std::string scheme = "bearer ";
    if (header.size() <= scheme.size())
        return {};
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return {};
    const auto first = header.find_first_not_of(" \t", scheme.size());
    if (first == std::string::npos)
        return {};
    const auto last = header.find_last_not_of(" \t");
    return header.substr(first, last - first + 1);
}

// A worker per connection, counting the connections that wait for one: an idle keep-alive
// connection gives its worker up to them.
class WorkerPool final : public httplib::ThreadPool
{
public:
    WorkerPool(std::size_t threads, std::atomic<int> &waiting) : ThreadPool(threads), m_waiting(waiting) {}

    void enqueue(std::function<void()> job) override
    {
        ++m_waiting;
        ThreadPool::enqueue([this, job = std::move(job)] {
            --m_waiting;
            job();
        });
    }

private:
    std::atomic<int> &m_waiting;
};

// The multipart form of one upload as it streams in: the part "file" goes to a spool file,
// other parts are skipped.
class UploadForm
{
public:
    enum class Fault { none, noFile, twoFiles, notPng, tooLarge, storage };

    UploadForm(std::filesystem::path spoolFolder, std::uint64_t maxSize)
        : m_spoolFolder(std::move(spoolFolder)), m_maxSize(maxSize)
    {
    }

    bool beginPart(const std::string &name)
    {
        m_inFile = name == "file";
        if (!m_inFile)
            return true;
        if (m_file || m_fault == Fault::notPng)
            return fail(Fault::twoFiles);
        try {
            m_file = std::make_unique<SpoolFile>(m_spoolFolder);
        } catch (const StorageUnavailable &error) {
            m_storageError = error.what();
            return fail(Fault::storage);
        }
        return true;
    }

    bool append(const char *data, std::size_t size)
    {
        if (!m_inFile)
            return true;
        if (m_file->size() + m_head.size() + size > m_maxSize)
            return fail(Fault::tooLarge);
        // The first bytes are held back until they show a PNG.
        if (!m_headChecked) {
            const std::size_t take = std::min(size, kPngHeaderSize - m_head.size());
            m_head.append(data, take);
            data += take;
            size -= take;
            if (m_head.size() < kPngHeaderSize)
                return true;
            if (!looksLikePng(m_head))
                return fail(Fault::notPng);
            m_headChecked = true;
            if (!write(m_head.data(), m_head.size()))
                return false;
            m_head.clear();
        }
        return size == 0 || write(data, size);
    }

    // After the whole form was read: the file, or the fault.
    std::optional<SpooledFile> finish()
    {
        if (!m_file)
            return fail(Fault::noFile), std::nullopt;
        if (!m_headChecked)
            return fail(Fault::notPng), std::nullopt;
        try {
            return m_file->finish();
        } catch (const StorageUnavailable &error) {
            m_storageError = error.what();
            return fail(Fault::storage), std::nullopt;
        }
    }

    Fault fault() const { return m_fault; }
    const std::string &storageError() const { return m_storageError; }

private:
    bool fail(Fault fault)
    {
        if (m_fault == Fault::none)
            m_fault = fault;
        return false;
    }

    bool write(const char *data, std::size_t size)
    {
        if (m_file->write(data, size))
            return true;
        m_storageError = "the disk refused the capture";
        return fail(Fault::storage);
    }

    std::filesystem::path m_spoolFolder;
    std::uint64_t m_maxSize;
    std::unique_ptr<SpoolFile> m_file;
    std::string m_head;
    std::string m_storageError;
    bool m_inFile = false;
    bool m_headChecked = false;
    Fault m_fault = Fault::none;
};

} // namespace

UploadServer::UploadServer(const ServerOptions &options, Storage &storage, ApiKeys &keys)
    : m_options(options), m_storage(storage), m_keys(keys), m_rateLimiter(options.rateLimit)
{
    new_task_queue = [this] { return new WorkerPool(std::size_t(m_options.threads), m_waiting); };
    set_keep_alive_max_count(kKeepAliveRequests);
    set_keep_alive_timeout(kKeepAliveSeconds);
    set_pre_routing_handler([this](const Request &request, Response &response) { return route(request, response); });
    set_expect_100_continue_handler([this](const Request &request, Response &response) {
        if (route(request, response) == HandlerResponse::Handled) {
            closeAfterResponse(response);
            return response.status;
        }
        if (request.method == "POST") {
            if (!admitUpload(request, response))
                return response.status;
            t_connection->notes.uploadAdmitted = true;
        }
        return 100;
    });
    Post("/upload", [this](const Request &request, Response &response, const httplib::ContentReader &reader) {
        upload(request, response, reader);
    });
    Get(R"(/f/([^/]+)\.png)", [this](const Request &request, Response &response) { download(request, response); });
    Get("/healthz", [](const Request &, Response &response) { answer(response, 200, "ok"); });
    set_exception_handler([](const Request &, Response &response, std::exception_ptr error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "glimra-upload-server: request failed: %s\n", what.c_str());
        answerAndClose(response, 500, "The server failed to handle the request");
    });
    // The library answers 400 itself when the headers could not be read; a client that was too
    // slow learns so.
    set_error_handler(HandlerWithResponse([](const Request &, Response &response) {
        if (!t_connection || !t_connection->timedOut())
            return HandlerResponse::Unhandled;
        answerAndClose(response, 408, "The request was too slow and timed out");
        return HandlerResponse::Handled;
    }));
    set_logger([this](const Request &request, const Response &response) { log(request, response); });
}

int UploadServer::bind()
{
    const int port = m_options.port == 0 ? bind_to_any_port(m_options.host)
                                         : (bind_to_port(m_options.host, m_options.port) ? m_options.port : -1);
    if (port < 0)
        throw std::runtime_error("cannot listen on " + m_options.host + ":" + std::to_string(m_options.port)
                                 + " (address in use or not available)");
    // The library listens with a backlog of 5: a burst of clients would wait for SYN retries.
    ::listen(svr_sock_, SOMAXCONN);
    m_linkBase = m_options.linkBase(port);
    return port;
}

bool UploadServer::serve()
{
    return listen_after_bind();
}

bool UploadServer::process_and_close_socket(socket_t sock)
{
    Connection connection(sock, m_options.timeout);
    t_connection = &connection;
    for (std::size_t left = kKeepAliveRequests; left > 0; --left) {
        // Between requests, a connection idle for a moment gives its worker to one that waits.
        // Not at once: a client may be sending its next request right then.
        const auto idleSince = std::chrono::steady_clock::now();
        const bool first = left == kKeepAliveRequests;
        const auto giveUp = [this, first, idleSince] {
            return svr_sock_ == INVALID_SOCKET
                   || (!first && m_waiting > 0 && std::chrono::steady_clock::now() - idleSince > kYieldAfter);
        };
        if (!connection.awaitRequest(std::chrono::seconds(kKeepAliveSeconds), giveUp))
            break;
        connection.beginRequest();
        bool closedByClient = false;
        const bool served = process_request(connection, left == 1, closedByClient, [this, &connection](Request &request) {
            connection.beginBody();
            if (request.method == "POST") {
                connection.limitBody(m_options.maxSize + kFormAllowance);
                // Without a multipart content type the library hands the raw body to the
                // upload handler, whose parser is much faster than the library's own.
                connection.notes.contentType = request.get_header_value("Content-Type");
                request.headers.erase("Content-Type");
            }
        });
        if (!served || closedByClient || connection.closingAfterResponse() || connection.timedOut())
            break;
    }
    t_connection = nullptr;
    connection.close();
    return true;
}

httplib::Server::HandlerResponse UploadServer::route(const Request &request, Response &response)
{
    const std::string &path = request.path;
    const bool reading = request.method == "GET" || request.method == "HEAD";
    const bool link = path.rfind("/f/", 0) == 0 && path.find('/', 3) == std::string::npos;
    if (path == "/upload" ? request.method == "POST" : (path == "/healthz" || link) && reading)
        return HandlerResponse::Unhandled;
    if (path == "/upload" || path == "/healthz" || link) {
        answer(response, 405, "Method not allowed");
        response.set_header("Allow", path == "/upload" ? "POST" : "GET, HEAD");
    } else {
        answer(response, 404, "Not found");
    }
    // A body that comes with a refused request is never read.
    if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding"))
        closeAfterResponse(response);
    return HandlerResponse::Handled;
}

std::string UploadServer::tooLargeMessage() const
{
    return "The capture is larger than the limit of " + sizeText(m_options.maxSize);
}

bool UploadServer::admitUpload(const Request &request, Response &response)
{
    const KeyCheck key = m_keys.check(bearerKey(request));
    if (key.status == KeyStatus::unknown) {
        answerAndClose(response, 401, "Missing or invalid API key");
        response.set_header("WWW-Authenticate", "Bearer");
        return false;
    }
    if (key.status == KeyStatus::disabled) {
        answerAndClose(response, 403, "This API key is not allowed to upload");
        return false;
    }
    const std::string encoding = request.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") {
        answerAndClose(response, 415, "Compressed uploads are not accepted");
        return false;
    }
    if (multipartBoundary(t_connection->notes.contentType).empty()) {
        answerAndClose(response, 400, "Expected a multipart form with a part named \"file\"");
        return false;
    }
    if (request.has_header("Content-Length")
        && request.get_header_value<std::uint64_t>("Content-Length") > m_options.maxSize + kFormAllowance) {
        answerAndClose(response, 413, tooLargeMessage());
        return false;
    }
    if (const auto wait = m_rateLimiter.take(key.digest, RateLimiter::Clock::now())) {
        answerAndClose(response, 429,
                       "Too many uploads with this key; try again in " + std::to_string(wait->count()) + " s");
        response.set_header("Retry-After", std::to_string(wait->count()));
        return false;
    }
    return true;
}

void UploadServer::upload(const Request &request, Response &response, const httplib::ContentReader &reader)
{
    Connection &connection = *t_connection;
    if (!connection.notes.uploadAdmitted && !admitUpload(request, response))
        return;

    UploadForm form(m_storage.spoolFolder(), m_options.maxSize);
    MultipartParser parser(
        multipartBoundary(connection.notes.contentType), [&form](const std::string &name) { return form.beginPart(name); },
        [&form](const char *data, std::size_t size) { return form.append(data, size); });
    const bool read = reader([&parser](const char *data, std::size_t size) { return parser.feed(data, size); })
                      && parser.complete();
    std::optional<SpooledFile> file;
    if (read)
        file = form.finish();
    if (!file) {
        switch (form.fault()) {
        case UploadForm::Fault::tooLarge: return answerAndClose(response, 413, tooLargeMessage());
        case UploadForm::Fault::notPng: return answerAndClose(response, 415, "The file is not a PNG image");
        case UploadForm::Fault::noFile: return answerAndClose(response, 400, "The form has no part named \"file\"");
        case UploadForm::Fault::twoFiles:
            return answerAndClose(response, 400, "The form has more than one part named \"file\"");
        case UploadForm::Fault::storage:
            std::fprintf(stderr, "glimra-upload-server: cannot receive an upload: %s\n", form.storageError().c_str());
            return answerAndClose(response, 503, kCannotStore);
        case UploadForm::Fault::none: break;
        }
        if (connection.overLimit())
            return answerAndClose(response, 413, tooLargeMessage());
        if (connection.timedOut())
            return answerAndClose(response, 408, "The request was too slow and timed out");
        return answerAndClose(response, 400, "The upload is not a complete multipart form");
    }

    const std::string name = newLinkName(std::time(nullptr) + m_options.expiry.count());
    try {
        m_storage.put(name, *file);
    } catch (const StorageUnavailable &error) {
        std::fprintf(stderr, "glimra-upload-server: cannot store an upload: %s\n", error.what());
        return answer(response, 503, kCannotStore);
    }
    const std::string link = m_linkBase + "/f/" + name + ".png";
    response.status = 200;
    response.set_content("{\"url\":" + jsonString(link) + "}", "application/json");
}

void UploadServer::download(const Request &request, Response &response)
{
    const std::string name = request.matches[1];
    const auto expiry = linkExpiry(name);
    const std::time_t now = std::time(nullptr);
    if (!expiry || *expiry <= now)
        return answer(response, 404, "Not found");
    std::optional<StoredObject> object;
    try {
        object = m_storage.open(name);
    } catch (const StorageUnavailable &error) {
        std::fprintf(stderr, "glimra-upload-server: cannot read a capture: %s\n", error.what());
        return answer(response, 503, "The server cannot read captures right now; try again later");
    }
    if (!object)
        return answer(response, 404, "Not found");

    // The content behind a link never changes; it may be kept until the link expires.
    const std::string etag = "\"" + std::string(linkToken(name)) + "\"";
    response.set_header("ETag", etag);
    response.set_header("Cache-Control", "public, max-age=" + std::to_string(*expiry - now) + ", immutable");
    response.set_header("Expires", httpDate(*expiry));
    response.set_header("X-Content-Type-Options", "nosniff");
    const std::string ifNoneMatch = request.get_header_value("If-None-Match");
    if (ifNoneMatch == "*" || ifNoneMatch.find(etag) != std::string::npos) {
        response.status = 304;
        return;
    }
    response.set_header("Accept-Ranges", "bytes");
    auto read = object->read;
    response.set_content_provider(std::size_t(object->size), "image/png",
                                  [read](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                      return read(offset, length, [&sink](const char *data, std::size_t size) {
                                          return sink.write(data, size);
                                      });
                                  });
}

void UploadServer::log(const Request &request, const Response &response)
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds =
        t_connection ? std::chrono::duration<double>(now - t_connection->requestStart()).count() : 0.0;
    std::string bytes = "-";
    if (request.method != "HEAD" && response.status != 304) {
        const std::string length = response.get_header_value("Content-Length");
        bytes = length.empty() ? std::to_string(response.body.size()) : length;
    }
    const std::time_t wall = std::time(nullptr);
    std::tm parts{};
    localtime_r(&wall, &parts);
    char when[64];
    std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S %z", &parts);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    const std::string line = logField(request.remote_addr) + " - - [" + when + "] \""
                             + logField(request.method + " " + request.target + " " + request.version) + "\" "
                             + std::to_string(response.status) + " " + bytes + " \""
                             + logField(request.get_header_value("Referer")) + "\" \""
                             + logField(request.get_header_value("User-Agent")) + "\" " + duration + "\n";
    std::lock_guard lock(m_logMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace glimra::server
