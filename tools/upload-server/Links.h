#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace glimra::server {

// A link's name: the time it expires (ten decimal digits of Unix time, so that names sort by
// expiry), a dash, and 128 random bits in URL-safe base64 (22 characters). Nothing in it comes
// from the upload. Any server instance can tell from the name alone when the link expires.
std::string newLinkName(std::time_t expiresAt);

// The expiry of a well-formed name; none for anything else.
std::optional<std::time_t> linkExpiry(std::string_view name);

// The random part, which is also the stored object's entity tag.
std::string_view linkToken(std::string_view name);

// The text with every link name after "/f/" made useless for fetching: a token becomes "~" and
// the start of its SHA-256, which still tells the captures apart in a log.
std::string withoutLinkTokens(std::string_view text);

} // namespace glimra::server
