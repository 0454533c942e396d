/*
 * Stores captures as objects in an S3-compatible bucket through cpp-httplib, signing each request
 * with AWS Signature Version 4. Each operation builds a Call, and send turns it into a signed HTTP
 * request on a pooled client. send returns a Reply, or throws StorageUnavailable when the store
 * cannot be reached; fail throws the same for answers that are not 2xx. put takes spooled uploads
 * and sends them in one PUT or as a multipart upload, removing the spool file in every case. open
 * and remove check objects with HEAD, and removeExpired walks the bucket listing to delete
 * captures whose link has expired.
 */
#include "S3Storage.h"

#include <httplib.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Links.h"
#include "Spool.h"

namespace glimra::server {

namespace {

// Payload hash for requests without a body; it is the default in Call.
const std::string kEmptyPayloadHash = sha256Hex("");
// Up to this many clients are kept for reuse; any more are destroyed when returned.
constexpr std::size_t kIdleClients = 16;

// The text of the first <tag>...</tag> in an S3 answer, entities decoded; empty when absent.
std::string xmlValue(const std::string &xml, const std::string &tag, std::size_t *from = nullptr)
{
    // With from, the search starts at *from and *from moves to the closing tag, so repeated calls
    // walk through every <Key> of a listing.
    const std::size_t start = xml.find("<" + tag + ">", from ? *from : 0);
    if (start == std::string::npos)
        return {};
    const std::size_t begin = start + tag.size() + 2;
    const std::size_t end = xml.find("</" + tag + ">", begin);
    if (end == std::string::npos)
        return {};
    if (from)
        *from = end;
    std::string text = xml.substr(begin, end - begin);
    static const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // "&amp;" is decoded last, so "&amp;lt;" becomes "&lt;" and not "<".
    for (const auto &[entity, character] : entities)
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::strlen(entity), character);
    return text;
}

class File
{
public:
    // Owns a read-only descriptor; a failed open leaves m_fd at -1, which isOpen reports.
    // O_CLOEXEC keeps the descriptor out of child processes.
    explicit File(const std::filesystem::path &path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Reads up to `size` bytes at `offset`; the count, or -1.
    ssize_t read(char *data, std::size_t size, std::uint64_t offset) const
    {
        ssize_t n;
        // pread leaves the file offset alone, so one File can serve reads at any offset; a call
        // interrupted by a signal is retried.
        do {
            n = ::pread(m_fd, data, size, off_t(offset));
        } while (n < 0 && errno == EINTR);
        return n;
    }

private:
    int m_fd;
};

// Hex SHA-256 of bytes [offset, offset + length) of the file; empty when it cannot be read.
std::string sha256OfRange(const File &file, std::uint64_t offset, std::uint64_t length)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(256 * 1024);
    // Reads in 256 KiB pieces. A file shorter than asked, or a read error (n <= 0), gives an empty
    // string, which callers treat as unreadable.
    while (length > 0) {
        const ssize_t n = file.read(buffer.data(), std::min<std::uint64_t>(buffer.size(), length), offset);
        if (n <= 0)
            return {};
        EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(n));
        offset += std::uint64_t(n);
        length -= std::uint64_t(n);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &size);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : std::string_view(reinterpret_cast<const char *>(digest.data()), size)) {
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

} // namespace

struct S3Storage::Call
{
    std::string method;
    // Object key; empty for the bucket itself.
    std::string key{};
    std::vector<std::pair<std::string, std::string>> query{};
    std::string body{};
    // A range of this file is the body instead.
    const File *file = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // Must be the SHA-256 of exactly what send transmits, because it goes into both the signature
    // and the x-amz-content-sha256 header.
    std::string payloadHash = kEmptyPayloadHash;
    std::string contentType{};
    std::string range{};
    // Receives the body of a successful GET.
    const ContentSink *sink = nullptr;
};

struct S3Storage::Reply
{
    int status = 0;
    std::string body;
    httplib::Headers headers;
    bool ok() const { return status >= 200 && status <= 299; }
};

