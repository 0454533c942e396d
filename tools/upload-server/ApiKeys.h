#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace glimra::server {

using KeyDigest = std::array<std::uint8_t, 32>;

enum class KeyStatus { unknown, allowed, disabled };

struct KeyCheck
{
    KeyStatus status = KeyStatus::unknown;
    // Names the key without revealing it (for the rate limit).
    KeyDigest digest{};
};

// The keys file: one key per line; "KEY disabled" is a known key that may not upload; blank
// lines and lines starting with # are skipped. Keys are kept and compared only as SHA-256
// digests, in constant time, so that neither the key nor which key matched leaks through timing.
class ApiKeys
{
public:
    // Throws std::runtime_error when the file cannot be read or holds no key.
    explicit ApiKeys(std::filesystem::path file);

    // Reads the file again; on failure keeps the keys it has and throws.
    void reload();
    KeyCheck check(std::string_view key) const;
    std::size_t size() const;

private:
    struct Entry
    {
        KeyDigest digest;
        bool disabled;
    };
    std::vector<Entry> read() const;

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::vector<Entry>> m_entries;
};

KeyDigest sha256(std::string_view data);

} // namespace glimra::server
