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

// A link with its deletion name: the deletion name has the link's form, with a random token; the
// link's token is the first 128 bits of that token's SHA-256. So the deletion name leads to the
// link, and no one can go back from the link: the server keeps nothing to check a deletion by,
// and any instance can check one.
struct NewLink
{
    std::string name;
    std::string deletionName;
};
NewLink newLink(std::time_t expiresAt);

// The link a well-formed deletion name deletes; none for anything else.
std::optional<std::string> linkOfDeletionName(std::string_view deletionName);

// The expiry of a well-formed name; none for anything else.
std::optional<std::time_t> linkExpiry(std::string_view name);

// The random part, which is also the stored object's entity tag.
std::string_view linkToken(std::string_view name);

// The text with every link name after "/f/" or deletion name after "/d/" made useless: a token becomes "~" and
// the start of its SHA-256, which still tells the captures apart in a log.
std::string withoutLinkTokens(std::string_view text);

} // namespace glimra::server
