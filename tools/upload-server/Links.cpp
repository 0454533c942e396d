/*
 * Creates and checks the names captures are served under: ten decimal digits of the expiry, a
 * dash, then 22 characters that encode 128 bits six at a time. A fresh name takes its bits from
 * getrandom. newLink instead derives the link's bits from a SHA-256 of its deletion name's token,
 * and linkOfDeletionName repeats that derivation. linkExpiry is the format check the other
 * functions rely on, and withoutLinkTokens uses it to keep expiries while hashing tokens away.
 */
#include "Links.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "ApiKeys.h"

namespace glimra::server {

namespace {

constexpr std::size_t kDigits = 10;
constexpr std::size_t kTokenLength = 22;
// Position i in this 64-character table encodes the 6-bit value i. The last name character carries
// 2 bits shifted up by 4, so its index is always a multiple of 16.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

using Bits128 = std::array<unsigned char, 16>;

Bits128 randomBits()
{
    Bits128 random{};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so it is called
    // again for the remainder until all 16 bytes are set.
    while (filled < random.size()) {
        const ssize_t n = getrandom(random.data() + filled, random.size() - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("the system gave no random bytes");
        filled += std::size_t(n);
    }
    return random;
}

std::string nameOf(std::time_t expiresAt, const Bits128 &token)
{
    char digits[kDigits + 1];
    std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(expiresAt));
    std::string name(digits, kDigits);
    name += '-';
    // 128 bits in 6-bit groups; the last group holds the final 2 bits.
    unsigned int accumulator = 0;
    int bits = 0;
    for (unsigned char byte : token) {
        accumulator = (accumulator << 8) | byte;
        bits += 8;
        // The accumulator holds at most 13 unread bits after a byte is added; anything shifted
        // above them is dropped by the 0x3f mask.
        while (bits >= 6) {
            bits -= 6;
            name += kAlphabet[(accumulator >> bits) & 0x3f];
        }
    }
    // Sixteen bytes make 21 full groups with 2 bits left over. Shifting those 2 bits up by 4 pads
    // them with zeros to form the 22nd character.
    name += kAlphabet[(accumulator << (6 - bits)) & 0x3f];
    return name;
}

Bits128 linkTokenOf(std::string_view deletionName)
{
    // The hash covers the 22 token characters as text, not their decoded bits. Only the digest's
    // first 16 bytes become the link's token.
    const KeyDigest digest = sha256(deletionName.substr(kDigits + 1));
    Bits128 token{};
    std::copy_n(digest.begin(), token.size(), token.begin());
    return token;
}

} // namespace

std::string newLinkName(std::time_t expiresAt)
{
    return nameOf(expiresAt, randomBits());
}

NewLink newLink(std::time_t expiresAt)
{
    NewLink link;
    link.deletionName = nameOf(expiresAt, randomBits());
    link.name = nameOf(expiresAt, linkTokenOf(link.deletionName));
    return link;
}

std::optional<std::string> linkOfDeletionName(std::string_view deletionName)
{
    const auto expiry = linkExpiry(deletionName);
    if (!expiry)
        return std::nullopt;
    // Only names this server could have made: the last character carries 2 bits, its low 4 are 0.
    const char last = deletionName.back();
    const auto value = std::string_view(kAlphabet).find(last);
    if (value == std::string_view::npos || (value & 0xf) != 0)
        return std::nullopt;
    return nameOf(*expiry, linkTokenOf(deletionName));
}

std::optional<std::time_t> linkExpiry(std::string_view name)
{
    // The name must be exactly 10 + 1 + 22 = 33 characters with the dash at index 10. Ten digits
    // stay at or below 9999999999, which fits in long long.
    if (name.size() != kDigits + 1 + kTokenLength || name[kDigits] != '-')
        return std::nullopt;
    long long seconds = 0;
    for (std::size_t i = 0; i < kDigits; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        seconds = seconds * 10 + (name[i] - '0');
    }
    for (char c : name.substr(kDigits + 1))
        if (!isTokenCharacter(c))
            return std::nullopt;
    return std::time_t(seconds);
}

std::string_view linkToken(std::string_view name)
{
    // For a 33-character name this is the 22-character token.
    return name.substr(kDigits + 1);
}

std::string withoutLinkTokens(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    const auto nextName = [text](std::size_t from) {
        // npos is the largest size_t, so min gives the earlier of the two markers, or npos when
        // neither remains.
        return std::min(text.find("/f/", from), text.find("/d/", from));
    };
    for (std::size_t found = nextName(0); found != std::string_view::npos; found = nextName(at)) {
        std::size_t begin = found + 3;
        std::size_t end = begin;
        while (end < text.size() && isTokenCharacter(text[end]))
            ++end;
        out.append(text.substr(at, begin - at));
        std::string_view name = text.substr(begin, end - begin);
        // A marker followed by no token character (e.g. "/f/?") is copied unchanged. Setting at =
        // end after begin = found + 3 always moves the search forward.
        if (!name.empty()) {
            // The expiry may stay: it is no secret, and tells when the link ends.
            if (linkExpiry(name)) {
                out.append(name.substr(0, kDigits + 1));
                name.remove_prefix(kDigits + 1);
            }
            static const char digits[] = "0123456789abcdef";
            // For "/f/0000000042-" plus 22 token characters, the output is "/f/0000000042-~" plus
            // 12 hex digits from the first 6 digest bytes. A run not in name form is hashed whole.
            const KeyDigest digest = sha256(name);
            out += '~';
            for (std::size_t i = 0; i < 6; ++i) {
                out += digits[digest[i] >> 4];
                out += digits[digest[i] & 0xf];
            }
        }
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace glimra::server
