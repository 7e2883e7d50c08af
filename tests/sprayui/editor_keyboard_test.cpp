// The editor driven by real key presses through its own modal loop: the
// keyboard before, during and after a job.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <fstream>

#include "tests/sprayui/editor_fixtures.h"
#include "tests/sprayui/editor_harness.h"

namespace sprayui::test {
namespace {

constexpr int kScriptTimeoutMs = 20000;

// Steps run one after another from inside the editor's modal loop, each once
// its condition holds; the keys a step sends then pass through the loop's
// dialog handling. A script that stalls, or leaves the editor open, closes it
// and fails.
class LoopScript {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit LoopScript(std::vector<Step> steps) : steps(std::move(steps)) {}

    std::size_t done = 0;

private:
    void tick()
    {
        if (done < steps.size() && steps[done].ready()) {
            steps[done++].act();
            return;
        }
        if (GetTickCount64() - started > kScriptTimeoutMs) {
            ADD_FAILURE() << (done < steps.size() ? "a step never became ready" : "the editor did not close");
            timer.stop();
            if (const HWND window = FindWindowW(kEditorClassName, nullptr)) DestroyWindow(window);
        }
    }

    std::vector<Step> steps;
    ULONGLONG started = GetTickCount64();
    ThreadTimer timer{20, [this] { tick(); }};
};

HWND editorWindow() { return FindWindowW(kEditorClassName, nullptr); }

Editor& openEditor() { return *reinterpret_cast<Editor*>(GetWindowLongPtrW(editorWindow(), GWLP_USERDATA)); }

HWND item(int id) { return GetDlgItem(editorWindow(), id); }

bool editorShown() { return editorWindow() && IsWindowVisible(editorWindow()); }

// Key presses as the keyboard makes them, to the window with the focus.
void press(std::initializer_list<WORD> keys)
{
    std::vector<INPUT> inputs;
    for (const WORD key : keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        INPUT up = down;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(down);
        inputs.push_back(up);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The focused window's selection (an edit control's caret when empty).
std::pair<DWORD, DWORD> selectionOf(HWND edit)
{
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

bool idleWithOutput()
{
    const Editor& editor = openEditor();
    return !editor.busy && editor.output.has_value();
}

class EditorKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = createOwner();
        snapshot.gameDir = folder.path() / "tf";
        dialogs.chooseInputFiles = [this](HWND) { return inputs; };
        dialogs.chooseExportPath = [this](HWND, const std::filesystem::path&, const std::filesystem::path& path) {
            exported = path;
            return std::optional<std::filesystem::path>(path);
        };
    }
    void TearDown() override { DestroyWindow(owner); }

    void run(std::vector<LoopScript::Step> steps)
    {
        const std::size_t count = steps.size();
        LoopScript script(std::move(steps));
        runEditor(owner, snapshot, dialogs);
        EXPECT_EQ(script.done, count) << "the editor closed early";
        EXPECT_EQ(editorWindow(), nullptr);
    }

    TempFolder folder;
    HWND owner = nullptr;
    kestrava::StatusSnapshot snapshot;
    EditorDialogs dialogs;
    std::vector<std::filesystem::path> inputs;
    std::filesystem::path exported;
};

TEST_F(EditorKeyboardTest, TabMovesOnAfterALoadAndItsRebuild)
{
    inputs = {folder.write("pic.png", pngFile(16, 16, solidRgba(16, 16, kGreen)))};
    int focusAfterJobs = 0;
    int focusAfterTab = 0;
    run({
        {editorShown,
         [] {
             SetFocus(item(IDC_EDITOR_LOAD));
             press({VK_SPACE}); // clicks the focused button
         }},
        {idleWithOutput,
         [&] {
             focusAfterJobs = GetDlgCtrlID(GetFocus());
             press({VK_TAB});
         }},
        {[] { return true; },
         [&] {
             focusAfterTab = GetDlgCtrlID(GetFocus());
             press({VK_ESCAPE});
         }},
    });
    EXPECT_EQ(focusAfterJobs, IDC_EDITOR_LOAD) << "Load… has the keyboard again";
    EXPECT_EQ(focusAfterTab, IDC_EDITOR_MOVE_UP) << "Tab moved on";
}

LRESULT CALLBACK recordText(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR texts)
{
    if (message == WM_SETTEXT) {
        reinterpret_cast<std::vector<std::wstring>*>(texts)->emplace_back(reinterpret_cast<const wchar_t*>(lParam));
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(EditorKeyboardTest, EscapeWhileEncodingCancelsAndCloses)
{
    std::vector<std::wstring> statusTexts; // the editor may be gone before a step could look
    bool busyAtEscape = false;
    run({
        {editorShown,
         [&] {
             Editor& editor = openEditor();
             editor.frames.assign(4, RgbaFrame{1024, 1024, patternRgba(1024, 1024, 9, true)});
             editor.frameLabels.assign(4, L"big.png");
             SetWindowSubclass(item(IDC_EDITOR_STATUS), recordText, 1, reinterpret_cast<DWORD_PTR>(&statusTexts));
             SetFocus(item(IDC_EDITOR_WIDTH));
             press({'2', '5', '6'});
         }},
        {[] { return openEditor().busy; },
         [&] {
             busyAtEscape = openEditor().busy;
             press({VK_ESCAPE});
         }},
    });
    EXPECT_TRUE(busyAtEscape);
    ASSERT_FALSE(statusTexts.empty());
    EXPECT_EQ(statusTexts.back(), L"Cancelling\u2026");
}

// Typing "12", pausing while the rebuild runs, then "8": the Width field
// keeps its caret and gets the "8"; Enter then exports the result.
TEST_F(EditorKeyboardTest, TypingGoesOnAfterTheRebuildAndEnterExports)
{
    HWND widthEdit = nullptr;
    HWND focusAfterJob = nullptr;
    std::pair<DWORD, DWORD> caretAfterJob;
    run({
        {editorShown,
         [&] {
             Editor& editor = openEditor();
             editor.frames.assign(1, RgbaFrame{32, 32, solidRgba(32, 32, kBlue)});
             editor.frameLabels.assign(1, L"blue.png");
             SetFocus(item(IDC_EDITOR_WIDTH)); // selects "Auto"
             widthEdit = GetFocus();
             press({'1', '2'});
         }},
        {[] { return idleWithOutput() && openEditor().output->width == 12; },
         [&] {
             focusAfterJob = GetFocus();
             caretAfterJob = selectionOf(widthEdit);
             press({'8'});
         }},
        {[] { return idleWithOutput() && openEditor().output->width == 128; }, [] { press({VK_RETURN}); }},
    });
    EXPECT_EQ(focusAfterJob, widthEdit);
    EXPECT_EQ(caretAfterJob, (std::pair<DWORD, DWORD>{2, 2}));
    ASSERT_FALSE(exported.empty()) << "Enter exported";
    EXPECT_TRUE(std::filesystem::exists(exported));
}

} // namespace
} // namespace sprayui::test
