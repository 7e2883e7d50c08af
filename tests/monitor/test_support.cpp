/*
 * Helpers shared by the monitor tests: path conversion for build paths, per-process temporary
 * folders, child processes with optional redirected output, and raw pipe clients. Readers open the
 * monitor pipe read-only with identification-level impersonation. readPipe polls with
 * PeekNamedPipe, so it never blocks in ReadFile waiting for bytes that never come.
 */
#include "tests/monitor/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "monitor/pipe_server.h"

namespace kestrava::monitor::test {

// Names in queue order, taken from a full copy with cursor 0.
std::vector<std::string> queuedNames(const NameQueue& queue)
{
    std::vector<std::string> names;
    for (const QueuedName& entry : queue.collectAfter(0))
        names.push_back(entry.name);
    return names;
}

std::wstring windowsPath(const char* buildPath)
{
    std::wstring path = buildPath[0] == '/' ? L"Z:" : L"";
    for (const char* c = buildPath; *c; ++c)
        path.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
    return path;
}

TempFolder::TempFolder()
{
    // The process id plus a counter shared across threads keeps folders unique within and across
    // test processes, e.g. suffixes pid-1, pid-2.
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (L"kestrava-monitor-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the folder is in use or
    // already gone.
    std::filesystem::remove_all(path_, ec);
}

ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments, HANDLE output, HANDLE error)
{
    std::wstring commandLine = L"\"" + program + L"\"";
    // Only the program is quoted; arguments are appended as given, so callers do their own
    // quoting.
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Handle inheritance is enabled only when redirecting, so the inheritable output handles reach
    // the child; stdin is left null.
    const bool redirect = output || error;
    if (redirect) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output;
        startup.hStdError = error;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, redirect, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
        // On failure every member keeps its default value.
        return;
    }
    process_ = UniqueHandle(info.hProcess);
    thread_ = UniqueHandle(info.hThread);
    pid_ = info.dwProcessId;
    threadId_ = info.dwThreadId;
}

ChildProcess::~ChildProcess()
{
    if (started()) terminate();
}

std::optional<DWORD> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // Any result but signaled, including timeout and wait failure, yields no value.
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

void ChildProcess::terminate()
{
    // Only a process that is still running is killed, with exit code 0.
    if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 0);
        if (!waitForExit(std::chrono::seconds(30)))
            ADD_FAILURE() << "child process " << pid_ << " still runs 30 s after it was terminated";
    }
}

std::filesystem::path copySleeper(const std::filesystem::path& folder, const std::wstring& fileName)
{
    const std::filesystem::path copy = folder / fileName;
    // Overwrites an earlier copy in the same folder.
    std::filesystem::copy_file(windowsPath(TEST_SLEEPER_PATH), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

UniqueHandle createOutputFile(const std::filesystem::path& path)
{
    // Inheritable so that ChildProcess can hand it to the child; shared read lets the test read
    // the file while the child writes it.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

UniqueHandle openPipeReader()
{
    // No sharing and OPEN_EXISTING make the open fail at once: ERROR_PIPE_BUSY when no instance is
    // free, ERROR_FILE_NOT_FOUND when none exists.
    return UniqueHandle(CreateFileW(kPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
}

std::string readPipe(HANDLE pipe, size_t count, std::chrono::milliseconds timeout)
{
    std::string received;
    waitUntil(
        "the pipe's " + std::to_string(count) + " bytes",
        [&] {
            DWORD waiting = 0;
            // Reads only as many bytes as PeekNamedPipe reports waiting, so ReadFile never blocks.
            // The result can run past count by whatever was already waiting.
            while (received.size() < count && PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) &&
                   waiting > 0) {
                char buffer[1024];
                DWORD got = 0;
                if (!ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof(buffer)), &got, nullptr) || got == 0) {
                    break;
                }
                received.append(buffer, got);
            }
            // On timeout, the bytes received so far are still returned.
            return received.size() >= count;
        },
        timeout);
    return received;
}

} // namespace kestrava::monitor::test
