#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimra::server {

struct S3Credentials
{
    std::string accessKey;
    std::string secretKey;
    std::string region;
};

// One request to sign with AWS Signature Version 4 for the service "s3".
struct SignedRequest
{
    std::string method;
    // The path as sent, already percent-encoded.
    std::string path;
    // Decoded names and values; sorted and encoded for the signature.
    std::vector<std::pair<std::string, std::string>> query;
    // Headers to sign besides x-amz-date and x-amz-content-sha256 (host at least).
    std::vector<std::pair<std::string, std::string>> headers;
    // Lower-case hex SHA-256 of the body.
    std::string payloadHash;
};

struct Signature
{
    std::string amzDate;
    std::string authorization;
};

Signature signV4(const SignedRequest &request, const S3Credentials &credentials, std::time_t now);

// The query of a pre-signed link for `request` (its own query with the X-Amz-* members and the
// signature added), valid `expiresSeconds` from `now`. Signs the request's headers (host at
// least) and no payload; `payloadHash` is not used.
std::vector<std::pair<std::string, std::string>> presignV4(const SignedRequest &request,
                                                            const S3Credentials &credentials, std::time_t now,
                                                            long expiresSeconds);

// The query as sent: encoded, in the order of the signature.
std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>> &query);
// Percent-encoding of everything but A-Z a-z 0-9 - . _ ~ (and "/" when kept).
std::string uriEncode(std::string_view text, bool keepSlash);
std::string sha256Hex(std::string_view data);

} // namespace glimra::server
