#pragma once

#include <string>
#include <string_view>

namespace glimra::server::hashes {

// The two hashes a signature is made of, as raw bytes. Each user of the signing links one
// implementation: the upload server OpenSSL's (glimra_sigv4_openssl); the program opens OpenSSL
// only when it first signs, so that it is not in memory for users who never do.
std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

} // namespace glimra::server::hashes
