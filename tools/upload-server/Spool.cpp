/*
 * Receives one upload into a hidden spool file. Small writes are gathered in a buffer, and large
 * ones go straight to the file. finish() writes out the rest and hands the file over by path and
 * size; without that, the destructor deletes it. The file also sweeps spool files that have not
 * been written to for longer than the abandonment age, and checks whether a folder will accept new
 * files.
 */
#include "Spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Links.h"

namespace glimra::server {

namespace {

// Buffered bytes go to the file once they reach 256 KiB, so eight 32 KiB pieces, or any mix of
// smaller ones adding up to that, cost a single write.
constexpr std::size_t kBufferSize = 256 * 1024;
// Only pieces of at least this size skip the buffer, and only when it is empty; otherwise bytes
// still in the buffer would land in the file after later ones.
constexpr std::size_t kDirectWrite = 32 * 1024;

} // namespace

SpoolFile::SpoolFile(const std::filesystem::path &folder)
{
    // A link name is random enough to name a spool file too.
    m_path = folder / (std::string(kSpoolPrefix) + std::string(linkToken(newLinkName(0))) + ".part");
    // O_EXCL makes creation fail instead of reusing an existing file that happens to have the same
    // name.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (m_fd < 0)
        throw StorageUnavailable("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
}

SpoolFile::~SpoolFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_handedOver)
        ::unlink(m_path.c_str());
}

bool SpoolFile::writeAll(const char *data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        // A partial write moves forward by what was taken. A zero or negative result other than an
        // interrupted call ends with false, and errno is left for finish() to report.
        const ssize_t n = ::write(m_fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += std::size_t(n);
    }
    return true;
}

bool SpoolFile::flush()
{
    if (!writeAll(m_buffer.data(), m_buffer.size()))
        return false;
    m_buffer.clear();
    return true;
}

bool SpoolFile::write(const char *data, std::size_t size)
{
    // Counts accepted bytes, including those still waiting in the buffer.
    m_size += size;
    // Large pieces go to the file as they are: copying them first would cost more than it saves.
    if (size >= kDirectWrite && m_buffer.empty())
        return writeAll(data, size);
    m_buffer.insert(m_buffer.end(), data, data + size);
    return m_buffer.size() < kBufferSize || flush();
}

SpooledFile SpoolFile::finish()
{
    // errno from a failed flush is saved before close() can change it. A close() error is reported
    // only when the flush succeeded.
    int error = flush() ? 0 : errno;
    if (::close(m_fd) != 0 && error == 0)
        error = errno;
    // Setting the descriptor to -1 keeps the destructor from closing it a second time. On failure
    // m_handedOver stays false, so the destructor still deletes the file.
    m_fd = -1;
    if (error != 0)
        throw StorageUnavailable(std::string("cannot write the capture to disk: ") + std::strerror(error));
    m_handedOver = true;
    return {m_path, m_size};
}

void removeAbandonedSpoolFiles(const std::filesystem::path &folder, std::time_t now)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        struct stat info{};
        // rfind(prefix, 0) == 0 tests for the prefix. Only files whose modification time is more
        // than kAbandonedSpoolSeconds before `now` are unlinked. If the folder cannot be listed,
        // the loop has nothing to visit.
        if (name.rfind(kSpoolPrefix, 0) == 0 && ::stat(entry.path().c_str(), &info) == 0
            && info.st_mtime + kAbandonedSpoolSeconds < now)
            ::unlink(entry.path().c_str());
    }
}

std::string folderWriteProblem(const std::filesystem::path &folder)
{
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0)
        return folder.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return folder.string() + " is not a folder";
    // W_OK also answers for a file system mounted read-only.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return folder.string() + ": " + std::strerror(errno);
    return {};
}

} // namespace glimra::server
