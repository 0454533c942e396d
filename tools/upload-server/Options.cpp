/*
 * Builds ServerOptions from command-line arguments and an optional configuration file of NAME =
 * VALUE lines. Both go through applyOption, whose table validates and sets each named option and
 * prefixes any error with the option's name. parseInvocation applies the file first and then the
 * command-line options in order, so a later setting replaces an earlier one. It then checks which
 * storage is configured, fills S3 keys from the environment, and requires the keys file.
 * parseSize, parseDuration and parseRateLimit turn the unit-suffixed values into numbers.
 */
#include "Options.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

namespace glimra::server {

// The option names listed here match the keys of the setters table in applyOption; a configuration
// file uses the same names without the dashes.
const char *const kUsage = R"(Usage: glimra-upload-server [OPTION VALUE]...
Receives Glimra's uploads (POST /upload, a multipart form with the part "file" and
"Authorization: Bearer KEY") and serves each capture at an unguessable link until it expires.

  --config FILE        read NAME = VALUE lines (the option names below without "--") first
  --listen HOST:PORT   address to listen on (default 127.0.0.1:8080; port 0 picks a free one)
  --public-url URL     start of the links handed out (default http://HOST:PORT)
  --storage DIR        folder for the stored captures (required)
  --keys FILE          API keys, one per line; "KEY disabled" may not upload (required)
  --max-size SIZE      largest capture accepted (default 20M; K, M, G are binary multiples)
  --expiry DURATION    how long a link works (default 24h; s, m, h, d)
  --rate-limit RATE    uploads per key: N per minute, or N/s, N/m, N/h; 0 for none (default 60/m)
  --threads N          calls to an S3 store made at once (default 32)
  --timeout DURATION   longest wait for a request's head, or for a client's next bytes (default 30s)
Limits on what one client may cost:
  --max-header-size SIZE   request line and header fields together (default 16K)
  --max-headers N          header fields of a request (default 64)
  --max-connections N      connections open at once (default 4096)
  --max-connections-per-client N   connections from one address, IPv6 by /64 (default 64)
  --trusted-proxies LIST   addresses or blocks (a,b/24,...) whose X-Forwarded-For names the
                       client; the limits and the log then go by that client (default none)
  --min-rate SIZE      bytes a second a body or an answer must move at least (default 1K)
  --rate-window DURATION   the sliding window that pace is measured over (default: the timeout)
  --keep-alive DURATION    how long an idle connection waits for its next request (default 5s)
  --drain-time DURATION    after SIGTERM, how long requests under way may go on (default 10s)
  --max-ranges N       ranges of one request after merging; more get the whole file (default 8)
Keeping the captures in an S3 bucket instead of --storage (any number of servers may share it):
  --s3-endpoint URL    the store, scheme://host[:port]
  --s3-bucket NAME     the bucket (it must exist)
  --s3-region NAME     the region in the signatures (default us-east-1)
  --s3-addressing path|virtual   bucket in the path (default) or in the host name
  --s3-access-key ID   the access key (default: environment AWS_ACCESS_KEY_ID)
  --s3-secret-key-file FILE      file holding the secret key (default: environment
                       AWS_SECRET_ACCESS_KEY); the secret is never logged
  --s3-part-size SIZE  larger captures go up in parts of this size (default 8M, at least 5M)
  --spool DIR          where uploads are received first (default: a folder in the temporary folder)
  --help, --version
Signals: SIGTERM and SIGINT stop after the requests under way (at most --drain-time); SIGHUP
reloads the keys file.
)";

