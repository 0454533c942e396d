#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimra::server {

// An address block: "192.0.2.7", "10.0.0.0/8", "2001:db8::/32". IPv4 is kept as IPv4-mapped IPv6.
struct Network
{
    std::array<std::uint8_t, 16> address{};
    int prefix = 128;

    bool contains(const std::array<std::uint8_t, 16> &other) const;
};

// Throws std::runtime_error for anything but an address or a block.
Network parseNetwork(std::string_view text);
// The 16 bytes of an IPv4 or IPv6 address in text form; none when it is not one.
std::optional<std::array<std::uint8_t, 16>> parseAddress(std::string_view text);

// Whom a request comes from: the peer, or, when the peer is a trusted proxy, the nearest address
// in X-Forwarded-For (read from the right) that is not a trusted proxy itself.
std::string forwardedClient(const std::string &peer, const std::string &forwardedFor,
                            const std::vector<Network> &trusted);
bool isTrusted(const std::string &address, const std::vector<Network> &trusted);

// What the per-client limits count by: the address, or for IPv6 its /64, which one subscriber
// usually holds whole.
std::string clientKey(const std::string &address);

// Connections (or requests through a proxy) per client, for the per-client limit.
class ClientTable
{
public:
    explicit ClientTable(std::size_t limit) : m_limit(limit) {}

    // False when the client holds the limit already.
    bool acquire(const std::string &key);
    void release(const std::string &key);

private:
    std::size_t m_limit;
    std::mutex m_mutex;
    std::map<std::string, std::size_t> m_counts;
};

} // namespace glimra::server
