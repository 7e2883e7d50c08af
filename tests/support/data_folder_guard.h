#pragma once
// Moves the agent's data folder aside for a test and puts it back afterwards,
// so tests leave the prefix's data folder as they found it.

#include <filesystem>
#include <system_error>

#include "agent/base/log.h"

namespace kestrava::test {

class DataFolderGuard {
public:
    DataFolderGuard() : folder_(dataDirectory()), saved_(folder_)
    {
        saved_ += L".test-saved";
        std::error_code ec;
        std::filesystem::remove_all(saved_, ec);
        if (std::filesystem::exists(folder_, ec)) std::filesystem::rename(folder_, saved_, ec);
        std::filesystem::create_directories(folder_, ec);
    }
    ~DataFolderGuard()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        if (std::filesystem::exists(saved_, ec)) std::filesystem::rename(saved_, folder_, ec);
    }
    DataFolderGuard(const DataFolderGuard&) = delete;
    DataFolderGuard& operator=(const DataFolderGuard&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path saved_;
};

} // namespace kestrava::test