S3Storage::S3Storage(S3Options options, std::filesystem::path spoolFolder)
    : m_options(std::move(options)),
      m_credentials{m_options.accessKey, m_options.secretKey, m_options.region},
      m_spoolFolder(std::move(spoolFolder))
{
    while (!m_options.endpoint.empty() && m_options.endpoint.back() == '/')
        m_options.endpoint.pop_back();
    const auto scheme = m_options.endpoint.find("://");
    if (scheme == std::string::npos || m_options.endpoint.find('/', scheme + 3) != std::string::npos)
        throw std::runtime_error("the S3 endpoint must be scheme://host[:port], got \"" + m_options.endpoint + "\"");
    m_host = m_options.endpoint.substr(scheme + 3);
    // The Host header then carries bucket.host, but the client still connects to the endpoint
    // itself.
    if (m_options.virtualHosted)
        m_host = m_options.bucket + "." + m_host;

    std::error_code error;
    // Errors from these two calls are not thrown; the access check below decides, asking for write
    // and search rights on the folder.
    std::filesystem::create_directories(m_spoolFolder, error);
    // owner_all replaces the permission bits, so only the owner can read, write or enter the
    // folder.
    std::filesystem::permissions(m_spoolFolder, std::filesystem::perms::owner_all, error);
    if (::access(m_spoolFolder.c_str(), W_OK | X_OK) != 0)
        throw std::runtime_error("cannot write into the spool folder " + m_spoolFolder.string());

    // A one-key listing tests the bucket and credentials at startup.
    Call check{"GET", "", {{"list-type", "2"}, {"max-keys", "1"}}};
    try {
        const Reply reply = send(check);
        // A 4xx answer stops startup with the store's Code and Message. A 5xx only prints a
        // warning, and so does an unreachable store, caught below.
        if (!reply.ok() && reply.status < 500)
            throw std::runtime_error("the object store refused to list the bucket " + m_options.bucket + ": HTTP "
                                     + std::to_string(reply.status) + " " + xmlValue(reply.body, "Code") + ": "
                                     + xmlValue(reply.body, "Message"));
        if (!reply.ok())
            std::fprintf(stderr, "glimra-upload-server: the object store answers %d for now\n", reply.status);
    } catch (const StorageUnavailable &unavailable) {
        std::fprintf(stderr, "glimra-upload-server: %s; uploads fail until it answers\n", unavailable.what());
    }
}

S3Storage::~S3Storage() = default;

std::string S3Storage::describe() const
{
    return "S3 bucket " + m_options.bucket + " at " + m_options.endpoint
           + (m_options.virtualHosted ? " (virtual-hosted)" : "");
}

std::unique_ptr<httplib::Client> S3Storage::takeClient()
{
    {
        std::lock_guard lock(m_clientsMutex);
        // The client returned last is handed out first.
        if (!m_idleClients.empty()) {
            auto client = std::move(m_idleClients.back());
            m_idleClients.pop_back();
            return client;
        }
    }
    auto client = std::make_unique<httplib::Client>(m_options.endpoint);
    client->set_keep_alive(true);
    // URL encoding is off because send encodes the path itself and signs the result; the target
    // must go out exactly as signed.
    client->set_url_encode(false);
    client->set_connection_timeout(std::chrono::seconds(5));
    client->set_read_timeout(std::chrono::seconds(30));
    client->set_write_timeout(std::chrono::seconds(30));
    return client;
}

void S3Storage::returnClient(std::unique_ptr<httplib::Client> client)
{
    std::lock_guard lock(m_clientsMutex);
    if (m_idleClients.size() < kIdleClients)
        m_idleClients.push_back(std::move(client));
}

