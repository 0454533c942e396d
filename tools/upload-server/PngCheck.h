#pragma once

#include <cstddef>
#include <string_view>

namespace glimra::server {

// Bytes needed to tell a PNG: the signature and the whole IHDR chunk up to its CRC.
constexpr std::size_t kPngHeaderSize = 8 + 4 + 4 + 13;

// True when the bytes begin like a PNG file: the signature, then an IHDR chunk with a non-zero
// size and a valid combination of colour type and bit depth.
bool looksLikePng(std::string_view head);

} // namespace glimra::server
