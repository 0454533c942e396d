#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace glimra::server {

// The store cannot be reached or refused to work: the client gets 503 and may try again.
class StorageUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Receives a piece of an object; false stops the transfer.
using ContentSink = std::function<bool(const char *data, std::size_t size)>;

struct StoredObject
{
    std::uint64_t size = 0;
    // Writes bytes [offset, offset + length) to the sink; false when that failed.
    std::function<bool(std::uint64_t offset, std::uint64_t length, const ContentSink &sink)> read;
};

// A finished upload in the spool folder, not yet stored.
struct SpooledFile
{
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// Where captures are kept, by link name.
class Storage
{
public:
    virtual ~Storage() = default;

    // Folder for uploads being received.
    virtual std::filesystem::path spoolFolder() const = 0;
    // Stores the spooled file as `name`; returns only once the object is safely stored. The
    // spool file is gone afterwards either way. Throws StorageUnavailable.
    virtual void put(const std::string &name, const SpooledFile &file) = 0;
    // The object, or none. Throws StorageUnavailable.
    virtual std::optional<StoredObject> open(const std::string &name) = 0;
    // Removes the object now; false when there was none. Throws StorageUnavailable.
    virtual bool remove(const std::string &name) = 0;
    // Removes every object whose link expired at `now` or before; returns how many it removed.
    virtual std::size_t removeExpired(std::time_t now) = 0;
    // Where the objects are, for the start-up message.
    virtual std::string describe() const = 0;
    // Why the folder this instance writes into takes no file now; empty when it does.
    virtual std::string writeProblem() const = 0;
    // Whether its calls may wait (on a disk under write-back, on the network): they then run on
    // worker threads, never on the threads that serve connections.
    virtual bool blocking() const { return true; }
    // How much of an object a read for an answer takes at once: one call to the store each.
    virtual std::size_t readPiece() const { return 64 * 1024; }
};

// Empty when `folder` is a folder this process may create files in, else why not.
std::string folderWriteProblem(const std::filesystem::path &folder);

} // namespace glimra::server
