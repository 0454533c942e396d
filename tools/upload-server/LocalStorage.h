#pragma once

#include "Storage.h"

namespace glimra::server {

// Captures as files "<name>.png" in one folder. A file appears there only complete: it is
// received under a hidden spool name in the same folder and then renamed.
class LocalStorage : public Storage
{
public:
    // Creates the folder when missing; throws std::runtime_error when it cannot be used.
    explicit LocalStorage(std::filesystem::path folder);

    std::filesystem::path spoolFolder() const override { return m_folder; }
    void put(const std::string &name, const SpooledFile &file) override;
    std::optional<StoredObject> open(const std::string &name) override;
    bool remove(const std::string &name) override;
    std::size_t removeExpired(std::time_t now) override;
    std::string describe() const override { return m_folder.string(); }
    std::string writeProblem() const override { return folderWriteProblem(m_folder); }

private:
    std::filesystem::path m_folder;
};

} // namespace glimra::server
