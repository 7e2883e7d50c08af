// quit_bench KESTRAVA_EXE [RUNS]: the time from Quit to the end of the
// agent's process while its update check at start waits on a feed server that
// stays silent, trickles its response headers or its body (announced by
// length or chunked) a byte per 200 ms, or falls silent after the headers of a
// chunked body, and, for comparison, after a check that a refusing server
// ended at once.
// Each run starts a copy of the agent whose feed is that server.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "bench/program/agent_window.h"
#include "tests/support/agent_with_feed.h"
#include "tests/support/paced_server.h"

namespace {

using kestrava::ID_TRAY_QUIT;
using kestrava::bench::shownMainWindow;
using Clock = std::chrono::steady_clock;
using kestrava::test::Pace;

// Milliseconds from Quit to the process's end; negative when a step failed.
// Without a pace the feed refuses connections, so no exchange runs at Quit.
double quitOnce(const std::wstring& agent, std::optional<Pace> pace)
{
    const kestrava::test::PacedServer feed(pace.value_or(Pace::Silent), std::chrono::milliseconds(200));
    const std::string feedUrl = pace ? feed.url("/appcast.xml") : "http://127.0.0.1:1/appcast.xml";
    const kestrava::test::AgentWithFeed build(agent, feedUrl);
    if (!build.ready()) return -1;
    std::wstring commandLine = build.command();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return -1;
    CloseHandle(info.hThread);
    HWND window = nullptr;
    const auto waiting = [&] { return pace && feed.requests() == 0; };
    for (int i = 0; i < 2000 && (!window || waiting()); ++i) {
        window = shownMainWindow(info.dwProcessId);
        Sleep(10);
    }
    if (!pace) Sleep(2000); // the refused check has ended
    double milliseconds = -1;
    if (window && !waiting()) {
        const Clock::time_point quit = Clock::now();
        PostMessageW(window, WM_COMMAND, ID_TRAY_QUIT, 0);
        if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0)
            milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - quit).count();
    }
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hProcess);
    return milliseconds;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: quit_bench KESTRAVA_EXE [RUNS]\n");
        return 2;
    }
    const int runs = std::max(1, argc > 2 ? _wtoi(argv[2]) : 3);
    const struct {
        std::optional<Pace> pace;
        const char* name;
    } servers[] = {{std::nullopt, "refusing (no exchange running)"},
                   {Pace::Silent, "silent"},
                   {Pace::TrickleHeaders, "trickling headers"},
                   {Pace::TrickleBody, "trickling body"},
                   {Pace::TrickleChunks, "trickling chunked body"},
                   {Pace::SilentChunks, "chunked body silent after the headers"}};
    int status = 0;
    for (const auto& server : servers) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run)
            times.push_back(quitOnce(argv[1], server.pace));
        std::sort(times.begin(), times.end());
        if (times.front() < 0) {
            std::printf("quit to exit, %s feed: a run failed\n", server.name);
            status = 1;
            continue;
        }
        std::printf("quit to exit, %s feed: median %.0f ms, worst %.0f ms over %d runs\n", server.name,
                    times[times.size() / 2], times.back(), runs);
        std::fflush(stdout);
    }
    return status;
}
