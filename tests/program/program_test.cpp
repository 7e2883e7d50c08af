// kestrava.exe as the user starts it: one instance, its window at 96 and 144
// DPI, hiding on close, the About dialog, and Quit, also while an update check
// or an editor's import waits.

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>
#include <dlgs.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "agent/base/handle.h"
#include "agent/base/log.h"
#include "agent/status_panel.h"
#include "agent/tray.h"
#include "resources/resource.h"
#include "sprayui/editor_window.h"
#include "tests/program/registry_guard.h"
#include "tests/support/agent_with_feed.h"
#include "tests/support/data_folder_guard.h"
#include "tests/support/many_frame_gif.h"
#include "tests/support/paced_server.h"
#include "tests/support/steam_fixture.h"
#include "tests/support/wait.h"

namespace kestrava::test {
namespace {

class Process {
public:
    explicit Process(const std::wstring& commandLine)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        std::wstring line = commandLine;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            process.reset(info.hProcess);
            CloseHandle(info.hThread);
            id = info.dwProcessId;
        }
    }
    ~Process()
    {
        if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process.get(), 99);
    }
    bool started() const { return static_cast<bool>(process); }
    bool running() const { return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
    // The exit code, or STILL_ACTIVE when it did not end in time.
    DWORD waitForExit(DWORD milliseconds) const
    {
        WaitForSingleObject(process.get(), milliseconds);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process.get(), &code);
        return code;
    }
    // A visible top-level window of the process with this class and title.
    HWND waitForWindow(const wchar_t* className, const wchar_t* title = nullptr, DWORD milliseconds = 20000) const
    {
        for (DWORD waited = 0; waited < milliseconds; waited += 50) {
            for (HWND w = FindWindowExW(nullptr, nullptr, className, title); w;
                 w = FindWindowExW(nullptr, w, className, title)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == id && IsWindowVisible(w)) return w;
            }
            Sleep(50);
        }
        return nullptr;
    }

private:
    UniqueKernelHandle process;
    DWORD id = 0;
};

std::wstring agentCommand() { return L"\"" KESTRAVA_EXE L"\""; }

std::vector<std::string> logLines()
{
    std::ifstream in(logFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t bracket = line.find("] ");
        if (bracket != std::string::npos) lines.push_back(line.substr(bracket + 2));
    }
    return lines;
}

std::wstring remoteText(HWND window)
{
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// Whether the shell still knows the agent's tray icon.
bool trayIconKnown(HWND window)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

SIZE clientSize(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    return SIZE{client.right, client.bottom};
}

class AgentProgram : public ::testing::Test {
protected:
    void quit(const Process& agent, HWND window)
    {
        PostMessageW(window, WM_COMMAND, ID_TRAY_QUIT, 0);
        EXPECT_EQ(agent.waitForExit(20000), 0u) << "Quit ends the program with 0";
        EXPECT_FALSE(IsWindow(window));
    }
    DataFolderGuard dataFolder;
};

TEST_F(AgentProgram, SecondStartLogsAlreadyRunningAndExitsWithZero)
{
    const Process first(agentCommand());
    ASSERT_TRUE(first.started());
    const HWND window = first.waitForWindow(L"KestravaMainWindow", L"Kestrava");
    ASSERT_NE(window, nullptr);

    const Process second(agentCommand());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitForExit(20000), 0u);
    const std::vector<std::string> lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "already running"), 1);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(IsWindowVisible(window));
    quit(first, window);
}

TEST_F(AgentProgram, OpensAt96DpiHidesOnCloseAndQuitRemovesTheTrayIcon)
{
    const Process agent(agentCommand());
    const HWND window = agent.waitForWindow(L"KestravaMainWindow", L"Kestrava");
    ASSERT_NE(window, nullptr);
    const SIZE size = clientSize(window);
    EXPECT_EQ(size.cx, 476);
    EXPECT_EQ(size.cy, 158);
    EXPECT_TRUE(trayIconKnown(window));

    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(agent.running());
    EXPECT_TRUE(trayIconKnown(window));
    SendMessageW(window, WM_TRAY_NOTIFY, 1, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window));

    quit(agent, window);
    // Wine's shell also forgets the icons of ended programs, so this cannot
    // tell NIM_DELETE from an exit; the window tests check NIM_DELETE itself.
    EXPECT_FALSE(trayIconKnown(window));
}

