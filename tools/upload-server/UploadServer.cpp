/*
 * Answers the upload server's HTTP requests. POST /upload checks its key and headers first, then
 * streams the multipart body through MultipartParser into UploadForm. UploadForm checks the PNG
 * header and the size limit and spools the "file" part. store() then puts the file into Storage
 * under a new link and answers with JSON. GET or HEAD on /f/<name>.png serves the capture with
 * caching headers and byte ranges through CaptureSource, and DELETE on /d/<token> removes it.
 * Calls to a storage that may wait are deferred with Next::later, and log() writes one access line
 * per request under a mutex.
 */
#include "UploadServer.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Links.h"
#include "Multipart.h"
#include "PngCheck.h"
#include "Ranges.h"
#include "Spool.h"

namespace glimra::server {

namespace {

// Room in a request body for the form's boundaries and part headers around the file.
constexpr std::uint64_t kFormAllowance = 64 * 1024;
// Shared by refused uploads, failed stores and the health check, so clients see one message
// whenever the storage side is out.
const char *const kCannotStore = "The server cannot store captures right now; try again later";
const char *const kTooSlow = "The request was too slow and timed out";

Next answer(int status, const std::string &message)
{
    return Next::answer(HttpResponse::text(status, message));
}

// For refusals given while the client may still be sending a body nobody reads.
HttpResponse closing(int status, const std::string &message)
{
    HttpResponse response = HttpResponse::text(status, message);
    response.close = true;
    return response;
}

// Picks the largest unit that divides exactly: 10485760 gives "10 MiB", 3072 gives "3 KiB", and
// 1536 gives "1536 bytes".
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
    // An empty field is logged as "-", so the line always has the same number of fields.
    return out.empty() ? "-" : out;
}

// UTC in ISO 8601 form for the JSON "expires" field; httpDate below gives the same instant in the
// form used by the Expires header.
std::string isoTime(std::time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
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
std::string bearerKey(const HttpRequest &request)
{
    const std::string header = request.header("Authorization");
    const std::string scheme = "bearer ";
    // The header must be longer than "bearer ", so "Bearer " alone gives an empty key. The scheme
    // is matched without regard to case, but it needs the space, so "Bearer\tkey" is not accepted.
    if (header.size() <= scheme.size())
        return {};
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return {};
    // Spaces and tabs around the key are trimmed: "Bearer   abc  " gives "abc".
    const auto first = header.find_first_not_of(" \t", scheme.size());
    if (first == std::string::npos)
        return {};
    const auto last = header.find_last_not_of(" \t");
    return header.substr(first, last - first + 1);
}

// The multipart form of one upload as it streams in: the part "file" goes to a spool file,
// other parts are skipped.
class UploadForm
{
public:
    // Only the first fault is kept, see fail(). It picks the answer once the body has ended.
    enum class Fault { none, noFile, twoFiles, notPng, tooLarge, storage };

    UploadForm(std::filesystem::path spoolFolder, std::uint64_t maxSize)
        : m_spoolFolder(std::move(spoolFolder)), m_maxSize(maxSize)
    {
    }

    // Returns false to stop the parser; parts with other names are accepted and their bytes
    // skipped by append().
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
        // Bytes held back in m_head are not in the file yet and are counted separately. The limit
        // applies to the file part alone, not to the rest of the form.
        if (m_file->size() + m_head.size() + size > m_maxSize)
            return fail(Fault::tooLarge);
        // The first bytes are held back until they show a PNG.
        if (!m_headChecked) {
            // A header split over several pieces builds up across calls. Nothing reaches the file
            // until kPngHeaderSize bytes have arrived and passed looksLikePng().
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
        // What is left of the same piece after the header follows it into the file.
        return size == 0 || write(data, size);
    }

    // After the whole form was read: the file, or the fault.
    std::optional<SpooledFile> finish()
    {
        // A file shorter than the PNG header never gets checked and is refused as notPng. The
        // comma operator drops fail()'s false and returns no file.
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
    // Keeping the first fault means a later refusal cannot hide the reason the upload first went
    // wrong, such as twoFiles followed by tooLarge.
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

// A stored capture, or bytes of it between part headers, as an answer's body.
class CaptureSource final : public BodySource
{
public:
    // A piece of the body: text of our own, or `length` bytes of the capture from `offset`.
    struct Piece
    {
        std::string text;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    CaptureSource(StoredObject object, std::vector<Piece> pieces, const Storage &storage)
        : m_object(std::move(object)),
          m_pieces(std::move(pieces)),
          m_blocking(storage.blocking()),
          m_pieceSize(storage.readPiece())
    {
    }

    bool blocking() const override { return m_blocking; }
    std::size_t pieceSize() const override { return m_pieceSize; }

    // Appends at most `max` bytes, walking the pieces in order. m_index and m_done keep the place
    // between calls, so a body can be sent over many calls. Example: with pieces ["ab", 100
    // capture bytes from offset 0] and max 50, it appends "ab" and 48 bytes read from offset 0;
    // the next call starts reading at offset 48.
    bool next(std::string &out, std::size_t max) override
    {
        while (max > 0 && m_index < m_pieces.size()) {
            const Piece &piece = m_pieces[m_index];
            // A piece with non-empty text is our own text; any other piece stands for capture
            // bytes.
            const std::uint64_t size = piece.text.empty() ? piece.length : piece.text.size();
            const std::size_t take = std::size_t(std::min<std::uint64_t>(max, size - m_done));
            if (!piece.text.empty()) {
                out.append(piece.text, std::size_t(m_done), take);
            } else if (!m_object.read(piece.offset + m_done, take, [&out](const char *data, std::size_t n) {
                           out.append(data, n);
                           return true;
                       })) {
                // When a read from the store fails, `out` may already hold part of this call's
                // output.
                return false;
            }
            max -= take;
            m_done += take;
            if (m_done == size) {
                ++m_index;
                m_done = 0;
            }
        }
        return true;
    }

private:
    StoredObject m_object;
    std::vector<Piece> m_pieces;
    bool m_blocking;
    std::size_t m_pieceSize;
    std::size_t m_index = 0;
    std::uint64_t m_done = 0;
};

std::string randomBoundary()
{
    // 12 random bytes become 24 hex digits after the prefix, so the boundary is very unlikely to
    // occur inside the image bytes. A failed or short getrandom() throws instead of giving a
    // weaker boundary.
    unsigned char bytes[12] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        throw std::runtime_error("no random bytes");
    static const char digits[] = "0123456789abcdef";
    std::string out = "glimra-";
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

// An answer decided from the head alone.
class FixedExchange final : public Exchange
{
public:
    explicit FixedExchange(Next next) : m_next(std::move(next)) {}
    // Moves the stored answer out, so it can be given only once.
    Next begin() override { return std::move(m_next); }

private:
    Next m_next;
};

// Runs `serve` on a worker when the store may wait, else at once.
Next serveFrom(const Storage &storage, std::function<HttpResponse()> serve)
{
    if (storage.blocking())
        return Next::later(std::move(serve));
    return Next::answer(serve());
}

class LinkExchange final : public Exchange
{
public:
    // The closure built in exchange() for links holds the request by reference, so it must run
    // while that request still exists.
    LinkExchange(const Storage &storage, std::function<HttpResponse()> serve) : m_storage(storage), m_serve(std::move(serve)) {}
    Next begin() override { return serveFrom(m_storage, std::move(m_serve)); }

private:
    const Storage &m_storage;
    std::function<HttpResponse()> m_serve;
};

} // namespace

// One upload: the checks on its head, then the form streaming into a spool file.
class UploadServer::UploadExchange final : public Exchange
{
public:
    UploadExchange(UploadServer &server, const HttpRequest &request) : m_server(server), m_request(request) {}

    // Nothing is spooled until admitUpload() has passed the request. The parser's callbacks hold a
    // raw pointer to m_form, which is why end() destroys the parser first.
    Next begin() override
    {
        if (auto refusal = m_server.admitUpload(m_request))
            return std::move(*refusal);
        m_form = std::make_unique<UploadForm>(m_server.m_storage.spoolFolder(), m_server.m_options.maxSize);
        m_parser = std::make_unique<MultipartParser>(
            multipartBoundary(m_request.header("Content-Type")),
            [form = m_form.get()](const std::string &name) { return form->beginPart(name); },
            [form = m_form.get()](const char *data, std::size_t size) { return form->append(data, size); });
        return Next::readBody();
    }

    bool body(const char *data, std::size_t size) override
    {
        m_received += size;
        // Counts every body byte, boundaries and other parts included, against the limit plus
        // kFormAllowance. With a 10 MiB limit, reading stops once more than 10 MiB + 64 KiB have
        // arrived. m_tooLarge records that for decide().
        if (m_received > m_server.m_options.maxSize + kFormAllowance) {
            m_tooLarge = true;
            return false;
        }
        return m_parser->feed(data, size);
    }

    Next end(BodyEnd how) override
    {
        // decide() still needs the form and parser. Destroying the form afterwards deletes any
        // spool file that was not handed over.
        Next next = decide(how);
        // A refused upload leaves nothing behind by the time its answer arrives.
        m_parser.reset();
        m_form.reset();
        return next;
    }

private:
    Next decide(BodyEnd how)
    {
        // A body that arrived too slowly is answered before the form is looked at.
        if (how == BodyEnd::tooSlow)
            return Next::answer(closing(408, kTooSlow));
        std::optional<SpooledFile> file;
        // The form is finished only when the body ended normally and the parser saw the end of the
        // form.
        if (how == BodyEnd::complete && m_parser->complete())
            file = m_form->finish();
        if (!file) {
            switch (m_form->fault()) {
            case UploadForm::Fault::tooLarge: return Next::answer(closing(413, m_server.tooLargeMessage()));
            case UploadForm::Fault::notPng: return Next::answer(closing(415, "The file is not a PNG image"));
            case UploadForm::Fault::noFile: return Next::answer(closing(400, "The form has no part named \"file\""));
            case UploadForm::Fault::twoFiles:
                return Next::answer(closing(400, "The form has more than one part named \"file\""));
            case UploadForm::Fault::storage:
                std::fprintf(stderr, "glimra-upload-server: cannot receive an upload: %s\n",
                             m_form->storageError().c_str());
                return Next::answer(closing(503, kCannotStore));
            case UploadForm::Fault::none: break;
            }
            // The body limit was passed with no fault in the form, for example through large parts
            // other than "file".
            if (m_tooLarge)
                return Next::answer(closing(413, m_server.tooLargeMessage()));
            return Next::answer(closing(400, "The upload is not a complete multipart form"));
        }
        // finish() handed the file over, so resetting m_form in end() leaves it in place. store()
        // runs later with `this`, so the exchange must still exist when it runs.
        return serveFrom(m_server.m_storage, [this, file = *file] { return m_server.store(file); });
    }

    UploadServer &m_server;
    const HttpRequest &m_request;
    std::unique_ptr<UploadForm> m_form;
    std::unique_ptr<MultipartParser> m_parser;
    std::uint64_t m_received = 0;
    bool m_tooLarge = false;
};

UploadServer::UploadServer(const ServerOptions &options, Storage &storage, ApiKeys &keys)
    : m_options(options), m_storage(storage), m_keys(keys), m_rateLimiter(options.rateLimit), m_http(options, *this)
{
}

int UploadServer::bind()
{
    const int port = m_http.bind();
    // The link base is derived from the port actually bound, and links are built from it
    // afterwards.
    m_linkBase = m_options.linkBase(port);
    return port;
}

std::unique_ptr<Exchange> UploadServer::exchange(const HttpRequest &request)
{
    const std::string &path = request.path;
    const bool reading = request.method == "GET" || request.method == "HEAD";
    // A link or deletion path has exactly one segment after its prefix: "/f/a/b.png" matches
    // neither and ends with 404.
    const bool link = path.rfind("/f/", 0) == 0 && path.find('/', 3) == std::string::npos;
    const bool deletion = path.rfind("/d/", 0) == 0 && path.find('/', 3) == std::string::npos;
    if (path == "/upload" && request.method == "POST")
        return std::make_unique<UploadExchange>(*this, request);
    if (path == "/healthz" && reading)
        return std::make_unique<FixedExchange>(Next::answer(health()));
    if (link && reading) {
        std::string name = path.substr(3);
        // "/f/abc.png" gives the name "abc"; "/f/abc" is answered 404 without calling the store.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
            return std::make_unique<FixedExchange>(answer(404, "Not found"));
        name.resize(name.size() - 4);
        return std::make_unique<LinkExchange>(m_storage, [this, &request, name] { return serveLink(request, name); });
    }
    if (deletion && request.method == "DELETE") {
        std::string name = path.substr(3);
        return std::make_unique<LinkExchange>(m_storage, [this, name] { return removeLink(name); });
    }
    // Known paths with the wrong method get 405 with an Allow header listing the methods they
    // take.
    if (path == "/upload" || path == "/healthz" || link || deletion) {
        HttpResponse refused = HttpResponse::text(405, "Method not allowed");
        refused.set("Allow", path == "/upload" ? "POST" : deletion ? "DELETE" : "GET, HEAD");
        return std::make_unique<FixedExchange>(Next::answer(std::move(refused)));
    }
    return std::make_unique<FixedExchange>(answer(404, "Not found"));
}

std::string UploadServer::tooLargeMessage() const
{
    return "The capture is larger than the limit of " + sizeText(m_options.maxSize);
}

std::optional<Next> UploadServer::admitUpload(const HttpRequest &request)
{
    // The key is checked first. The rate limiter is consulted last, so refused requests take
    // nothing from a key's allowance.
    const KeyCheck key = m_keys.check(bearerKey(request));
    if (key.status == KeyStatus::unknown) {
        HttpResponse refused = closing(401, "Missing or invalid API key");
        refused.set("WWW-Authenticate", "Bearer");
        // An unknown key is recorded against the client in m_failedLogins, and what fail() returns
        // goes with the answer.
        return Next::answer(std::move(refused), m_failedLogins.fail(request.client, FailedLogins::Clock::now()));
    }
    if (key.status == KeyStatus::disabled)
        return Next::answer(closing(403, "This API key is not allowed to upload"));
    const std::string encoding = request.header("Content-Encoding");
    if (!encoding.empty() && encoding != "identity")
        return Next::answer(closing(415, "Compressed uploads are not accepted"));
    if (multipartBoundary(request.header("Content-Type")).empty())
        return Next::answer(closing(400, "Expected a multipart form with a part named \"file\""));
    // Only a declared length is checked here; a body without Content-Length is counted in body().
    if (request.contentLength && *request.contentLength > m_options.maxSize + kFormAllowance)
        return Next::answer(closing(413, tooLargeMessage()));
    // A value from take() means the key is over its limit. Its count is given as the number of
    // seconds in both the message and Retry-After.
    if (const auto wait = m_rateLimiter.take(key.digest, RateLimiter::Clock::now())) {
        HttpResponse refused =
            closing(429, "Too many uploads with this key; try again in " + std::to_string(wait->count()) + " s");
        refused.set("Retry-After", std::to_string(wait->count()));
        return Next::answer(std::move(refused));
    }
    return std::nullopt;
}

HttpResponse UploadServer::store(const SpooledFile &file)
{
    // The link name is made from its expiry, so with a one-day expiry set at time T, serveLink()
    // reads T + 86400 back from the name.
    const std::time_t expires = std::time(nullptr) + m_options.expiry.count();
    const NewLink created = newLink(expires);
    try {
        m_storage.put(created.name, file);
    } catch (const StorageUnavailable &error) {
        std::fprintf(stderr, "glimra-upload-server: cannot store an upload: %s\n", error.what());
        // put() leaves no spool file behind either way, so no cleanup is needed before answering.
        return HttpResponse::text(503, kCannotStore);
    }
    const std::string link = m_linkBase + "/f/" + created.name + ".png";
    const std::string deletionLink = m_linkBase + "/d/" + created.deletionName;
    HttpResponse response;
    // Gives {"url":"<base>/f/<name>.png","deleteUrl":"<base>/d/<deletion name>","expires":"<UTC
    // time>"}.
    response.body = "{\"url\":" + jsonString(link) + ",\"deleteUrl\":" + jsonString(deletionLink)
                    + ",\"expires\":" + jsonString(isoTime(expires)) + "}";
    response.set("Content-Type", "application/json");
    return response;
}

HttpResponse UploadServer::health() const
{
    // Only this instance's own write problem counts, so a failing instance answers 503 while the
    // others stay up.
    if (!m_storage.writeProblem().empty())
        return HttpResponse::text(503, kCannotStore);
    return HttpResponse::text(200, "ok");
}

HttpResponse UploadServer::serveLink(const HttpRequest &request, const std::string &name)
{
    const auto expiry = linkExpiry(name);
    const std::time_t now = std::time(nullptr);
    // An expired or unreadable name is answered 404 without a call to the store.
    if (!expiry || *expiry <= now)
        return HttpResponse::text(404, "Not found");
    std::optional<StoredObject> object;
    try {
        object = m_storage.open(name);
    } catch (const StorageUnavailable &error) {
        std::fprintf(stderr, "glimra-upload-server: cannot read a capture: %s\n", error.what());
        return HttpResponse::text(503, "The server cannot read captures right now; try again later");
    }
    if (!object)
        return HttpResponse::text(404, "Not found");

    HttpResponse response;
    // The content behind a link never changes; it may be kept until the link expires.
    const std::string etag = "\"" + std::string(linkToken(name)) + "\"";
    response.set("ETag", etag);
    // max-age is the seconds left: a link expiring in 3600 s gives max-age=3600.
    response.set("Cache-Control", "public, max-age=" + std::to_string(*expiry - now) + ", immutable");
    response.set("Expires", httpDate(*expiry));
    response.set("X-Content-Type-Options", "nosniff");
    const std::string ifNoneMatch = request.header("If-None-Match");
    // "*" or any list containing the ETag gets 304 with the caching headers and no body. This is
    // checked before any Range.
    if (ifNoneMatch == "*" || ifNoneMatch.find(etag) != std::string::npos) {
        response.status = 304;
        return response;
    }
    response.set("Accept-Ranges", "bytes");

    const std::uint64_t size = object->size;
    RangeAnswer ranges;
    // Only GET honours Range; a HEAD always describes the whole file.
    const std::string *range = request.method == "GET" ? request.find("Range") : nullptr;
    // A Range under an If-Range for another version of the file asks for the whole of this one.
    const std::string *ifRange = request.find("If-Range");
    if (range && (!ifRange || *ifRange == etag))
        ranges = parseRanges(*range, size, m_options.maxRanges);

    std::vector<CaptureSource::Piece> pieces;
    std::uint64_t length = 0;
    const auto add = [&pieces, &length](CaptureSource::Piece piece) {
        length += piece.text.empty() ? piece.length : piece.text.size();
        pieces.push_back(std::move(piece));
    };
    switch (ranges.kind) {
    case RangeAnswer::Kind::unsatisfiable: {
        HttpResponse refused = HttpResponse::text(416, "Range not satisfiable");
        refused.set("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    case RangeAnswer::Kind::whole:
        response.set("Content-Type", "image/png");
        // An empty capture gets no pieces and so an empty body.
        if (size > 0)
            add({{}, 0, size});
        break;
    case RangeAnswer::Kind::partial: {
        response.status = 206;
        const std::string total = "/" + std::to_string(size);
        // bytes=0-99 on a 1000-byte capture gives "Content-Range: bytes 0-99/1000" and one piece
        // of 100 bytes from offset 0.
        if (ranges.ranges.size() == 1) {
            const ByteRange &only = ranges.ranges.front();
            response.set("Content-Type", "image/png");
            response.set("Content-Range", "bytes " + std::to_string(only.first) + "-" + std::to_string(only.last) + total);
            add({{}, only.first, only.length()});
            break;
        }
        const std::string boundary = randomBoundary();
        response.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
        // Every part but the first starts with CRLF before its boundary line. Each part carries
        // its own Content-Range, and the closing "--boundary--" line follows the last one.
        for (std::size_t i = 0; i < ranges.ranges.size(); ++i) {
            const ByteRange &part = ranges.ranges[i];
            add({std::string(i == 0 ? "" : "\r\n") + "--" + boundary + "\r\nContent-Type: image/png\r\nContent-Range: bytes "
                     + std::to_string(part.first) + "-" + std::to_string(part.last) + total + "\r\n\r\n",
                 0, 0});
            add({{}, part.first, part.length()});
        }
        add({"\r\n--" + boundary + "--\r\n", 0, 0});
        break;
    }
    }
    // `length` is the sum of every text and capture piece, so the body length is known before any
    // byte is read.
    response.sourceLength = length;
    // The object moves into the source, and reads from the store happen only as the body is sent.
    response.source = std::make_shared<CaptureSource>(std::move(*object), std::move(pieces), m_storage);
    return response;
}

HttpResponse UploadServer::removeLink(const std::string &deletionName)
{
    // An unknown token, a used one and a mangled one all look alike.
    const auto name = linkOfDeletionName(deletionName);
    try {
        // A name that maps to no link and a link the store does not have both get 404.
        if (!name || !m_storage.remove(*name))
            return HttpResponse::text(404, "Not found");
    } catch (const StorageUnavailable &error) {
        std::fprintf(stderr, "glimra-upload-server: cannot remove a capture: %s\n", error.what());
        return HttpResponse::text(503, "The server cannot remove captures right now; try again later");
    }
    HttpResponse removed;
    removed.status = 204;
    return removed;
}

void UploadServer::log(const AccessRecord &record)
{
    const HttpRequest *request = record.request;
    std::string bytes = "-";
    // "-" for HEAD, 304 and 204, since those carry no body. A record without a request still shows
    // its byte count.
    if ((!request || request->method != "HEAD") && record.status != 304 && record.status != 204)
        bytes = std::to_string(record.bytes);
    const std::time_t wall = std::time(nullptr);
    std::tm parts{};
    localtime_r(&wall, &parts);
    char when[64];
    std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S %z", &parts);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", record.seconds);
    const std::string requestLine =
        request ? request->method + " " + withoutLinkTokens(request->target) + (request->version == 10 ? " HTTP/1.0" : " HTTP/1.1")
                : std::string();
    const std::string line = logField(record.client) + " - - [" + when + "] \"" + logField(requestLine) + "\" "
                             + std::to_string(record.status) + " " + bytes + " \""
                             + logField(request ? withoutLinkTokens(request->header("Referer")) : std::string()) + "\" \""
                             + logField(request ? request->header("User-Agent") : std::string()) + "\" " + duration + "\n";
    // The lock keeps lines from different threads from interleaving, and the flush makes each line
    // appear at once.
    std::lock_guard lock(m_logMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace glimra::server
