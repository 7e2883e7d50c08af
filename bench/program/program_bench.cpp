// program_bench KESTRAVA_EXE [SECONDS]: starts the agent and reports the time
// from process start to its main window shown, the CPU time it uses over
// SECONDS (60 by default) of idle running, and its peak working set; then
// quits it through the tray menu's command.

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "bench/program/agent_window.h"

namespace {

using kestrava::ID_TRAY_QUIT;
using kestrava::bench::shownMainWindow;

double seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::uint64_t cpuTicks(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    return ticks(kernel) + ticks(user); // 100-ns units
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: program_bench KESTRAVA_EXE [SECONDS]\n");
        return 2;
    }
    const int idleSeconds = argc > 2 ? _wtoi(argv[2]) : 60;
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    LARGE_INTEGER started;
    QueryPerformanceCounter(&started);
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        std::fwprintf(stderr, L"program_bench: cannot start %ls (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    CloseHandle(info.hThread);
    HWND window = nullptr;
    LARGE_INTEGER shown{};
    for (int i = 0; i < 60000 && !window; ++i) {
        window = shownMainWindow(info.dwProcessId);
        if (!window) Sleep(1);
    }
    QueryPerformanceCounter(&shown);
    if (!window) {
        std::fwprintf(stderr, L"program_bench: the main window did not appear\n");
        TerminateProcess(info.hProcess, 1);
        return 1;
    }
    std::printf("main window shown after: %.0f ms\n", seconds(started, shown) * 1000);
    std::fflush(stdout);

    Sleep(5000); // start-up work settles (first ticks, pipe attempt)
    const std::uint64_t cpuBefore = cpuTicks(info.hProcess);
    Sleep(static_cast<DWORD>(idleSeconds) * 1000);
    const std::uint64_t cpuAfter = cpuTicks(info.hProcess);
    const double cpuSeconds = static_cast<double>(cpuAfter - cpuBefore) / 1e7;
    std::printf("CPU over %d s idle: %.3f s (%.3f %% of one core)\n", idleSeconds, cpuSeconds,
                cpuSeconds / idleSeconds * 100);

    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(info.hProcess, &memory, sizeof(memory)))
        std::printf("peak working set: %.1f MiB\n", static_cast<double>(memory.PeakWorkingSetSize) / 1048576);

    PostMessageW(window, WM_COMMAND, ID_TRAY_QUIT, 0);
    const bool ended = WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info.hProcess, &code);
    if (!ended) TerminateProcess(info.hProcess, 1);
    std::printf("quit: exit code %lu\n", code);
    CloseHandle(info.hProcess);
    return ended && code == 0 ? 0 : 1;
}