S3Storage::Reply S3Storage::send(const Call &call)
{
    // Path style puts the bucket first, as in "/bucket/key"; virtual-hosted style gives "/key",
    // because the bucket is in the host.
    std::string path = m_options.virtualHosted ? "/" : "/" + uriEncode(m_options.bucket, false);
    if (!call.key.empty())
        path += (m_options.virtualHosted ? "" : "/") + uriEncode(call.key, true);
    std::string target = path;
    if (!call.query.empty())
        target += "?" + canonicalQuery(call.query);

    // The signature covers method, path, query, the host header and the payload hash, so none of
    // them may change after signing.
    SignedRequest request{call.method, path, call.query, {{"host", m_host}}, call.payloadHash};
    const Signature signature = signV4(request, m_credentials, std::time(nullptr));
    httplib::Headers headers{{"Host", m_host},
                             {"x-amz-date", signature.amzDate},
                             {"x-amz-content-sha256", call.payloadHash},
                             {"Authorization", signature.authorization}};
    if (!call.range.empty())
        headers.emplace("Range", call.range);

    std::unique_ptr<httplib::Client> client = takeClient();
    Reply reply;
    httplib::Result result(nullptr, httplib::Error::Unknown);
    if (call.method == "GET") {
        result = client->Get(
            target, headers,
            [&reply](const httplib::Response &response) {
                reply.status = response.status;
                return true;
            },
            [&call, &reply](const char *data, std::size_t size) {
                // On a 2xx with a sink, bytes stream straight to the sink. A false from the sink
                // cancels the transfer, which shows as a failed result and therefore as
                // StorageUnavailable.
                if (call.sink && reply.status >= 200 && reply.status <= 299)
                    return (*call.sink)(data, size);
                // Error answers are short; more is not kept.
                if (reply.body.size() < 64 * 1024)
                    reply.body.append(data, std::min(size, 64 * 1024 - reply.body.size()));
                return true;
            });
    } else if (call.method == "HEAD") {
        result = client->Head(target, headers);
    } else if (call.method == "DELETE") {
        result = client->Delete(target, headers);
    } else if (call.file) {
        const File &file = *call.file;
        const std::uint64_t start = call.offset;
        // The body streams from the file rather than from memory; httplib's offset counts from the
        // start of this body, so call.offset is added to it.
        result = client->Put(
            target, headers, std::size_t(call.length),
            [&file, start](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                std::array<char, 64 * 1024> buffer{};
                const ssize_t n = file.read(buffer.data(), std::min(length, buffer.size()), start + offset);
                // A zero or failed read ends the request instead of letting a short body go out.
                return n > 0 && sink.write(buffer.data(), std::size_t(n));
            },
            call.contentType);
    } else if (call.method == "PUT") {
        result = client->Put(target, headers, call.body, call.contentType);
    } else {
        // Every other method goes out as POST, which starts and completes multipart uploads.
        result = client->Post(target, headers, call.body, call.contentType);
    }
    // A transport failure throws before returnClient, so that client is dropped, not pooled.
    if (!result)
        throw StorageUnavailable("the object store cannot be reached (" + httplib::to_string(result.error()) + ")");
    reply.status = result->status;
    reply.headers = result->headers;
    // For GET the body was already gathered or streamed by the receiver above.
    if (call.method != "GET")
        reply.body = result->body;
    returnClient(std::move(client));
    return reply;
}

void S3Storage::fail(const std::string &what, const Reply &reply) const
{
    const std::string code = xmlValue(reply.body, "Code");
    // For example: "the object store did not take the capture: HTTP 403 AccessDenied: ...". The
    // code and message are left out when the body has no Code.
    throw StorageUnavailable(what + ": HTTP " + std::to_string(reply.status) + (code.empty() ? "" : " " + code)
                             + (code.empty() ? "" : ": " + xmlValue(reply.body, "Message")));
}

void S3Storage::put(const std::string &name, const SpooledFile &spooled)
{
    // Remove's destructor unlinks the spool file on every way out of put: returns, the multipart
    // path and exceptions alike.
    struct Remove
    {
        const std::filesystem::path &path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{spooled.path};

    const std::string key = name + ".png";
    // A file of exactly partSize still goes up in one PUT. With 8 MiB parts, a 20 MiB capture goes
    // up as parts of 8, 8 and 4 MiB.
    if (spooled.size > m_options.partSize)
        return putMultipart(key, spooled);
    const File file(spooled.path);
    // The file is read twice: once here for the hash the signature needs, then again as the body.
    const std::string hash = file.isOpen() ? sha256OfRange(file, 0, spooled.size) : std::string();
    if (hash.empty())
        throw StorageUnavailable("cannot read the received capture");
    Call call{"PUT", key};
    call.file = &file;
    call.length = spooled.size;
    call.payloadHash = hash;
    call.contentType = "image/png";
    const Reply reply = send(call);
    if (!reply.ok())
        fail("the object store did not take the capture", reply);
}

void S3Storage::putMultipart(const std::string &key, const SpooledFile &spooled)
{
    const File file(spooled.path);
    if (!file.isOpen())
        throw StorageUnavailable("cannot read the received capture");
    // POST ?uploads starts the upload; the UploadId in its answer names the upload in every later
    // call.
    Call start{"POST", key, {{"uploads", ""}}};
    start.contentType = "image/png";
    const Reply started = send(start);
    const std::string uploadId = xmlValue(started.body, "UploadId");
    if (!started.ok() || uploadId.empty())
        fail("the object store did not start a multipart upload", started);

    try {
        std::string parts;
        int number = 0;
        // Parts are numbered from 1 in file order, and the last part takes whatever remains.
        for (std::uint64_t offset = 0; offset < spooled.size; offset += m_options.partSize) {
            ++number;
            Call part{"PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", uploadId}}};
            part.file = &file;
            part.offset = offset;
            part.length = std::min(m_options.partSize, spooled.size - offset);
            part.payloadHash = sha256OfRange(file, offset, part.length);
            if (part.payloadHash.empty())
                throw StorageUnavailable("cannot read the received capture");
            const Reply stored = send(part);
            const auto etag = stored.headers.find("ETag");
            if (!stored.ok() || etag == stored.headers.end())
                fail("the object store did not take part " + std::to_string(number), stored);
            // The completion body lists each part number with the ETag the store returned for it,
            // in order.
            parts += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" + etag->second
                     + "</ETag></Part>";
        }
        Call complete{"POST", key, {{"uploadId", uploadId}}};
        complete.body = "<CompleteMultipartUpload>" + parts + "</CompleteMultipartUpload>";
        complete.payloadHash = sha256Hex(complete.body);
        complete.contentType = "application/xml";
        const Reply completed = send(complete);
        // The store may answer 200 and still report an error in the body.
        if (!completed.ok() || completed.body.find("<CompleteMultipartUploadResult") == std::string::npos)
            fail("the object store did not complete the multipart upload", completed);
    } catch (const StorageUnavailable &) {
        // Parts of an upload never completed would otherwise stay in the bucket, unseen.
        try {
            // A failed abort is ignored, so the original error is the one rethrown.
            send(Call{"DELETE", key, {{"uploadId", uploadId}}});
        } catch (const StorageUnavailable &) {
        }
        throw;
    }
}

