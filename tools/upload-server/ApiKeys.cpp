/*
 * Loads a keys file into a shared, unchangeable list of SHA-256 digests and reports whether a
 * presented key is allowed, disabled or unknown. reload() swaps the whole list under the mutex.
 * check() copies the pointer under the mutex and scans without it, so a reload never changes a
 * list during a scan.
 */
#include "ApiKeys.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace glimra::server {

KeyDigest sha256(std::string_view data)
{
    KeyDigest digest{};
    // The digest fills KeyDigest exactly (32 bytes).
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest.data());
    return digest;
}

ApiKeys::ApiKeys(std::filesystem::path file) : m_file(std::move(file))
{
    reload();
}

std::vector<ApiKeys::Entry> ApiKeys::read() const
{
    std::ifstream file(m_file);
    if (!file)
        throw std::runtime_error("cannot read the keys file " + m_file.string());
    std::vector<Entry> entries;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        std::istringstream words(line);
        std::string key, flag, extra;
        // Words are split on white space, so extra spaces or tabs between KEY and "disabled" are
        // accepted.
        words >> key >> flag >> extra;
        if (key.empty() || key.front() == '#')
            continue;
        // A third word, or a second word other than "disabled", rejects the whole file and names
        // the line.
        if (!extra.empty() || (!flag.empty() && flag != "disabled"))
            throw std::runtime_error(m_file.string() + ":" + std::to_string(number)
                                     + ": expected KEY or KEY disabled");
        // A key listed twice keeps both entries, and check() lets the later line decide its
        // status.
        entries.push_back({sha256(key), flag == "disabled"});
    }
    if (entries.empty())
        throw std::runtime_error("the keys file " + m_file.string() + " holds no key");
    return entries;
}

void ApiKeys::reload()
{
    // The file is parsed before the lock is taken; if read() throws, m_entries keeps the previous
    // list.
    auto entries = std::make_shared<const std::vector<Entry>>(read());
    std::lock_guard lock(m_mutex);
    m_entries = std::move(entries);
}

KeyCheck ApiKeys::check(std::string_view key) const
{
    std::shared_ptr<const std::vector<Entry>> entries;
    {
        std::lock_guard lock(m_mutex);
        // The copied shared_ptr keeps this list alive even if reload() replaces it during the
        // scan.
        entries = m_entries;
    }
    KeyCheck result;
    result.digest = sha256(key);
    // Every entry is compared, so the time does not depend on where (or whether) the key is.
    for (const Entry &entry : *entries) {
        const bool same = CRYPTO_memcmp(entry.digest.data(), result.digest.data(), result.digest.size()) == 0;
        if (same)
            result.status = entry.disabled ? KeyStatus::disabled : KeyStatus::allowed;
    }
    // An empty key is reported unknown whatever the file holds.
    if (key.empty())
        result.status = KeyStatus::unknown;
    return result;
}

std::size_t ApiKeys::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries->size();
}

} // namespace glimra::server
