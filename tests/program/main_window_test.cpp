// The main window driven by messages: status updates, buttons, the tray icon
// and its menu, the update setting, and shutdown.

#include <thread>

#include "agent/base/files.h"
#include "agent/tray.h"
#include "agent/ui/ui_helpers.h"
#include "agent/update_glue.h"
#include "tests/program/registry_guard.h"
#include "tests/program/window_fixture.h"

#include <commctrl.h>

namespace kestrava::test {
namespace {

COLORREF statusTextColour(HWND window, HWND label)
{
    const HDC dc = GetDC(label);
    SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label));
    const COLORREF colour = GetTextColor(dc);
    ReleaseDC(label, dc);
    return colour;
}

HWND deleteTipWindow(HWND owner)
{
    for (HWND w = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); w;
         w = FindWindowExW(nullptr, w, TOOLTIPS_CLASSW, nullptr))
        if (GetWindow(w, GW_OWNER) == owner) return w;
    return nullptr;
}

struct StatusCase {
    const char* name;
    void (*change)(StatusSnapshot&);
    bool signedIn;
    const wchar_t* size;
    const wchar_t* status;
    bool red;
    bool createEnabled;
    bool deleteEnabled;
};

const StatusCase kStatusCases[] = {
    {"a spray not uploaded", [](StatusSnapshot&) {}, false, L"4 KB", L"Not uploaded", false, true, true},
    {"uploaded and signed in", [](StatusSnapshot& s) { s.uploaded = true; }, true, L"4 KB", L"Uploaded", false, true,
     true},
    {"signed in, not yet uploaded, upload fails", [](StatusSnapshot& s) { s.spraySize = 1535; }, true, L"1 KB",
     L"Not uploaded", false, true, true},
    {"too large", [](StatusSnapshot& s) { s.sprayTooLarge = true, s.spraySize = 600000; }, false, L"586 KB",
     L"Maximum size is 512 KiB!", true, true, true},
    {"invalid wins over every other spray state",
     [](StatusSnapshot& s) { s.sprayInvalid = true, s.sprayTooLarge = true, s.uploaded = true; }, true, L"",
     L"Invalid spray file", true, true, true},
    {"invalid without a spray", [](StatusSnapshot& s) { s.hasSpray = false, s.sprayInvalid = true; }, false, L"",
     L"Invalid spray file", true, true, false},
    {"no spray", [](StatusSnapshot& s) { s.hasSpray = false, s.sprayHash.clear(); }, false, L"", L"", false, true,
     false},
    {"game running", [](StatusSnapshot& s) { s.gameState = GameState::Running; }, false, L"4 KB", L"Not uploaded",
     false, true, false},
    {"game state unknown", [](StatusSnapshot& s) { s.gameState = GameState::Unknown; }, false, L"4 KB", L"Not uploaded",
     false, true, false},
    {"game not found", [](StatusSnapshot& s) { s = StatusSnapshot{}, s.gameState = GameState::NotRunning; }, false, L"",
     L"", false, false, false},
    {"megabytes", [](StatusSnapshot& s) { s.spraySize = 1572864, s.sprayTooLarge = true; }, false, L"2 MB",
     L"Maximum size is 512 KiB!", true, true, true},
};