namespace {

// 1024^4 bytes, the 1024G named in the max-size error.
constexpr std::uint64_t kLargestMaxSize = std::uint64_t(1024) * 1024 * 1024 * 1024;

std::string trim(const std::string &text)
{
    // Carriage returns are trimmed too, so a configuration file with CRLF line endings still
    // parses.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The leading digits of `text`, which must be `what`.
std::uint64_t parseNumber(const std::string &text, std::size_t *consumed, const char *what)
{
    std::uint64_t value = 0;
    // from_chars reads only unsigned digits: a sign, leading space or no digits fails, and a value
    // beyond uint64 returns an error. For "20M" it returns 20 with consumed = 2, leaving "M" to
    // the caller.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        throw std::runtime_error("\"" + text + "\" is not " + what);
    *consumed = std::size_t(end - text.data());
    return value;
}

std::uint64_t multiply(std::uint64_t value, std::uint64_t factor, const std::string &text)
{
    // Checks against UINT64_MAX / factor before multiplying, so the product is never computed once
    // it would wrap.
    if (factor != 0 && value > UINT64_MAX / factor)
        throw std::runtime_error("\"" + text + "\" is too large");
    return value * factor;
}

// A whole number in [low, high].
std::uint64_t parseCount(const std::string &text, std::uint64_t low, std::uint64_t high)
{
    std::size_t consumed = 0;
    const std::uint64_t n = parseNumber(text, &consumed, "a number");
    // The whole text must be digits, and both bounds are inclusive.
    if (consumed != text.size() || n < low || n > high)
        throw std::runtime_error("expected " + std::to_string(low) + " to " + std::to_string(high) + ", got \"" + text
                                 + "\"");
    return n;
}

std::chrono::seconds parseSeconds(const std::string &text, std::int64_t low, std::int64_t high)
{
    const auto seconds = parseDuration(text);
    if (seconds.count() < low || seconds.count() > high)
        throw std::runtime_error("expected " + std::to_string(low) + "s to " + std::to_string(high) + "s, got \""
                                 + text + "\"");
    return seconds;
}

int parsePort(const std::string &text)
{
    std::size_t consumed = 0;
    const std::uint64_t port = parseNumber(text, &consumed, "a port number");
    // Port 0 is accepted; the usage text has it pick a free port.
    if (consumed != text.size() || port > 65535)
        throw std::runtime_error("\"" + text + "\" is not a port number");
    return int(port);
}

void applyOption(ServerOptions &options, const std::string &name, const std::string &value)
{
    // Built once on first use. Each setter throws std::runtime_error with a bare message, and the
    // wrapper below adds the option name.
    static const std::map<std::string, std::function<void(ServerOptions &, const std::string &)>> setters = {
        {"listen",
         [](ServerOptions &o, const std::string &v) {
             // Splitting at the last colon lets "[::1]:8080" keep the IPv6 colons in the host, and
             // the brackets are then removed to give "::1". A colon at index 0 means an empty
             // host.
             const auto colon = v.rfind(':');
             if (colon == std::string::npos || colon == 0)
                 throw std::runtime_error("expected HOST:PORT, got \"" + v + "\"");
             o.host = v.substr(0, colon);
             if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
                 o.host = o.host.substr(1, o.host.size() - 2);
             o.port = parsePort(v.substr(colon + 1));
         }},
        {"public-url",
         [](ServerOptions &o, const std::string &v) {
             // Only the scheme prefix is checked; the rest of the address is kept as given.
             if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0)
                 throw std::runtime_error("expected an http:// or https:// address, got \"" + v + "\"");
             o.publicUrl = v;
         }},
        {"storage", [](ServerOptions &o, const std::string &v) { o.storage = v; }},
        {"keys", [](ServerOptions &o, const std::string &v) { o.keysFile = v; }},
        {"max-size",
         [](ServerOptions &o, const std::string &v) {
             o.maxSize = parseSize(v);
             // parseSize accepts 0, so a zero limit is refused here.
             if (o.maxSize == 0)
                 throw std::runtime_error("must be more than 0");
             // Sizes are added to it (the form around the file): keep far from wrapping.
             if (o.maxSize > kLargestMaxSize)
                 throw std::runtime_error("\"" + v + "\" is larger than the largest limit, 1024G");
         }},
        {"expiry",
         [](ServerOptions &o, const std::string &v) {
             o.expiry = parseDuration(v);
             // parseDuration accepts "0", which would make every link expire at once.
             if (o.expiry.count() == 0)
                 throw std::runtime_error("must be at least one second");
         }},
        {"rate-limit", [](ServerOptions &o, const std::string &v) { o.rateLimit = parseRateLimit(v); }},
        {"threads", [](ServerOptions &o, const std::string &v) { o.threads = int(parseCount(v, 1, 1024)); }},
        {"max-header-size",
         [](ServerOptions &o, const std::string &v) {
             o.limits.headBytes = parseSize(v);
             if (o.limits.headBytes < 1024 || o.limits.headBytes > 1024 * 1024)
                 throw std::runtime_error("expected 1K to 1M, got \"" + v + "\"");
         }},
        {"max-headers",
         [](ServerOptions &o, const std::string &v) { o.limits.headFields = parseCount(v, 8, 10000); }},
        {"max-connections",
         [](ServerOptions &o, const std::string &v) { o.limits.connections = parseCount(v, 1, 1000000); }},
        {"max-connections-per-client",
         [](ServerOptions &o, const std::string &v) { o.limits.connectionsPerClient = parseCount(v, 1, 1000000); }},
        {"trusted-proxies",
         [](ServerOptions &o, const std::string &v) {
             // The list is cleared first, so a later --trusted-proxies replaces a list set in the
             // configuration file. Blank entries and "none" are skipped, so "none" alone leaves
             // the list empty.
             o.limits.trustedProxies.clear();
             std::size_t start = 0;
             while (start <= v.size()) {
                 const auto comma = v.find(',', start);
                 const std::string entry = trim(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                 if (!entry.empty() && entry != "none")
                     o.limits.trustedProxies.push_back(parseNetwork(entry));
                 if (comma == std::string::npos)
                     break;
                 start = comma + 1;
             }
         }},
        {"min-rate",
         [](ServerOptions &o, const std::string &v) {
             std::string size = v;
             // An optional "/s" suffix is stripped, so "1K/s" and "1K" both give 1024. A rate of 0
             // passes both checks.
             if (size.size() > 2 && size.compare(size.size() - 2, 2, "/s") == 0)
                 size.resize(size.size() - 2);
             o.limits.minRate = parseSize(size);
             if (o.limits.minRate > 1024 * 1024 * 1024)
                 throw std::runtime_error("\"" + v + "\" is more than 1G a second");
         }},
        {"rate-window", [](ServerOptions &o, const std::string &v) { o.limits.rateWindow = parseSeconds(v, 1, 600); }},
        {"keep-alive", [](ServerOptions &o, const std::string &v) { o.limits.keepAlive = parseSeconds(v, 1, 3600); }},
        {"drain-time", [](ServerOptions &o, const std::string &v) { o.limits.drainTime = parseSeconds(v, 0, 3600); }},
        {"max-ranges", [](ServerOptions &o, const std::string &v) { o.maxRanges = parseCount(v, 1, 100); }},
        {"s3-endpoint", [](ServerOptions &o, const std::string &v) { o.s3.endpoint = v; }},
        {"s3-bucket", [](ServerOptions &o, const std::string &v) { o.s3.bucket = v; }},
        {"s3-region", [](ServerOptions &o, const std::string &v) { o.s3.region = v; }},
        {"s3-addressing",
         [](ServerOptions &o, const std::string &v) {
             if (v != "path" && v != "virtual")
                 throw std::runtime_error("expected path or virtual, got \"" + v + "\"");
             o.s3.virtualHosted = v == "virtual";
         }},
        {"s3-access-key", [](ServerOptions &o, const std::string &v) { o.s3.accessKey = v; }},
        {"s3-secret-key-file",
         [](ServerOptions &o, const std::string &v) {
             std::ifstream file(v);
             std::string secret;
             // Only the first line of the file is read, and it must not be blank after trimming.
             if (!file || !std::getline(file, secret) || trim(secret).empty())
                 throw std::runtime_error("cannot read a secret key from " + v);
             o.s3.secretKey = trim(secret);
         }},
        {"s3-part-size",
         [](ServerOptions &o, const std::string &v) {
             o.s3.partSize = parseSize(v);
             if (o.s3.partSize < 5 * 1024 * 1024)
                 throw std::runtime_error("parts must be 5M at least");
         }},
        {"spool", [](ServerOptions &o, const std::string &v) { o.spool = v; }},
        {"timeout",
         [](ServerOptions &o, const std::string &v) {
             o.timeout = parseDuration(v);
             if (o.timeout.count() == 0)
                 throw std::runtime_error("must be at least one second");
         }},
    };
    const auto setter = setters.find(name);
    if (setter == setters.end())
        throw std::runtime_error("unknown option \"" + name + "\"");
    // For example, "--threads 0" fails as `threads: expected 1 to 1024, got "0"`.
    try {
        setter->second(options, value);
    } catch (const std::runtime_error &error) {
        throw std::runtime_error(name + ": " + error.what());
    }
}

void applyFile(ServerOptions &options, const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read the configuration file " + path);
    std::string line;
    int number = 0;
    // The count includes blank and comment lines, so an error names the file's real line number.
    while (std::getline(file, line)) {
        ++number;
        line = trim(line);
        // A '#' starts a comment only as the first non-blank character of a line.
        if (line.empty() || line.front() == '#')
            continue;
        // Splitting at the first '=' lets a value contain further '=' characters. "config" is not
        // in the setters table, so a file cannot name another file.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected NAME = VALUE");
        try {
            applyOption(options, trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
        } catch (const std::runtime_error &error) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + error.what());
        }
    }
}

} // namespace

