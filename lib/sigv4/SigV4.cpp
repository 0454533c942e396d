/*
 * Builds AWS Signature Version 4 signatures for S3, either as an Authorization header or as the
 * query of a pre-signed link. signV4 and presignV4 each take a UTC timestamp, add their own X-Amz
 * members, then hand everything to sign. sign canonicalises headers and query, hashes the
 * canonical request and chains HMACs from the secret key down to the signature. The helpers
 * produce the exact text forms the signature covers, so the request that is sent must carry the
 * same encoded path, query and header values.
 */
#include "SigV4.h"

#include "Hashes.h"

#include <algorithm>
#include <cctype>

namespace glimra::server {

namespace {

// Lower-case hex, two characters per byte, high nibble first: 0x3c gives "3c", and the output is
// always twice the input's size.
std::string hex(const unsigned char *bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xf];
    }
    return out;
}

std::string hmac(std::string_view key, std::string_view data)
{
    return hashes::hmacSha256(key, data);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Strips only spaces and tabs at both ends; a value made of nothing but those becomes empty.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string sha256Hex(std::string_view data)
{
    const std::string digest = hashes::sha256(data);
    return hex(reinterpret_cast<const unsigned char *>(digest.data()), digest.size());
}

// Each byte is handled on its own, so a multi-byte UTF-8 character becomes several upper-case %XX
// triples; a space gives "%20", and "/" gives "%2F" unless keepSlash.
std::string uriEncode(std::string_view text, bool keepSlash)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}

std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>> &query)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto &[name, value] : query)
        encoded.emplace_back(uriEncode(name, false), uriEncode(value, false));
    // Sorting the encoded pairs orders them by encoded name, then by value when a name repeats; an
    // empty query yields an empty string, and an empty value still gives "name=".
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto &[name, value] : encoded)
        out += (out.empty() ? "" : "&") + name + "=" + value;
    return out;
}

namespace {

struct Signed
{
    std::string scope;
    std::string signedHeaders;
    std::string signature;
};

// The signature of one canonical request; `headers` are signed as given, lower-cased and trimmed.
Signed sign(const std::string &method, const std::string &path,
            const std::vector<std::pair<std::string, std::string>> &query,
            std::vector<std::pair<std::string, std::string>> headers, const std::string &payloadHash,
            const std::string &amzDate, const S3Credentials &credentials)
{
    const std::string date = amzDate.substr(0, 8);
    // Names are lower-cased before the sort, so the header order and the signed-header list both
    // follow the lower-case names.
    for (auto &[name, value] : headers) {
        name = lower(name);
        value = trimmed(value);
    }
    std::sort(headers.begin(), headers.end());
    std::string canonicalHeaders;
    std::string signedHeaders;
    for (const auto &[name, value] : headers) {
        canonicalHeaders += name + ":" + value + "\n";
        signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
    }

    // canonicalHeaders already ends with a newline, so together with this separator a blank line
    // follows the headers.
    const std::string canonicalRequest = method + "\n" + path + "\n" + canonicalQuery(query) + "\n" + canonicalHeaders
                                         + "\n" + signedHeaders + "\n" + payloadHash;
    const std::string scope = date + "/" + credentials.region + "/s3/aws4_request";
    const std::string stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + sha256Hex(canonicalRequest);
    // Each HMAC result keys the next, over the date, the region, the service and the terminator in
    // turn.
    const std::string signingKey =
        hmac(hmac(hmac(hmac("AWS4" + credentials.secretKey, date), credentials.region), "s3"), "aws4_request");
    const std::string signature = hmac(signingKey, stringToSign);
    return {scope, signedHeaders, hex(reinterpret_cast<const unsigned char *>(signature.data()), signature.size())};
}

// Formats as YYYYMMDDTHHMMSSZ in UTC; its 16 characters plus the terminator fill the 17-byte
// buffer.
std::string amzDateOf(std::time_t now)
{
    std::tm parts{};
    gmtime_r(&now, &parts);
    char amzDate[17];
    std::strftime(amzDate, sizeof amzDate, "%Y%m%dT%H%M%SZ", &parts);
    return amzDate;
}

} // namespace

Signature signV4(const SignedRequest &request, const S3Credentials &credentials, std::time_t now)
{
    const std::string amzDate = amzDateOf(now);
    std::vector<std::pair<std::string, std::string>> headers = request.headers;
    // Both headers join the signed set, so the caller must send them with exactly these values;
    // amzDate is returned for that.
    headers.emplace_back("x-amz-content-sha256", request.payloadHash);
    headers.emplace_back("x-amz-date", amzDate);
    const Signed signed_ =
        sign(request.method, request.path, request.query, std::move(headers), request.payloadHash, amzDate, credentials);
    return {amzDate, "AWS4-HMAC-SHA256 Credential=" + credentials.accessKey + "/" + signed_.scope
                         + ", SignedHeaders=" + signed_.signedHeaders + ", Signature=" + signed_.signature};
}

std::vector<std::pair<std::string, std::string>> presignV4(const SignedRequest &request,
                                                            const S3Credentials &credentials, std::time_t now,
                                                            long expiresSeconds)
{
    const std::string amzDate = amzDateOf(now);
    const std::string scope = amzDate.substr(0, 8) + "/" + credentials.region + "/s3/aws4_request";
    std::vector<std::pair<std::string, std::string>> query = request.query;
    std::string signedHeaders;
    {
        // Lower-cased and sorted the way sign treats the same headers, so this list matches the
        // one the signature covers.
        std::vector<std::string> names;
        for (const auto &header : request.headers)
            names.push_back(lower(header.first));
        std::sort(names.begin(), names.end());
        for (const std::string &name : names)
            signedHeaders += (signedHeaders.empty() ? "" : ";") + name;
    }
    // The X-Amz members go in before signing so the canonical query covers them; only
    // X-Amz-Signature is appended afterwards.
    query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
    query.emplace_back("X-Amz-Credential", credentials.accessKey + "/" + scope);
    query.emplace_back("X-Amz-Date", amzDate);
    query.emplace_back("X-Amz-Expires", std::to_string(expiresSeconds));
    query.emplace_back("X-Amz-SignedHeaders", signedHeaders);
    // A pre-signed link signs the literal UNSIGNED-PAYLOAD in place of a body hash.
    const Signed signed_ =
        sign(request.method, request.path, query, request.headers, "UNSIGNED-PAYLOAD", amzDate, credentials);
    query.emplace_back("X-Amz-Signature", signed_.signature);
    return query;
}

} // namespace glimra::server