TEST_F(MainWindowTest, StartsEmptyUntilTheFirstUpdate)
{
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(windowText(window), L"Kestrava");
    ASSERT_NE(panel.statusLabel, nullptr);
    EXPECT_EQ(windowText(panel.sizeLabel), L"");
    EXPECT_EQ(windowText(panel.statusLabel), L"");
    EXPECT_EQ(windowText(panel.loginLabel), L"Sign in to upload.");
    EXPECT_EQ(windowText(panel.login), L"Log in with Steam");
    EXPECT_EQ(windowText(panel.create), L"Create\u2026");
    EXPECT_EQ(windowText(panel.remove), L"Delete");
    EXPECT_FALSE(IsWindowEnabled(panel.create));
    EXPECT_FALSE(IsWindowEnabled(panel.remove));
    EXPECT_TRUE(IsWindowEnabled(panel.login));
    EXPECT_FALSE(shownStatus().has_value());

    ASSERT_FALSE(icons.empty());
    const IconCall& added = icons.front();
    EXPECT_EQ(added.action, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(added.data.cbSize, 976u);
    EXPECT_EQ(added.data.hWnd, window);
    EXPECT_EQ(added.data.uID, 1u);
    EXPECT_EQ(added.data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(added.data.uCallbackMessage, WM_TRAY_NOTIFY);
    EXPECT_NE(added.data.hIcon, nullptr);
    EXPECT_STREQ(added.data.szTip, L"Kestrava");
}

TEST_F(MainWindowTest, ShowsEachStatusWithItsTextsColourAndButtons)
{
    startAgent();
    const StatusSnapshot base = world.game;
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        StatusSnapshot s = base;
        c.change(s);
        world.edit([&](FakeWorld& w) {
            if (c.signedIn)
                w.token = "token";
            else
                w.token.reset();
            w.uploadOk = false;
        });
        show(s);
        EXPECT_EQ(windowText(panel.sizeLabel), c.size);
        EXPECT_EQ(windowText(panel.statusLabel), c.status);
        EXPECT_EQ(statusTextColour(window, panel.statusLabel),
                  c.red ? RGB(176, 48, 48) : GetSysColor(COLOR_WINDOWTEXT));
        EXPECT_EQ(statusTextColour(window, panel.sizeLabel), GetSysColor(COLOR_WINDOWTEXT));
        EXPECT_EQ(IsWindowEnabled(panel.create) != FALSE, c.createEnabled);
        EXPECT_EQ(IsWindowEnabled(panel.remove) != FALSE, c.deleteEnabled);
        EXPECT_TRUE(IsWindowEnabled(panel.login));
        EXPECT_EQ(windowText(panel.loginLabel), c.signedIn ? L"Signed in with Steam." : L"Sign in to upload.");
        EXPECT_EQ(windowText(panel.login), c.signedIn ? L"Log out" : L"Log in with Steam");
    }
    EXPECT_TRUE(boxes.empty());
}

LRESULT CALLBACK countSetText(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR count)
{
    if (message == WM_SETTEXT) ++*reinterpret_cast<int*>(count);
    return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(MainWindowTest, UnchangedTextsAreNotSetAgain)
{
    startAgent();
    int setTexts = 0;
    SetWindowSubclass(panel.sizeLabel, countSetText, 1, reinterpret_cast<DWORD_PTR>(&setTexts));
    StatusSnapshot s = world.game;
    s.windowTitle = "changed";
    show(s);
    EXPECT_EQ(setTexts, 0);
    s.spraySize = 8192;
    show(s);
    EXPECT_EQ(setTexts, 1);
    EXPECT_EQ(windowText(panel.sizeLabel), L"8 KB");
    RemoveWindowSubclass(panel.sizeLabel, countSetText, 1);
}

TEST_F(MainWindowTest, TrayTipFollowsTheStatusAndIsCutAt127Characters)
{
    startAgent();
    ASSERT_FALSE(icons.empty());
    EXPECT_EQ(icons.back().action, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(icons.back().data.uFlags, static_cast<UINT>(NIF_TIP));
    EXPECT_STREQ(icons.back().data.szTip, L"Kestrava\nTF2 not open");

    StatusSnapshot s = world.game;
    s.gameState = GameState::Running;
    s.issues = {std::string(50, 'a'), std::string(50, 'b'), "caf\xc3\xa9"};
    show(s);
    const std::wstring full = trayTipText(shownStatus().value());
    EXPECT_EQ(full, L"Kestrava\nTF2 open\n" + std::wstring(50, L'a') + L" \u00B7 " + std::wstring(50, L'b') +
                        L" \u00B7 caf\u00e9");
    EXPECT_EQ(std::wstring(icons.back().data.szTip), full.substr(0, 127));

    s.issues.clear();
    s.gameState = GameState::Unknown;
    show(s);
    EXPECT_STREQ(icons.back().data.szTip, L"Kestrava\nTF2 not found");
}

TEST_F(MainWindowTest, TaskbarCreatedAddsTheIconAgainWithThePlainTip)
{
    startAgent();
    icons.clear();
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].action, static_cast<DWORD>(NIM_ADD));
    EXPECT_STREQ(icons[0].data.szTip, L"Kestrava");
    EXPECT_EQ(icons[0].data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(icons[0].data.hWnd, window);
}

TEST_F(MainWindowTest, ClosingHidesAndTheTrayIconShowsAgain)
{
    const struct {
        UINT mouse;
        bool shows;
    } clicks[] = {{WM_LBUTTONUP, true}, {WM_LBUTTONDBLCLK, true}, {WM_LBUTTONDOWN, false}, {WM_MOUSEMOVE, false}};
    for (const auto& c : clicks) {
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(window));
        EXPECT_FALSE(IsWindowVisible(window));
        SendMessageW(window, WM_TRAY_NOTIFY, kTrayIconId, c.mouse);
        EXPECT_EQ(IsWindowVisible(window) != FALSE, c.shows) << "mouse message " << c.mouse;
    }
    SendMessageW(window, WM_CLOSE, 0, 0);
    command(ID_TRAY_OPEN);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(menusShown, 0);
}

TEST_F(MainWindowTest, TrayMenuHasItsEightEntriesAndTheAutoCheckMark)
{
    RegistryValueGuard autoCheck(kSettingsKey, kAutoCheckValue);
    struct Item {
        UINT id;
        std::wstring text;
        bool separator;
        bool checked;
    };
    std::vector<Item> items;
    onMenu = [&](HMENU menu) {
        items.clear();
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            MENUITEMINFOW info{};
            info.cbSize = sizeof(info);
            info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
            info.dwTypeData = text;
            info.cch = 64;
            GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
            items.push_back(Item{info.wID, text, (info.fType & MFT_SEPARATOR) != 0, (info.fState & MFS_CHECKED) != 0});
        }
    };
    const struct {
        const char* setting;
        void (*apply)(const RegistryValueGuard&);
        bool checked;
    } settings[] = {
        {"missing", [](const RegistryValueGuard& g) { g.remove(); }, true},
        {"0", [](const RegistryValueGuard& g) { g.setDword(0); }, false},
        {"1", [](const RegistryValueGuard& g) { g.setDword(1); }, true},
        {"7", [](const RegistryValueGuard& g) { g.setDword(7); }, true},
        {"text 0", [](const RegistryValueGuard& g) { g.setString(L"0"); }, true},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.setting);
        setting.apply(autoCheck);
        SendMessageW(window, WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
        ASSERT_EQ(items.size(), 8u);
        const Item expected[] = {{ID_TRAY_OPEN, L"Open Kestrava", false, false},
                                 {0, L"", true, false},
                                 {ID_TRAY_CHECK_UPDATES, L"Check for Updates...", false, false},
                                 {ID_TRAY_AUTO_CHECK, L"Check for Updates Automatically", false, setting.checked},
                                 {0, L"", true, false},
                                 {ID_TRAY_ABOUT, L"About Kestrava...", false, false},
                                 {0, L"", true, false},
                                 {ID_TRAY_QUIT, L"Quit", false, false}};
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(items[i].separator, expected[i].separator) << i;
            if (expected[i].separator) continue;
            EXPECT_EQ(items[i].id, expected[i].id);
            EXPECT_EQ(items[i].text, expected[i].text);
            EXPECT_EQ(items[i].checked, expected[i].checked) << i;
        }
    }
    EXPECT_EQ(menusShown, 5);
}

