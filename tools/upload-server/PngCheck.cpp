/*
 * Decides from an upload's first bytes whether they begin a well-formed PNG. It checks the
 * signature and then the IHDR chunk: its length, its dimensions, the pairing of colour type and
 * bit depth, and the three method bytes. Pixel data and CRCs are never read.
 */
#include "PngCheck.h"

#include <cstdint>

namespace glimra::server {

namespace {

// Each byte goes through uint8_t first, so a negative char cannot spread sign bits into the
// result.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
           | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

bool validDepth(unsigned colourType, unsigned depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

} // namespace

bool looksLikePng(std::string_view head)
{
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    if (head.size() < kPngHeaderSize || head.substr(0, 8) != signature)
        return false;
    if (bigEndian(head, 8) != 13 || head.substr(12, 4) != "IHDR")
        return false;
    const std::uint32_t width = bigEndian(head, 16);
    const std::uint32_t height = bigEndian(head, 20);
    // Zero is never a valid dimension, and PNG caps both width and height at 2^31-1.
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        return false;
    const auto depth = unsigned(std::uint8_t(head[24]));
    const auto colourType = unsigned(std::uint8_t(head[25]));
    // Compression, filter and interlace methods: only 0, 0 and 0 or 1 exist.
    return validDepth(colourType, depth) && head[26] == 0 && head[27] == 0 && (head[28] == 0 || head[28] == 1);
}

} // namespace glimra::server
