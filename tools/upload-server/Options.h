#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ClientAddress.h"

namespace glimra::server {

// Uploads allowed per key within a window; a count of 0 means no limit.
struct RateLimit
{
    std::uint32_t count = 60;
    std::chrono::seconds window{60};
};

struct S3Options
{
    // scheme://host[:port] of the store; empty for the local folder.
    std::string endpoint;
    std::string region = "us-east-1";
    std::string bucket;
    std::string accessKey;
    std::string secretKey;
    // Bucket in the host name (BUCKET.HOST) instead of the path; the connection still goes to
    // the endpoint.
    bool virtualHosted = false;
    // Files larger than one part go up as a multipart upload.
    std::uint64_t partSize = 8 * 1024 * 1024;
};

// What one client may cost the server.
struct HttpLimits
{
    // The request line and header fields together, and the number of fields.
    std::size_t headBytes = 16 * 1024;
    std::size_t headFields = 64;
    std::size_t connections = 4096;
    std::size_t connectionsPerClient = 64;
    // Proxies whose X-Forwarded-For names the client; none by default.
    std::vector<Network> trustedProxies;
    // Bodies and answers move at least this many bytes a second over every window of this length
    // (none: the timeout).
    std::uint64_t minRate = 1024;
    std::chrono::seconds rateWindow{0};
    // How long a connection may wait idle for its next request.
    std::chrono::seconds keepAlive{5};
    // How long requests under way may go on after SIGTERM.
    std::chrono::seconds drainTime{10};
};

struct ServerOptions
{
    std::string host = "127.0.0.1";
    int port = 8080;
    // Links start with this; empty means http://host:port.
    std::string publicUrl;
    std::filesystem::path storage;
    std::filesystem::path keysFile;
    std::uint64_t maxSize = 20 * 1024 * 1024;
    std::chrono::seconds expiry{24 * 60 * 60};
    RateLimit rateLimit;
    // Workers for bodies and for calls to the disk or the store (connections need none).
    int threads = 32;
    // Longest wait for a client's next bytes, and for a request's headers.
    std::chrono::seconds timeout{30};
    HttpLimits limits;
    // Ranges of one request, after overlapping and nearby ones are merged; more get the whole file.
    std::size_t maxRanges = 8;
    S3Options s3;
    // Uploads are received here before they go to the bucket.
    std::filesystem::path spool;

    // The public base without a trailing slash.
    std::string linkBase(int boundPort) const;
};

// What the command line asked for.
struct Invocation
{
    ServerOptions options;
    bool help = false;
    bool version = false;
};

// Reads the file of --config (NAME = VALUE lines, # comments) and then the command line
// (--NAME VALUE or --NAME=VALUE), the command line winning. Throws std::runtime_error naming the
// option at fault.
Invocation parseInvocation(const std::vector<std::string> &arguments);

extern const char *const kUsage;

// "20M", "512K", "1G", "1048576": bytes, binary multiples.
std::uint64_t parseSize(const std::string &text);
// "90", "90s", "15m", "24h", "7d".
std::chrono::seconds parseDuration(const std::string &text);
// "60" (per minute), "60/m", "1000/h", "5/s", "0" (none).
RateLimit parseRateLimit(const std::string &text);

} // namespace glimra::server
