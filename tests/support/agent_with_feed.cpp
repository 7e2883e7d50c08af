#include "tests/support/agent_with_feed.h"

#include <windows.h>

namespace kestrava::test {

AgentWithFeed::AgentWithFeed(const std::filesystem::path& agent, const std::string& feedUrl)
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    folder_ = std::filesystem::path(temp) / ("kestrava-feed-" + std::to_string(GetCurrentProcessId()));
    path_ = folder_ / "kestrava.exe";
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    std::filesystem::copy_file(agent, path_, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return;
    // The feed URL is a resource of its own, bare ASCII without a terminator.
    const HANDLE update = BeginUpdateResourceW(path_.c_str(), FALSE);
    ready_ = update && UpdateResourceW(update, L"APPCAST", L"FEEDURL", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                       const_cast<char*>(feedUrl.data()), static_cast<DWORD>(feedUrl.size()));
    if (update) ready_ = EndUpdateResourceW(update, !ready_) && ready_;
}

AgentWithFeed::~AgentWithFeed()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace kestrava::test