std::string ServerOptions::linkBase(int boundPort) const
{
    std::string base = publicUrl;
    if (base.empty()) {
        const bool ipv6 = host.find(':') != std::string::npos;
        base = "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
    }
    // The result never ends in '/'.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::uint64_t parseSize(const std::string &text)
{
    std::size_t consumed = 0;
    const std::uint64_t value = parseNumber(text, &consumed, "a size (K, M or G)");
    std::string unit = text.substr(consumed);
    // "KB" and "KiB" reduce to "K", so "8MiB" and "8M" both give 8388608. Only K has a lowercase
    // form.
    if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "iB"))
        unit = unit.substr(0, 1);
    if (unit.empty() || unit == "B")
        return value;
    if (unit == "K" || unit == "k")
        return multiply(value, 1024, text);
    if (unit == "M")
        return multiply(value, 1024 * 1024, text);
    if (unit == "G")
        return multiply(value, 1024 * 1024 * 1024, text);
    throw std::runtime_error("\"" + text + "\" is not a size (K, M or G)");
}

std::chrono::seconds parseDuration(const std::string &text)
{
    std::size_t consumed = 0;
    const std::uint64_t value = parseNumber(text, &consumed, "a duration (s, m, h or d)");
    const std::string unit = text.substr(consumed);
    // Units must match exactly, and no unit means seconds. For example, "24h" gives 24 × 3600 =
    // 86400.
    static const std::map<std::string, std::uint64_t> units = {{"", 1}, {"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}};
    const auto factor = units.find(unit);
    if (factor == units.end())
        throw std::runtime_error("\"" + text + "\" is not a duration (s, m, h or d)");
    const std::uint64_t seconds = multiply(value, factor->second, text);
    // Ten years is the cap, which keeps every result far inside the range of std::chrono::seconds.
    if (seconds > std::uint64_t(10) * 365 * 86400)
        throw std::runtime_error("\"" + text + "\" is longer than ten years");
    return std::chrono::seconds(seconds);
}

RateLimit parseRateLimit(const std::string &text)
{
    std::size_t consumed = 0;
    const std::uint64_t count = parseNumber(text, &consumed, "a rate (N, N/s, N/m or N/h)");
    if (count > UINT32_MAX)
        throw std::runtime_error("\"" + text + "\" is too large");
    const std::string unit = text.substr(consumed);
    // A bare number counts per minute, and "/min" is an alias for "/m". "60/m" gives 60 uploads
    // per 60 seconds.
    static const std::map<std::string, std::chrono::seconds> windows = {
        {"", std::chrono::seconds(60)},  {"/s", std::chrono::seconds(1)},   {"/m", std::chrono::seconds(60)},
        {"/min", std::chrono::seconds(60)}, {"/h", std::chrono::seconds(3600)}};
    const auto window = windows.find(unit);
    if (window == windows.end())
        throw std::runtime_error("\"" + text + "\" is not a rate (N, N/s, N/m or N/h)");
    return RateLimit{std::uint32_t(count), window->second};
}

Invocation parseInvocation(const std::vector<std::string> &arguments)
{
    Invocation invocation;
    std::vector<std::pair<std::string, std::string>> given;
    std::string configFile;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            invocation.help = true;
            continue;
        }
        if (argument == "--version") {
            invocation.version = true;
            continue;
        }
        if (argument.rfind("--", 0) != 0)
            throw std::runtime_error("unexpected argument \"" + argument + "\" (see --help)");
        std::string name = argument.substr(2);
        std::string value;
        // Both "--name=value" and "--name value" are accepted. In the second form the next
        // argument is taken as the value even if it begins with "--".
        const auto equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            throw std::runtime_error("--" + name + " needs a value");
        }
        // Only the last --config is kept. It is read before every other option wherever it
        // appears, so command-line values override the file.
        if (name == "config")
            configFile = value;
        else
            given.emplace_back(name, value);
    }
    if (!configFile.empty())
        applyFile(invocation.options, configFile);
    for (const auto &[name, value] : given)
        applyOption(invocation.options, name, value);
    // Options are still applied and can throw before help or version returns; only the
    // required-option checks are skipped.
    if (invocation.help || invocation.version)
        return invocation;
    S3Options &s3 = invocation.options.s3;
    if (!s3.endpoint.empty()) {
        if (!invocation.options.storage.empty())
            throw std::runtime_error("--storage and --s3-endpoint exclude each other: captures go to one place");
        // Environment variables fill in only keys not already given by an option.
        if (s3.accessKey.empty() && std::getenv("AWS_ACCESS_KEY_ID"))
            s3.accessKey = std::getenv("AWS_ACCESS_KEY_ID");
        if (s3.secretKey.empty() && std::getenv("AWS_SECRET_ACCESS_KEY"))
            s3.secretKey = std::getenv("AWS_SECRET_ACCESS_KEY");
        if (s3.bucket.empty())
            throw std::runtime_error("--s3-bucket is required with --s3-endpoint");
        if (s3.accessKey.empty() || s3.secretKey.empty())
            throw std::runtime_error("the S3 access key and secret key are required: --s3-access-key and "
                                     "--s3-secret-key-file, or AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY");
    } else if (invocation.options.storage.empty()) {
        throw std::runtime_error("--storage is required: the folder that keeps the captures (or --s3-endpoint)");
    }
    // --rate-window cannot set 0, so a window still at 0 was never set and takes the timeout
    // instead.
    if (invocation.options.limits.rateWindow.count() == 0)
        invocation.options.limits.rateWindow = invocation.options.timeout;
    // The keys file is checked last, after the storage choice.
    if (invocation.options.keysFile.empty())
        throw std::runtime_error("--keys is required: the file of API keys allowed to upload");
    return invocation;
}

} // namespace glimra::server
