/*
 * Parses addresses and address blocks into a 16-byte IPv6 form, with IPv4 kept as ::ffff:a.b.c.d.
 * It decides whether an address is a trusted proxy and finds the client behind such proxies from
 * X-Forwarded-For. It also reduces an address to the key that per-client limits count by.
 * ClientTable counts slots held per key: each acquire() that returned true must be matched by one
 * release() of the same key, and a key disappears when its count reaches zero.
 */
#include "ClientAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace glimra::server {

bool Network::contains(const std::array<std::uint8_t, 16> &other) const
{
    // Whole bytes are compared while 8 or more prefix bits remain, then only the top bits of one
    // byte. Example: prefix 100 (an IPv4 /4) compares bytes 0 to 11 whole, then byte 12 under mask
    // 0xf0.
    int bits = prefix;
    for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xff : std::uint8_t(0xff << (8 - bits));
        if ((address[i] & mask) != (other[i] & mask))
            return false;
    }
    return true;
}

std::optional<std::array<std::uint8_t, 16>> parseAddress(std::string_view text)
{
    std::array<std::uint8_t, 16> bytes{};
    // inet_pton needs a NUL-terminated string, hence the copy.
    const std::string copy(text);
    in_addr v4{};
    if (::inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        // IPv4-mapped layout: ten zero bytes, two 0xff bytes, then the four IPv4 bytes.
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &v4, 4);
        return bytes;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
        std::memcpy(bytes.data(), &v6, 16);
        return bytes;
    }
    return std::nullopt;
}

Network parseNetwork(std::string_view text)
{
    const auto slash = text.find('/');
    const auto address = parseAddress(text.substr(0, slash));
    if (!address)
        throw std::runtime_error("\"" + std::string(text) + "\" is not an address or address block");
    Network network{*address, 128};
    const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        int prefix = -1;
        const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        if (error != std::errc() || end != bits.data() + bits.size() || prefix < 0 || prefix > (v4 ? 32 : 128))
            throw std::runtime_error("\"" + std::string(text) + "\" has no valid prefix length");
        network.prefix = v4 ? prefix + 96 : prefix;
    }
    return network;
}

bool isTrusted(const std::string &address, const std::vector<Network> &trusted)
{
    // With an empty list nothing is trusted, and an address that does not parse is never trusted.
    if (trusted.empty())
        return false;
    const auto bytes = parseAddress(address);
    if (!bytes)
        return false;
    for (const Network &network : trusted)
        if (network.contains(*bytes))
            return true;
    return false;
}

std::string forwardedClient(const std::string &peer, const std::string &forwardedFor,
                            const std::vector<Network> &trusted)
{
    if (!isTrusted(peer, trusted))
        return peer;
    // Entries on the left were written by the client itself and prove nothing: walk from the
    // right, through the proxies we trust, to the first address one of them saw.
    std::string_view list = forwardedFor;
    while (!list.empty()) {
        const auto comma = list.rfind(',');
        std::string_view entry = comma == std::string_view::npos ? list : list.substr(comma + 1);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(0, comma);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.remove_suffix(1);
        const std::string address(entry);
        // A blank or unparsable entry stops the walk, and the peer is used instead.
        if (!parseAddress(address))
            break;
        if (!isTrusted(address, trusted))
            return address;
    }
    // Every entry was a trusted proxy, or the header was empty, so the peer stands.
    return peer;
}

std::string clientKey(const std::string &address)
{
    // IPv4 text contains no colon and is its own key.
    if (address.find(':') == std::string::npos)
        return address;
    auto bytes = parseAddress(address);
    if (!bytes)
        return address;
    // An IPv4-mapped address written in IPv6 form is returned unchanged rather than reduced to a
    // /64.
    if (bytes->at(10) == 0xff && bytes->at(11) == 0xff && std::all_of(bytes->begin(), bytes->begin() + 10, [](auto b) {
            return b == 0;
        }))
        return address;
    // Keeps the first 8 bytes. Example: "2001:db8:1:2:3:4:5:6" becomes "2001:db8:1:2::/64".
    std::fill(bytes->begin() + 8, bytes->end(), 0);
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, bytes->data(), text, sizeof text);
    return std::string(text) + "/64";
}

bool ClientTable::acquire(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    // operator[] inserts a zero count for a key not yet present.
    std::size_t &count = m_counts[key];
    if (count >= m_limit) {
        // Reached with a zero count only when the limit is zero; the entry just inserted is
        // removed so refused keys do not fill the map.
        if (count == 0)
            m_counts.erase(key);
        return false;
    }
    ++count;
    return true;
}

void ClientTable::release(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_counts.find(key);
    // Releasing an absent key does nothing; a count that reaches zero removes its key.
    if (it != m_counts.end() && --it->second == 0)
        m_counts.erase(it);
}

} // namespace glimra::server
