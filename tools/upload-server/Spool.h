#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Storage.h"

namespace glimra::server {

// Hidden names of files being received.
inline constexpr const char *kSpoolPrefix = ".upload-";
// Spool files not written to for this long belong to no request any more.
inline constexpr std::time_t kAbandonedSpoolSeconds = 3600;

// One upload being received into a hidden file of the spool folder. Removed when destroyed
// unless it was handed over with finish().
class SpoolFile
{
public:
    // Throws StorageUnavailable when the file cannot be created.
    explicit SpoolFile(const std::filesystem::path &folder);
    ~SpoolFile();
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;

    // False when the disk refused the bytes.
    bool write(const char *data, std::size_t size);
    // Writes out what is buffered and hands the file over; throws StorageUnavailable. Like the
    // uploads of common web servers, it is not forced to the disk: that is left to the system.
    SpooledFile finish();
    std::uint64_t size() const { return m_size; }

private:
    bool flush();
    bool writeAll(const char *data, std::size_t size);

    std::filesystem::path m_path;
    int m_fd = -1;
    std::vector<char> m_buffer;
    std::uint64_t m_size = 0;
    bool m_handedOver = false;
};

// Removes spool files that nothing has written to for an hour: leftovers of a crash.
void removeAbandonedSpoolFiles(const std::filesystem::path &folder, std::time_t now);

} // namespace glimra::server
