#pragma once
// The main window in-process, with an Agent on a scripted world and the
// shell's calls (message boxes, tray icon, tray menu) recorded and answered
// by the test.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agent/main_window.h"
#include "agent/preview.h"
#include "agent/shell_calls.h"
#include "agent/status_panel.h"
#include "agent/ui/ui_helpers.h"
#include "tests/support/fake_world.h"
#include "tests/program/fake_update_library.h"

namespace kestrava::test {

// The panel's controls, found by id and class; labels ordered top to bottom.
struct Panel {
    HWND preview = nullptr;
    HWND sizeLabel = nullptr;
    HWND statusLabel = nullptr;
    HWND loginLabel = nullptr;
    HWND create = nullptr;
    HWND remove = nullptr;
    HWND login = nullptr;
};

inline std::wstring className(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

inline Panel findPanel(HWND main)
{
    Panel panel;
    std::vector<HWND> labels;
    for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const std::wstring name = className(child);
        if (name == kPreviewClass) panel.preview = child;
        if (_wcsicmp(name.c_str(), L"Static") == 0) labels.push_back(child);
    }
    std::sort(labels.begin(), labels.end(), [](HWND a, HWND b) {
        RECT ra{}, rb{};
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return ra.top < rb.top;
    });
    if (labels.size() == 3) {
        panel.sizeLabel = labels[0];
        panel.statusLabel = labels[1];
        panel.loginLabel = labels[2];
    }
    panel.create = GetDlgItem(main, IDC_CREATE);
    panel.remove = GetDlgItem(main, IDC_DELETE);
    panel.login = GetDlgItem(main, IDC_LOGIN);
    return panel;
}

// Dispatches every waiting message of this thread; notes a WM_QUIT.
inline bool pumpMessages()
{
    bool quit = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = true;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return quit;
}

// One call to Shell_NotifyIconW as the window made it.
struct IconCall {
    DWORD action;
    NOTIFYICONDATAW data;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.game.gameDir = L"C:/Games/tf";
        world.game.gameState = GameState::NotRunning;
        world.game.hasSpray = true;
        world.game.sprayHash = "h1";
        world.game.cacheName = "0badf00d";
        world.game.spraySize = 4096;
        updateLibraryCalls().clear();

        ShellCalls shell;
        shell.messageBox = [this](HWND owner, const std::wstring& text, UINT type) {
            EXPECT_EQ(owner, window);
            boxes.push_back(text);
            boxTypes.push_back(type);
            return answerBox ? answerBox(text) : IDOK;
        };
        shell.notifyIcon = [this](DWORD action, NOTIFYICONDATAW& data) {
            icons.push_back(IconCall{action, data});
            return TRUE;
        };
        shell.trackMenu = [this](HMENU menu, HWND owner, POINT) {
            EXPECT_EQ(owner, window);
            ++menusShown;
            if (onMenu) onMenu(menu);
        };
        setShellCalls(std::move(shell));

        window = openMainWindow(GetModuleHandleW(nullptr));
        ASSERT_NE(window, nullptr);
        panel = findPanel(window);
    }

    void TearDown() override
    {
        if (IsWindow(window)) DestroyWindow(window);
        pumpMessages();
        takeAgent().reset();
        UnregisterClassW(kMainWindowClass, GetModuleHandleW(nullptr));
        UnregisterClassW(kPreviewClass, GetModuleHandleW(nullptr));
        setShellCalls(systemShellCalls());
    }

    // The Agent on the scripted world; its first update is shown.
    void startAgent()
    {
        setAgent(std::make_unique<Agent>(world.fetchSeenNames(), notifyUi(window), world.environment()));
        world.settleFirst();
        pumpMessages();
    }

    // The next tick reports `game`; its update is shown.
    void show(const StatusSnapshot& game)
    {
        world.edit([&](FakeWorld& w) { w.game = game; });
        world.tick();
        pumpMessages();
    }

    // Clicks a button; the Agent's work for the resulting command is done.
    void click(HWND button)
    {
        world.act([&] { SendMessageW(button, BM_CLICK, 0, 0); });
        pumpMessages();
    }

    void command(UINT id) { SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

    DataFolderGuard dataFolder;
    FakeWorld world;
    HWND window = nullptr;
    Panel panel;
    std::vector<std::wstring> boxes;
    std::vector<UINT> boxTypes;
    std::function<int(const std::wstring&)> answerBox;
    std::vector<IconCall> icons;
    int menusShown = 0;
    std::function<void(HMENU)> onMenu;
};

} // namespace kestrava::test
