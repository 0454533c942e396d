#pragma once

#include <string>
#include <string_view>

namespace glimra::server::hashes {

// The two hashes a signature is made of, as raw bytes. Each user of the signing links one
// implementation: the upload server OpenSSL's (glimra_sigv4_openssl), the program Qt's, so that
// it does not load OpenSSL for this alone.
std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

} // namespace glimra::server::hashes