TEST_F(MainWindowTest, QuitFromTheMenuStopsTheAgentRemovesTheIconAndEndsTheLoop)
{
    startAgent();
    onMenu = [&](HMENU) { PostMessageW(window, WM_COMMAND, ID_TRAY_QUIT, 0); };
    SendMessageW(window, WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
    EXPECT_TRUE(pumpMessages()) << "WM_QUIT was posted";
    EXPECT_FALSE(IsWindow(window));
    ASSERT_FALSE(icons.empty());
    EXPECT_EQ(icons.back().action, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(icons.back().data.hWnd, window);
    EXPECT_EQ(icons.back().data.uID, 1u);
    EXPECT_EQ(updateLibraryCount("cleanup"), 1);
    EXPECT_FALSE(shownStatus().has_value());

    const int ticks = world.tickCount();
    world.advanceBy(10 * kTickInterval);
    Sleep(50);
    EXPECT_EQ(world.tickCount(), ticks) << "the worker was stopped";
}

TEST_F(MainWindowTest, LoginButtonSignsInCancelsAndSignsOut)
{
    world.pollResult = LoginResult{LoginStatus::Waiting, "", ""};
    startAgent();
    click(panel.login);
    EXPECT_EQ(world.callTexts("start login").size(), 1u);
    world.tick();
    pumpMessages();
    EXPECT_EQ(windowText(panel.loginLabel), L"Waiting for Steam login\u2026");
    EXPECT_EQ(windowText(panel.login), L"Cancel login");

    click(panel.login); // cancel
    EXPECT_EQ(world.callTexts("delete token").size(), 1u);
    EXPECT_EQ(windowText(panel.loginLabel), L"Sign in to upload.");
    EXPECT_EQ(windowText(panel.login), L"Log in with Steam");

    world.edit([](FakeWorld& w) { w.token = "token"; });
    world.tick();
    pumpMessages();
    EXPECT_EQ(windowText(panel.loginLabel), L"Signed in with Steam.");
    click(panel.login); // log out
    EXPECT_EQ(world.callTexts("delete token").size(), 2u);
    EXPECT_EQ(world.callTexts("start login").size(), 1u);
    EXPECT_EQ(windowText(panel.login), L"Log in with Steam");
}

TEST_F(MainWindowTest, LoginBeforeTheFirstUpdateSignsIn)
{
    setAgent(std::make_unique<Agent>(world.fetchSeenNames(), notifyUi(window), world.environment()));
    world.settleFirst(); // the first update waits in the slot, not yet taken
    ASSERT_FALSE(shownStatus().has_value());
    world.act([&] { command(IDC_LOGIN); });
    EXPECT_EQ(world.callTexts("start login").size(), 1u);
}

TEST_F(MainWindowTest, DeleteAskedYesPostsTheSprayTheUserSaw)
{
    startAgent();
    world.freshSnapshot = world.game; // what the worker finds when it deletes: still h1
    int restsBeforeYes = 0;
    answerBox = [&](const std::wstring&) {
        StatusSnapshot newer = world.game;
        newer.sprayHash = "h2";
        show(newer); // an update arrives while the question is open
        EXPECT_EQ(shownStatus()->sprayHash, "h2");
        restsBeforeYes = world.idleCountNow();
        return IDYES;
    };
    SendMessageW(panel.remove, BM_CLICK, 0, 0);
    world.settleAfter(restsBeforeYes + 1); // the worker ran the posted command
    pumpMessages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Delete this spray from Team Fortress 2 and Kestrava?");
    EXPECT_EQ(boxTypes[0], static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
    EXPECT_EQ(world.callTexts("delete local"), std::vector<std::string>{"delete local C:/Games/tf"})
        << "the command carried the hash h1 that the worker still finds";
    EXPECT_EQ(world.callTexts("delete remote").size(), 1u);
}

TEST_F(MainWindowTest, DeleteAnsweredNoOrNotAllowedPostsNothing)
{
    startAgent();
    answerBox = [](const std::wstring&) { return IDNO; };
    SendMessageW(panel.remove, BM_CLICK, 0, 0);
    EXPECT_EQ(boxes.size(), 1u);

    StatusSnapshot running = world.game;
    running.gameState = GameState::Running;
    show(running);
    command(IDC_DELETE); // the handler checks the state again
    EXPECT_EQ(boxes.size(), 1u);
    world.tick();
    EXPECT_TRUE(world.callTexts("delete local").empty());
    EXPECT_TRUE(world.callTexts("fresh snapshot").empty());
}

// What a modal window owned by the main window showed; the window is closed.
struct ModalSeen {
    std::wstring className;
    std::wstring text;
};
ModalSeen* modalSeen = nullptr;
HWND modalOwner = nullptr;

void CALLBACK closeOwnedModal(HWND, UINT, UINT_PTR timer, DWORD)
{
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (GetWindow(w, GW_OWNER) != modalOwner || !IsWindowVisible(w)) continue;
        KillTimer(nullptr, timer);
        modalSeen->className = className(w);
        if (modalSeen->className == L"#32770") {
            modalSeen->text = windowText(GetDlgItem(w, 0xFFFF)); // the message box's text
            PostMessageW(w, WM_COMMAND, IDOK, 0);
        } else {
            modalSeen->text = windowText(w);
            PostMessageW(w, WM_CLOSE, 0, 0);
        }
        return;
    }
}

// Runs the Create command; returns what opened over the main window.
ModalSeen runCreate(HWND window)
{
    ModalSeen seen;
    modalSeen = &seen;
    modalOwner = window;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, closeOwnedModal);
    SendMessageW(window, WM_COMMAND, IDC_CREATE, 0);
    KillTimer(nullptr, timer);
    modalSeen = nullptr;
    return seen;
}

TEST_F(MainWindowTest, CreateOpensTheEditorOrSaysTheGameWasNotFound)
{
    const ModalSeen beforeAnyUpdate = runCreate(window);
    EXPECT_EQ(beforeAnyUpdate.className, L"#32770");
    EXPECT_EQ(beforeAnyUpdate.text, L"Team Fortress 2 was not found.");

    startAgent();
    const ModalSeen editor = runCreate(window);
    EXPECT_EQ(editor.className, L"KestravaSprayEditor");
    EXPECT_TRUE(IsWindowEnabled(window)) << "enabled again once the editor closed";

    StatusSnapshot none;
    none.gameState = GameState::NotRunning;
    show(none);
    EXPECT_EQ(runCreate(window).text, L"Team Fortress 2 was not found.");
    EXPECT_TRUE(boxes.empty()) << "no other box";
}

TEST_F(MainWindowTest, DeleteTipShowsOverTheDisabledButtonOnlyWhileTheGameMayRun)
{
    const HWND tip = deleteTipWindow(window);
    ASSERT_NE(tip, nullptr);
    RECT button{};
    GetWindowRect(panel.remove, &button);
    POINT inside{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    ScreenToClient(window, &inside);
    const LPARAM over = MAKELPARAM(inside.x, inside.y);
    const LPARAM away = MAKELPARAM(5, 150);

    // The empty start state is Unknown: armed.
    SendMessageW(window, WM_MOUSEMOVE, 0, over);
    EXPECT_TRUE(IsWindowVisible(tip));
    SendMessageW(window, WM_MOUSEMOVE, 0, away);
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessageW(window, WM_MOUSEMOVE, 0, over);
    SendMessageW(window, WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(tip));

    startAgent(); // NotRunning: Delete is enabled, no tip
    SendMessageW(window, WM_MOUSEMOVE, 0, over);
    EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(MainWindowTest, UpdateSettingSwitchesTheDailyCheck)
{
    RegistryValueGuard autoCheck(kSettingsKey, kAutoCheckValue);
    autoCheck.remove();
    initUpdater(window);
    EXPECT_EQ(updateLibraryCalls(), (std::vector<std::string>{"automatic 0", "can shutdown callback",
                                                              "shutdown request callback", "init", "check silent"}));
    ASSERT_NE(registeredCanShutdown(), nullptr);
    EXPECT_EQ(registeredCanShutdown()(), 1);

    command(ID_TRAY_AUTO_CHECK); // on -> off
    EXPECT_EQ(autoCheck.readDword(), std::optional<DWORD>(0));
    EXPECT_FALSE(KillTimer(window, IDT_UPDATE_CHECK)) << "the daily timer stopped";
    SendMessageW(window, WM_TIMER, IDT_UPDATE_CHECK, 0);
    EXPECT_EQ(updateLibraryCount("check silent"), 1) << "a tick with the setting off checks nothing";

    command(ID_TRAY_AUTO_CHECK); // off -> on: checks at once
    EXPECT_EQ(autoCheck.readDword(), std::optional<DWORD>(1));
    EXPECT_EQ(updateLibraryCount("check silent"), 2);
    SendMessageW(window, WM_TIMER, IDT_UPDATE_CHECK, 0);
    EXPECT_EQ(updateLibraryCount("check silent"), 3);
    EXPECT_TRUE(KillTimer(window, IDT_UPDATE_CHECK)) << "the daily timer runs";

    command(ID_TRAY_CHECK_UPDATES);
    EXPECT_EQ(updateLibraryCount("check with ui"), 1);
}

TEST_F(MainWindowTest, StartWithTheSettingOffMakesNoCheck)
{
    RegistryValueGuard autoCheck(kSettingsKey, kAutoCheckValue);
    autoCheck.setDword(0);
    initUpdater(window);
    EXPECT_EQ(updateLibraryCount("check silent"), 0);
    EXPECT_FALSE(KillTimer(window, IDT_UPDATE_CHECK));
}

TEST_F(MainWindowTest, TheUpdateLibrarysQuitRequestEndsTheProgram)
{
    startAgent();
    initUpdater(window);
    ASSERT_NE(registeredShutdownRequest(), nullptr);
    std::thread libraryThread(registeredShutdownRequest());
    libraryThread.join();
    EXPECT_TRUE(IsWindow(window)) << "the request only posts";
    EXPECT_TRUE(pumpMessages());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(icons.back().action, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(updateLibraryCount("cleanup"), 1);
    registeredShutdownRequest()(); // after shutdown the request goes nowhere
    EXPECT_FALSE(pumpMessages());
}

RECT clientRectOf(HWND child, HWND parent)
{
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

TEST_F(MainWindowTest, LaysThePanelOutAt96Dpi)
{
    ASSERT_EQ(currentDpi(), 96);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 476);
    EXPECT_EQ(client.bottom, 158);
    const struct {
        const char* name;
        HWND control;
        RECT expected; // left, top, right, bottom
    } controls[] = {
        {"preview", panel.preview, {14, 14, 144, 144}},
        {"size", panel.sizeLabel, {166, 27, 288, 45}},
        {"status", panel.statusLabel, {166, 45, 450, 63}},
        {"create", panel.create, {296, 22, 368, 45}},
        {"delete", panel.remove, {376, 22, 448, 45}},
        {"login", panel.login, {332, 121, 462, 144}},
        {"login label", panel.loginLabel, {157, 124, 325, 142}},
    };
    for (const auto& c : controls) {
        const RECT r = clientRectOf(c.control, window);
        EXPECT_EQ(r.left, c.expected.left) << c.name;
        EXPECT_EQ(r.top, c.expected.top) << c.name;
        EXPECT_EQ(r.right, c.expected.right) << c.name;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
    }

    ShowWindow(window, SW_MINIMIZE); // a minimised window's zero size moves nothing
    ShowWindow(window, SW_RESTORE);
    EXPECT_EQ(clientRectOf(panel.login, window).left, 332);
}

TEST_F(MainWindowTest, DpiChangeTakesTheSuggestedRectangleAndLaysOutAgain)
{
    const HFONT before = uiFont();
    RECT suggested{40, 50, 740, 350};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(window, &now);
    EXPECT_EQ(now.left, 40);
    EXPECT_EQ(now.top, 50);
    EXPECT_EQ(now.right, 740);
    EXPECT_EQ(now.bottom, 350);
    EXPECT_EQ(uiFont(), before) << "the font of this DPI is kept";
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(panel.login, WM_GETFONT, 0, 0)), uiFont());
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(clientRectOf(panel.login, window).right, client.right - 14) << "laid out for the new size";
}

// Every text a label of the "Spray" group can show, measured with the label's
// own font; runs at 96 DPI and again in the 144-DPI run.
TEST_F(MainWindowTest, SprayTextsFitTheirLabelsOnOneLine)
{
    const struct {
        const char* name;
        HWND label;
        std::vector<std::wstring> texts;
    } labels[] = {
        {"status",
         panel.statusLabel,
         {L"Invalid spray file", L"Maximum size is 512 KiB!", L"Uploaded", L"Not uploaded"}},
        {"size", panel.sizeLabel, {formatByteSize(1023), formatByteSize(1048575), formatByteSize(0xFFFFFFFFull)}},
    };
    for (const auto& l : labels) {
        RECT client{};
        GetClientRect(l.label, &client);
        const HDC dc = GetDC(l.label);
        const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(l.label, WM_GETFONT, 0, 0)));
        for (const std::wstring& text : l.texts) {
            SIZE extent{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
            EXPECT_LE(extent.cx, client.right)
                << l.name << ": " << std::string(text.begin(), text.end()) << " at " << currentDpi() << " DPI";
            EXPECT_LE(extent.cy, client.bottom) << l.name;
        }
        SelectObject(dc, old);
        ReleaseDC(l.label, dc);
    }
}

TEST_F(MainWindowTest, TrayMenuIsFollowedByANullMessageToTheWindow)
{
    pumpMessages();
    SendMessageW(window, WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
    ASSERT_EQ(menusShown, 1);
    int nullMessages = 0;
    MSG message{};
    while (PeekMessageW(&message, window, 0, 0, PM_REMOVE))
        nullMessages += message.message == WM_NULL;
    EXPECT_EQ(nullMessages, 1);
}

// Runs at 96 DPI and again in the 144-DPI run.
TEST_F(MainWindowTest, DeleteTipFitsOneLineAtTheWindowsDpi)
{
    const HWND tip = deleteTipWindow(window);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), scaleForDpi(320));

    RECT button{};
    GetWindowRect(panel.remove, &button);
    POINT inside{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    ScreenToClient(window, &inside);
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(inside.x, inside.y));
    ASSERT_TRUE(IsWindowVisible(tip));
    RECT shown{};
    GetWindowRect(tip, &shown);
    const HDC dc = GetDC(tip);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(tip, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(tip, dc);
    EXPECT_LT(shown.bottom - shown.top, 2 * metrics.tmHeight) << "one line";
    hideDeleteTip();

    // A DPI change gives it the width of the new DPI.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 100);
    RECT same{};
    GetWindowRect(window, &same);
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(currentDpi(), currentDpi()), reinterpret_cast<LPARAM>(&same));
    EXPECT_EQ(SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), scaleForDpi(320));
}

