// The main window under the open spray editor, by real clicks and keys
// through the program's own loops: whatever opens and closes meanwhile (the
// About dialog and "Open Kestrava" from the tray, an update's error box), the
// main window stays disabled, Create… opens no second editor, and the
// keyboard reaches the editor.

#include <string>
#include <vector>

#include "agent/about.h"
#include "agent/tray.h"
#include "agent/ui/ui_helpers.h"
#include "sprayui/editor_window.h"
#include "tests/program/window_fixture.h"
#include "tests/support/real_input.h"
#include "tests/support/window_capture.h"

namespace kestrava::test {
namespace {

// The visible top-level windows of this thread of a class (and title).
std::vector<HWND> shownWindows(const wchar_t* className, const wchar_t* title = nullptr)
{
    std::vector<HWND> found;
    for (HWND w = FindWindowExW(nullptr, nullptr, className, title); w; w = FindWindowExW(nullptr, w, className, title))
        if (IsWindowVisible(w) && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) found.push_back(w);
    return found;
}

std::vector<HWND> editors() { return shownWindows(sprayui::kEditorClassName); }

HWND shownDialog(const wchar_t* title)
{
    const std::vector<HWND> found = shownWindows(L"#32770", title);
    return found.empty() ? nullptr : found.front();
}

HWND aboutDialog() { return shownDialog(L"About Kestrava"); }
HWND errorBox() { return shownDialog(L"Kestrava"); }

// The editor moved off the main window, as a user drags it to reach Create….
void moveBelow(HWND editor, HWND main)
{
    RECT below{};
    GetWindowRect(main, &below);
    SetWindowPos(editor, nullptr, below.left, below.bottom + scaleForDpi(8), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

class EditorModalityTest;

// What a user opens over the editor and closes again.
struct Interruption {
    const char* name;
    // Opens it; `test` drives the tray menu and the Agent.
    void (*open)(EditorModalityTest& test);
    // The window it shows, once it shows; null when it shows none.
    HWND (*shown)();
    // Closes that window by real input.
    void (*close)(HWND shown);
};

class EditorModalityTest : public MainWindowTest {
public:
    void chooseFromTray(UINT item)
    {
        onMenu = [this, item](HMENU) { PostMessageW(window, WM_COMMAND, item, 0); };
        SendMessageW(window, WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
    }

    // The Agent reports a failed command, which the main window shows in an
    // error box.
    void failADelete()
    {
        world.edit([](FakeWorld& w) { w.localDeleteOk = false; });
        world.act([] { postToAgent(AgentCommand{CommandKind::DeleteSpray, L"C:/Games/tf", "h1"}); });
    }

protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ShellCalls shell = shellCalls();
        shell.messageBox = [](HWND owner, const std::wstring& text, UINT type) {
            return MessageBoxW(owner, text.c_str(), L"Kestrava", type);
        };
        setShellCalls(std::move(shell));
        startAgent();
        SetForegroundWindow(window);
    }

    // The main window, the editors and `over` as the screen shows them.
    void save(const std::string& name, HWND over = nullptr)
    {
        // Listed top first.
        const std::vector<HWND> open = editors();
        std::vector<HWND> shown{window};
        shown.insert(shown.end(), open.rbegin(), open.rend());
        if (over) shown.push_back(over);
        const std::filesystem::path file =
            saveScreenshot(captureWindows(shown), name + "-" + std::to_string(currentDpi()));
        EXPECT_FALSE(file.empty()) << name;
    }

    // Runs the steps from inside the loops that the program runs at each
    // moment: its own, the editor's, the dialog's.
    void run(std::vector<LoopScript::Step> steps)
    {
        LoopScript script(
            std::move(steps), [] { return editors().empty() && !aboutDialog() && !errorBox(); },
            [] {
                for (const HWND dialog : {aboutDialog(), errorBox()})
                    if (dialog) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                for (const HWND editor : editors())
                    DestroyWindow(editor);
            });
        const ULONGLONG deadline = GetTickCount64() + LoopScript::kTimeoutMs + 5000;
        while (!script.finished() && GetTickCount64() < deadline) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            pumpMessages();
        }
    }
};

const Interruption kInterruptions[] = {
    {"about", [](EditorModalityTest& test) { test.chooseFromTray(ID_TRAY_ABOUT); }, aboutDialog,
     [](HWND about) { clickMiddle(GetDlgItem(about, IDC_ABOUT_CLOSE)); }},
    {"open", [](EditorModalityTest& test) { test.chooseFromTray(ID_TRAY_OPEN); }, nullptr, nullptr},
    {"error-box", [](EditorModalityTest& test) { test.failADelete(); }, errorBox, [](HWND) { press({VK_RETURN}); }},
};

TEST_F(EditorModalityTest, TheMainWindowStaysDisabledUnderTheEditorWhateverOpensMeanwhile)
{
    for (const Interruption& interruption : kInterruptions) {
        SCOPED_TRACE(interruption.name);
        bool disabledUnderTheEditor = false;
        bool disabledAfterwards = false;
        std::size_t editorsAfterCreate = 0;
        bool escapeClosedIt = false;
        bool enabledAtTheEnd = false;
        HWND opened = nullptr;
        run({
            {[] { return true; }, [&] { clickMiddle(panel.create); }},
            {[] { return editors().size() == 1; },
             [&] {
                 disabledUnderTheEditor = !IsWindowEnabled(window);
                 moveBelow(editors().front(), window);
                 interruption.open(*this);
             },
             300},
            {[&] { return !interruption.shown || (opened = interruption.shown()) != nullptr; },
             [&] {
                 if (!interruption.close) return;
                 save(std::string("main-editor-with-") + interruption.name, opened);
                 interruption.close(opened);
             },
             300},
            {[&] { return opened == nullptr || !IsWindow(opened); },
             [&] {
                 disabledAfterwards = !IsWindowEnabled(window);
                 clickMiddle(panel.create);
             },
             300},
            {[] { return true; },
             [&] {
                 editorsAfterCreate = editors().size();
                 save(std::string("main-editor-after-") + interruption.name);
                 press({VK_ESCAPE});
             },
             500},
            {[] { return true; },
             [&] {
                 escapeClosedIt = editors().empty();
                 for (const HWND editor : editors())
                     DestroyWindow(editor);
             },
             500},
            {[] { return editors().empty(); }, [&] { enabledAtTheEnd = IsWindowEnabled(window) != FALSE; }},
        });
        EXPECT_TRUE(disabledUnderTheEditor);
        EXPECT_TRUE(disabledAfterwards) << "after it closed, the editor still open";
        EXPECT_EQ(editorsAfterCreate, 1u) << "Create… clicked again";
        EXPECT_TRUE(escapeClosedIt) << "the keyboard reaches the editor";
        EXPECT_TRUE(enabledAtTheEnd) << "once the editor closed";
    }
}

} // namespace
} // namespace kestrava::test