TEST_F(AgentProgram, QuitDuringAnUpdateCheckEndsTheProcessAtOnceAndTheNextStartRuns)
{
    using Clock = std::chrono::steady_clock;
    for (const Pace pace : {Pace::Silent, Pace::TrickleHeaders, Pace::TrickleBody}) {
        SCOPED_TRACE(static_cast<int>(pace));
        const PacedServer feed(pace);
        const AgentWithFeed build(KESTRAVA_EXE, feed.url("/appcast.xml"));
        ASSERT_TRUE(build.ready());
        {
            const Process agent(build.command());
            const HWND window = agent.waitForWindow(L"KestravaMainWindow", L"Kestrava");
            ASSERT_NE(window, nullptr);
            // The check at start-up is waiting on the feed.
            for (int i = 0; i < 400 && feed.requests() == 0; ++i)
                Sleep(50);
            ASSERT_EQ(feed.requests(), 1);
            const Clock::time_point quit = Clock::now();
            PostMessageW(window, WM_COMMAND, ID_TRAY_QUIT, 0);
            EXPECT_EQ(agent.waitForExit(20000), 0u);
            // Wine's window teardown takes about 4 s of it; the feed's own
            // deadline is a minute away, and its silent step 15 s.
            EXPECT_LT(Clock::now() - quit, std::chrono::seconds(12));
        }
        const Process next(build.command());
        const HWND window = next.waitForWindow(L"KestravaMainWindow", L"Kestrava");
        ASSERT_NE(window, nullptr) << "the next start did not run";
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "already running"), 0);
        quit(next, window);
    }
}

// The editor's decode job sits in the decoder's open of a GIF of millions of
// frames (a range at its end), which nothing interrupts: Quit still ends the
// process once its windows are gone, and the next start runs.
TEST_F(AgentProgram, QuitWhileAnImportSitsInTheDecodersOpenEndsTheProcessAndTheNextStartRuns)
{
    using Clock = std::chrono::steady_clock;
    FakeSteam steam;
    steam.standardInstall();
    constexpr std::uint64_t kFrames = 2'000'000;
    const std::filesystem::path gif = steam.root / "millions.gif";
    ASSERT_GT(sprayui::test::writeManyFrameGif(gif, kFrames), kFrames * 20);
    {
        const Process agent(agentCommand());
        const HWND window = agent.waitForWindow(L"KestravaMainWindow", L"Kestrava");
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitUntil(
            "the found game's Create button", [&] { return IsWindowEnabled(GetDlgItem(window, IDC_CREATE)) != FALSE; },
            std::chrono::seconds(20)));
        PostMessageW(window, WM_COMMAND, IDC_CREATE, 0);
        const HWND editor = agent.waitForWindow(sprayui::kEditorClassName, L"Edit Spray");
        ASSERT_NE(editor, nullptr);
        SetWindowTextW(GetDlgItem(editor, sprayui::IDC_EDITOR_START), std::to_wstring(kFrames - 10).c_str());
        PostMessageW(editor, WM_COMMAND, sprayui::IDC_EDITOR_LOAD, 0);
        const HWND dialog = agent.waitForWindow(L"#32770", L"Choose images or a clip");
        ASSERT_NE(dialog, nullptr);
        // The file name field of the explorer-style dialog.
        for (const int id : {edt1, cmb13}) {
            if (const HWND field = GetDlgItem(dialog, id)) SetWindowTextW(field, gif.c_str());
        }
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        const HWND status = GetDlgItem(editor, sprayui::IDC_EDITOR_STATUS);
        ASSERT_TRUE(waitUntil(
            "the import to start", [&] { return !IsWindow(dialog) && remoteText(status) == L"Decoding input\u2026"; },
            std::chrono::seconds(20)))
            << "the status: " << wideToUtf8(remoteText(status));
        // Past the count of its frames, into the decoder's open.
        Sleep(2000);
        ASSERT_EQ(remoteText(status), L"Decoding input\u2026");

        const Clock::time_point quit = Clock::now();
        PostMessageW(window, WM_COMMAND, ID_TRAY_QUIT, 0);
        EXPECT_TRUE(waitUntil(
            "the main window to go", [&] { return !IsWindow(window); }, std::chrono::seconds(30)));
        const Clock::time_point windowsGone = Clock::now();
        EXPECT_EQ(agent.waitForExit(30000), 0u) << "Quit ends the program with 0";
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        std::printf("Quit to the main window's end %.1f s, to the process's end %.1f s\n", seconds(windowsGone - quit),
                    seconds(Clock::now() - quit));
        // Wine takes about 2 s to tear down each window; then the program
        // ends, though the decoder's open would go on for minutes.
        EXPECT_LT(Clock::now() - windowsGone, std::chrono::seconds(10));
    }
    const Process next(agentCommand());
    const HWND window = next.waitForWindow(L"KestravaMainWindow", L"Kestrava");
    ASSERT_NE(window, nullptr) << "the next start did not run";
    const std::vector<std::string> lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "already running"), 0);
    quit(next, window);
}