// Refuses the creation of every static control with a code of its own, as a
// system out of resources would.
constexpr DWORD kRefusedCode = ERROR_NO_SYSTEM_RESOURCES;

LRESULT CALLBACK refuseStaticControls(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        const auto* create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
        const auto* className = create->lpcs->lpszClass;
        // The class may carry the common controls' version: "6.0...!Static".
        const wchar_t* bang = IS_INTRESOURCE(className) ? nullptr : std::wcsrchr(className, L'!');
        const wchar_t* plain = bang ? bang + 1 : className;
        if (!IS_INTRESOURCE(className) && _wcsicmp(plain, L"Static") == 0) {
            SetLastError(kRefusedCode);
            return 1;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(MainWindowStart, AControlThatCannotBeMadeIsLoggedWithItsOwnErrorCode)
{
    DataFolderGuard dataFolder;
    const HHOOK hook = SetWindowsHookExW(WH_CBT, refuseStaticControls, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    const HWND window = openMainWindow(GetModuleHandleW(nullptr));
    UnhookWindowsHookEx(hook);
    pumpMessages(); // the quit message of the half-made window's teardown
    UnregisterClassW(kMainWindowClass, GetModuleHandleW(nullptr));
    UnregisterClassW(kPreviewClass, GetModuleHandleW(nullptr));
    EXPECT_EQ(window, nullptr);
    const std::string log = readFileToString(logFilePath());
    EXPECT_NE(log.find("create window failed (err " + std::to_string(kRefusedCode) + ")"), std::string::npos) << log;
    EXPECT_EQ(uiFont(), nullptr) << "the UI resources were freed";
}

} // namespace
} // namespace kestrava::test
