#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Options.h"
#include "Storage.h"
#include "SigV4.h"

namespace httplib {
class Client;
}

namespace glimra::server {

// Captures as objects "<name>.png" in an S3 bucket, so that any number of server instances
// serve the same links. The expiry is in each object's name, which every instance can read;
// names sort by expiry, so a sweep lists only as far as the first object still valid.
class S3Storage : public Storage
{
public:
    // Lists the bucket once: throws std::runtime_error when the store refuses (credentials,
    // bucket); a store that cannot be reached only gives a warning, it may come up later.
    S3Storage(S3Options options, std::filesystem::path spoolFolder);
    ~S3Storage() override;

    std::filesystem::path spoolFolder() const override { return m_spoolFolder; }
    void put(const std::string &name, const SpooledFile &file) override;
    std::optional<StoredObject> open(const std::string &name) override;
    bool remove(const std::string &name) override;
    std::size_t removeExpired(std::time_t now) override;
    std::string describe() const override;
    // Only the spool folder is this instance's own: while the store is away every instance
    // would fail alike, and a balancer that took them all out would gain nothing.
    std::string writeProblem() const override { return folderWriteProblem(m_spoolFolder); }
    // Each read is a request to the store: larger pieces, fewer requests.
    std::size_t readPiece() const override { return 1024 * 1024; }

private:
    struct Call;
    struct Reply;
    // Sends one signed request; throws StorageUnavailable when the store cannot be reached.
    Reply send(const Call &call);
    // Throws StorageUnavailable naming what failed, with the store's own error code.
    [[noreturn]] void fail(const std::string &what, const Reply &reply) const;
    void putMultipart(const std::string &key, const SpooledFile &file);
    std::unique_ptr<httplib::Client> takeClient();
    void returnClient(std::unique_ptr<httplib::Client> client);

    S3Options m_options;
    S3Credentials m_credentials;
    std::string m_host;
    std::filesystem::path m_spoolFolder;
    std::mutex m_clientsMutex;
    std::vector<std::unique_ptr<httplib::Client>> m_idleClients;
};

} // namespace glimra::server
