#pragma once
// Processes, folders and pipe reading for the monitor's tests.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "monitor/handle.h"
#include "monitor/name_queue.h"
#include "tests/support/wait.h"

namespace kestrava::monitor::test {

// The queued names, oldest first.
std::vector<std::string> queuedNames(const NameQueue& queue);

// A build-tree path as the Windows side sees it: Wine maps / to Z:.
std::wstring windowsPath(const char* buildPath);

// A folder of its own under the temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child process, ended and released with the object. Output and error,
// when given, become its standard handles.
class ChildProcess {
public:
    ChildProcess(const std::wstring& program, const std::wstring& arguments, HANDLE output = nullptr,
                 HANDLE error = nullptr);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    DWORD pid() const { return pid_; }
    DWORD threadId() const { return threadId_; }
    // The full exit code, or nothing when it still runs after `timeout`.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout);
    void terminate();

private:
    UniqueHandle process_;
    UniqueHandle thread_;
    DWORD pid_ = 0;
    DWORD threadId_ = 0;
};

// Copies the sleeper program into `folder` under `fileName`.
std::filesystem::path copySleeper(const std::filesystem::path& folder, const std::wstring& fileName);

// An inheritable file for a child's output.
UniqueHandle createOutputFile(const std::filesystem::path& path);

// Opens the monitor pipe as its readers do; empty on failure.
UniqueHandle openPipeReader();
// Reads until `count` bytes came or `timeout` passed; what came so far.
std::string readPipe(HANDLE pipe, size_t count, std::chrono::milliseconds timeout);

using kestrava::test::waitUntil;

} // namespace kestrava::monitor::test