std::optional<StoredObject> S3Storage::open(const std::string &name)
{
    const std::string key = name + ".png";
    const Reply head = send(Call{"HEAD", key});
    if (head.status == 404)
        return std::nullopt;
    if (!head.ok())
        fail("the object store did not answer for a capture", head);
    const auto length = head.headers.find("Content-Length");
    if (length == head.headers.end())
        throw StorageUnavailable("the object store gave no size for a capture");

    StoredObject object;
    // strtoull yields 0 for a value that is not a number.
    object.size = std::strtoull(length->second.c_str(), nullptr, 10);
    // The reader captures this, so the S3Storage must outlive the returned object; each call
    // fetches its range with a separate GET.
    object.read = [this, key](std::uint64_t offset, std::uint64_t length, const ContentSink &sink) {
        // Without this check, offset + length - 1 would name a range that ends before it starts.
        if (length == 0)
            return true;
        Call get{"GET", key};
        // For example, offset 100 with length 50 asks for "bytes=100-149".
        get.range = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
        get.sink = &sink;
        try {
            const Reply reply = send(get);
            return reply.ok();
        } catch (const StorageUnavailable &error) {
            std::fprintf(stderr, "glimra-upload-server: cannot read a capture: %s\n", error.what());
            return false;
        }
    };
    return object;
}

bool S3Storage::remove(const std::string &name)
{
    // A DELETE answers alike whether the object was there or not: ask first.
    const std::string key = name + ".png";
    const Reply head = send(Call{"HEAD", key});
    if (head.status == 404)
        return false;
    if (!head.ok())
        fail("the object store did not answer for a capture", head);
    const Reply deleted = send(Call{"DELETE", key});
    // A 404 here means the object went away between the HEAD and the DELETE; it still counts as
    // removed.
    if (!deleted.ok() && deleted.status != 404)
        fail("the object store did not remove a capture", deleted);
    return true;
}

std::size_t S3Storage::removeExpired(std::time_t now)
{
    // Spool files abandoned by unfinished uploads are cleared first, even if the listing then
    // fails.
    removeAbandonedSpoolFiles(m_spoolFolder, now);
    std::size_t removed = 0;
    std::string token;
    for (;;) {
        // ListObjectsV2 returns keys in ascending order, up to 1000 per page.
        Call list{"GET", "", {{"list-type", "2"}, {"max-keys", "1000"}}};
        if (!token.empty())
            list.query.emplace_back("continuation-token", token);
        const Reply reply = send(list);
        if (!reply.ok())
            fail("the object store did not list the bucket", reply);
        std::size_t at = 0;
        for (std::string key = xmlValue(reply.body, "Key", &at); !key.empty(); key = xmlValue(reply.body, "Key", &at)) {
            // The name is the key without its last four characters. Keys that do not end in
            // ".png", or whose name yields no expiry, are left alone.
            const std::string name = key.size() > 4 ? key.substr(0, key.size() - 4) : std::string();
            const auto expiry = linkExpiry(name);
            if (!expiry || key.compare(key.size() - 4, 4, ".png") != 0)
                continue;
            // Names sort by expiry: everything from here on is still valid.
            if (*expiry > now)
                return removed;
            const Reply deleted = send(Call{"DELETE", key});
            // An object already gone (404) still counts; other failed deletes are skipped rather
            // than thrown.
            if (deleted.ok() || deleted.status == 404)
                ++removed;
        }
        // Listing goes on only while IsTruncated is "true" and a continuation token was given.
        token = xmlValue(reply.body, "NextContinuationToken");
        if (xmlValue(reply.body, "IsTruncated") != "true" || token.empty())
            return removed;
    }
}

} // namespace glimra::server
