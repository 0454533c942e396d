/*
 * Computes raw SHA-256 digests and HMAC-SHA-256 codes with OpenSSL's one-shot functions, and
 * returns the bytes without hex encoding in a std::string, 32 bytes for each.
 */
#include "Hashes.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>

namespace glimra::server::hashes {

std::string sha256(std::string_view data)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest.data());
    return std::string(reinterpret_cast<const char *>(digest.data()), digest.size());
}

std::string hmacSha256(std::string_view key, std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    // HMAC writes the code's length into size, 32 for SHA-256; the buffer is sized for any digest
    // OpenSSL knows.
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(data.data()), data.size(),
         out.data(), &size);
    return std::string(reinterpret_cast<const char *>(out.data()), size);
}

} // namespace glimra::server::hashes
