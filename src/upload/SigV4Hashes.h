#pragma once

#include "Hashes.h"

namespace glimra::server::hashes::qt {

// Qt's own, where OpenSSL cannot be opened.
std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

} // namespace glimra::server::hashes::qt