TEST_F(AgentProgram, AboutShowsTheVersionAndNoticesWithCrLf)
{
    const Process agent(agentCommand());
    const HWND window = agent.waitForWindow(L"KestravaMainWindow", L"Kestrava");
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_COMMAND, ID_TRAY_ABOUT, 0);
    const HWND dialog = agent.waitForWindow(L"#32770", L"About Kestrava");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(remoteText(GetDlgItem(dialog, IDC_ABOUT_VERSION)), L"Version 1.2.2");
    const std::wstring notices = remoteText(GetDlgItem(dialog, IDC_ABOUT_NOTICES));
    EXPECT_GT(notices.size(), 10000u);
    EXPECT_NE(notices.find(L"\r\n"), std::wstring::npos);
    std::size_t bareLineFeeds = 0;
    for (std::size_t i = 0; i < notices.size(); ++i)
        if (notices[i] == L'\n' && (i == 0 || notices[i - 1] != L'\r')) ++bareLineFeeds;
    EXPECT_EQ(bareLineFeeds, 0u);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    for (int i = 0; i < 100 && IsWindow(dialog); ++i)
        Sleep(50);
    EXPECT_FALSE(IsWindow(dialog));
    quit(agent, window);
}

TEST_F(AgentProgram, At144DpiTheWindowAndTheScreenshotsAreScaled)
{
    const RegistryValueGuard logPixels(L"Control Panel\\Desktop", L"LogPixels");
    logPixels.setDword(144);
    {
        const Process agent(agentCommand());
        const HWND window = agent.waitForWindow(L"KestravaMainWindow", L"Kestrava");
        ASSERT_NE(window, nullptr);
        const SIZE size = clientSize(window);
        EXPECT_EQ(size.cx, 714);
        EXPECT_EQ(size.cy, 237);
        // The Delete tip, made while the window was still at 96 DPI, wraps at
        // the width of 144 DPI.
        HWND tip = nullptr;
        for (HWND w = FindWindowExW(nullptr, nullptr, L"tooltips_class32", nullptr); w && !tip;
             w = FindWindowExW(nullptr, w, L"tooltips_class32", nullptr)) {
            if (GetWindow(w, GW_OWNER) == window) tip = w;
        }
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), 480);
        quit(agent, window);
    }
    // The window tests' screenshots and DPI-dependent checks, at 144 DPI.
    const Process windowTests(L"\"" WINDOW_TESTS_EXE L"\" "
                              L"--gtest_filter=Screenshots.*:ScaleForDpi.*:UiResources.*:"
                              L"NoticesText.*:DpiChangeTest.*:"
                              L"MainWindowTest.DeleteTipFits*:MainWindowTest.SprayTexts*:"
                              L"EditorModalityTest.*:OwnDialogTest.*");
    ASSERT_TRUE(windowTests.started());
    EXPECT_EQ(windowTests.waitForExit(300000), 0u);
}

} // namespace
} // namespace kestrava::test
