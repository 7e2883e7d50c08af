// program_bench KESTRAVA_EXE: starts the agent and reports the time from
// process start to its main window shown; then waits for a line on its input
// (bench/program/run measures the idle agent's CPU from Linux meanwhile: under
// Wine, GetProcessTimes reports no CPU time of another process while it runs),
// reports the agent's peak working set and quits it through the tray menu's
// command.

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

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: program_bench KESTRAVA_EXE\n");
        return 2;
    }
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

    char line[16];
    std::fgets(line, sizeof(line), stdin); // the idle time is over (or the input ended)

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
