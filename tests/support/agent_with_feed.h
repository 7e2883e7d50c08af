#pragma once
// A copy of kestrava.exe whose update feed is another URL, as a build with
// that feed would be. The copy goes when this object does.

#include <filesystem>
#include <string>

namespace kestrava::test {

class AgentWithFeed {
public:
    AgentWithFeed(const std::filesystem::path& agent, const std::string& feedUrl);
    ~AgentWithFeed();
    AgentWithFeed(const AgentWithFeed&) = delete;
    AgentWithFeed& operator=(const AgentWithFeed&) = delete;

    bool ready() const { return ready_; }
    // The command line that starts the copy.
    std::wstring command() const { return L"\"" + path_.wstring() + L"\""; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    bool ready_ = false;
};

} // namespace kestrava::test
