/*
 * Keeps each capture as "<name>.png" in one folder. put renames a spooled file into place, open
 * returns its size and a reader bound to an open descriptor, and remove and removeExpired unlink
 * files. Any failure other than a missing file is raised as StorageUnavailable. removeExpired
 * reads each file's expiry from its name and also clears abandoned spool files from the same
 * folder.
 */
#include "LocalStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "Links.h"
#include "Spool.h"

namespace glimra::server {

namespace {

std::string errorText(int error)
{
    return std::strerror(error);
}

} // namespace

LocalStorage::LocalStorage(std::filesystem::path folder) : m_folder(std::move(folder))
{
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error)
        throw std::runtime_error("cannot create the storage folder " + m_folder.string() + ": " + error.message());
    // Creating the folder is not enough: entries can only be renamed in and unlinked when the
    // folder allows both writing and search.
    if (::access(m_folder.c_str(), W_OK | X_OK) != 0)
        throw std::runtime_error("cannot write into the storage folder " + m_folder.string() + ": "
                                 + errorText(errno));
}

void LocalStorage::put(const std::string &name, const SpooledFile &file)
{
    const std::filesystem::path target = m_folder / (name + ".png");
    // The spool folder is this same folder, so rename moves the complete file into place within
    // one folder.
    if (::rename(file.path.c_str(), target.c_str()) != 0) {
        // errno is saved first because the unlink that follows may overwrite it. The spooled file
        // is then removed so it is not left behind.
        const int error = errno;
        ::unlink(file.path.c_str());
        throw StorageUnavailable("cannot store the capture: " + errorText(error));
    }
}

std::optional<StoredObject> LocalStorage::open(const std::string &name)
{
    const std::filesystem::path path = m_folder / (name + ".png");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw StorageUnavailable("cannot open the capture: " + errorText(errno));
    }
    // The descriptor stays open for the whole response, so removing an expired file meanwhile
    // does not cut a download short.
    auto descriptor = std::shared_ptr<int>(new int(fd), [](int *p) {
        ::close(*p);
        delete p;
    });
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    StoredObject object;
    object.size = std::uint64_t(info.st_size);
    object.read = [descriptor](std::uint64_t offset, std::uint64_t length, const ContentSink &sink) {
        // The buffer is at most 256 KiB, and empty when length is 0, in which case the loop is
        // skipped and the read succeeds.
        std::vector<char> buffer(std::min<std::uint64_t>(length, 256 * 1024));
        while (length > 0) {
            // pread takes an explicit offset, so reads made through the shared descriptor never
            // depend on a file position.
            const ssize_t n = ::pread(*descriptor, buffer.data(), std::min<std::uint64_t>(length, buffer.size()),
                                      off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes means the file ended before the requested range did, and that is reported
            // as failure.
            if (n <= 0)
                return false;
            if (!sink(buffer.data(), std::size_t(n)))
                return false;
            offset += std::uint64_t(n);
            length -= std::uint64_t(n);
        }
        return true;
    };
    return object;
}

bool LocalStorage::remove(const std::string &name)
{
    // A download under way keeps its open descriptor and ends as it began.
    const std::filesystem::path path = m_folder / (name + ".png");
    if (::unlink(path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw StorageUnavailable("cannot remove a capture: " + errorText(errno));
}

std::size_t LocalStorage::removeExpired(std::time_t now)
{
    std::size_t removed = 0;
    std::error_code error;
    // With the error_code form, a folder that cannot be listed yields an empty loop rather than an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(m_folder, error)) {
        const std::filesystem::path &path = entry.path();
        if (path.extension() != ".png")
            continue;
        const auto expiry = linkExpiry(path.stem().string());
        // Names not in link form are kept. An expiry equal to now already counts as past, and a
        // failed unlink is not counted.
        if (expiry && *expiry <= now && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    removeAbandonedSpoolFiles(m_folder, now);
    return removed;
}

} // namespace glimra::server
