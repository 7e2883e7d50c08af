// The editor driven by real key presses and clicks through its own modal
// loop: the keyboard before, during and after a job, with its lists open, and
// when another window had the activation.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <fstream>

#include "agent/ui/preview_image.h"
#include "tests/sprayui/editor_fixtures.h"
#include "tests/sprayui/editor_harness.h"

namespace sprayui::test {
namespace {

using kestrava::test::click;
using kestrava::test::LoopScript;
using kestrava::test::press;

HWND editorWindow() { return FindWindowW(kEditorClassName, nullptr); }

Editor& openEditor() { return *reinterpret_cast<Editor*>(GetWindowLongPtrW(editorWindow(), GWLP_USERDATA)); }

HWND item(int id) { return GetDlgItem(editorWindow(), id); }

bool editorShown() { return editorWindow() && IsWindowVisible(editorWindow()); }

// Back to the editor by a click on its bare background, which takes no
// keyboard itself.
void clickEditor() { click(editorWindow(), {kestrava::scaleForDpi(6), kestrava::scaleForDpi(6)}); }

bool editorActive() { return GetActiveWindow() == editorWindow(); }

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
        // Another program's window, beside the editor rather than under it.
        other = CreateWindowExW(0, kOwnerClass, L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                kestrava::scaleForDpi(880), kestrava::scaleForDpi(40), 300, 200, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        snapshot.gameDir = folder.path() / "tf";
        dialogs.chooseInputFiles = [this](HWND) { return inputs; };
        dialogs.chooseExportPath = [this](HWND, const std::filesystem::path&, const std::filesystem::path& path) {
            exported = path;
            return std::optional<std::filesystem::path>(path);
        };
    }
    void TearDown() override
    {
        DestroyWindow(other);
        DestroyWindow(owner);
    }

    void clickOther() { click(other, {20, 20}); }
    bool otherActive() const { return GetActiveWindow() == other; }

    void run(std::vector<LoopScript::Step> steps)
    {
        const std::size_t count = steps.size();
        LoopScript script(
            std::move(steps), [] { return editorWindow() == nullptr; },
            [] {
                if (const HWND window = editorWindow()) DestroyWindow(window);
            });
        runEditor(owner, snapshot, dialogs);
        EXPECT_EQ(script.done, count) << "the editor closed early";
        EXPECT_EQ(editorWindow(), nullptr);
    }

    TempFolder folder;
    HWND owner = nullptr;
    HWND other = nullptr;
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

bool formatListOpen() { return SendMessageW(item(IDC_EDITOR_FORMAT), CB_GETDROPPEDSTATE, 0, 0) != 0; }

// Browsing the open Format list with Down, slower than the rebuild delay: no
// job starts while the list is open (it would disable the list and close it
// under the user); the one rebuild follows once Enter has closed it.
TEST_F(EditorKeyboardTest, NoRebuildWhileAListIsOpen)
{
    std::vector<std::wstring> statusTexts;
    const auto encodes = [&statusTexts] {
        return std::count_if(statusTexts.begin(), statusTexts.end(),
                             [](const std::wstring& text) { return text.rfind(L"Encoding spray", 0) == 0; });
    };
    std::ptrdiff_t encodesWhileOpen = -1;
    int selectionAfter = -1;
    std::vector<LoopScript::Step> steps{
        {editorShown,
         [&] {
             Editor& editor = openEditor();
             editor.frames.assign(1, RgbaFrame{32, 32, solidRgba(32, 32, kBlue)});
             editor.frameLabels.assign(1, L"blue.png");
             SetWindowSubclass(item(IDC_EDITOR_STATUS), recordText, 1, reinterpret_cast<DWORD_PTR>(&statusTexts));
             SetFocus(item(IDC_EDITOR_FORMAT));
             press({VK_F4});
         }},
    };
    for (int down = 0; down < 6; ++down)
        steps.push_back({formatListOpen, [] { press({VK_DOWN}); }, kRebuildDelayMs + 150});
    steps.push_back({formatListOpen,
                     [&] {
                         encodesWhileOpen = encodes();
                         press({VK_RETURN});
                     },
                     kRebuildDelayMs + 150});
    steps.push_back({idleWithOutput, [&] {
                         selectionAfter = comboSelection(openEditor(), IDC_EDITOR_FORMAT);
                         press({VK_ESCAPE});
                     }});
    run(std::move(steps));
    EXPECT_EQ(encodesWhileOpen, 0);
    EXPECT_EQ(selectionAfter, 6) << "every Down counted";
    EXPECT_EQ(encodes(), 1);
}

std::wstring captionText() { return controlText(editorWindow(), IDC_EDITOR_FRAME_CAPTION); }

// The preview's pixels as the screen shows them.
Capture previewPixels() { return capture(item(IDC_EDITOR_PREVIEW), false); }

// The bare checkerboard, the preview without an output.
std::vector<std::uint32_t> emptyPreview(const Capture& shown)
{
    return kestrava::composePreview(shown.width, shown.height, kestrava::scaleForDpi(12), {}, 0, 0);
}

// A setting changed while the Format list is open: the output and its preview
// are gone while the rebuild waits for the list, and the caption goes with
// them; both come back together after Enter.
TEST_F(EditorKeyboardTest, TheCaptionGoesWithThePreviewWhileARebuildWaits)
{
    std::wstring captionBefore;
    std::wstring captionWhileHeld = L"(not read)";
    bool emptyWhileHeld = false;
    std::wstring captionAfter;
    bool emptyAfter = true;
    run({
        {editorShown,
         [] {
             Editor& editor = openEditor();
             editor.frames.assign(3, RgbaFrame{32, 32, solidRgba(32, 32, kBlue)});
             editor.frameLabels.assign(3, L"blue.png");
             settingsChanged(editor);
             // A list follows the mouse over it: the pointer stays off the lists.
             POINT overPreview{kestrava::scaleForDpi(40), kestrava::scaleForDpi(40)};
             ClientToScreen(editorWindow(), &overPreview);
             SetCursorPos(overPreview.x, overPreview.y);
         }},
        {[] { return idleWithOutput() && !captionText().empty(); },
         [&] {
             captionBefore = captionText();
             SetFocus(item(IDC_EDITOR_FORMAT));
             press({VK_F4});
         }},
        {formatListOpen, [] { press({VK_DOWN}); }},
        {[] { return formatListOpen() && openEditor().rebuildHeld; },
         [&] {
             captionWhileHeld = captionText();
             const Capture shown = previewPixels();
             emptyWhileHeld = shown.pixels == emptyPreview(shown);
             COMBOBOXINFO combo{};
             combo.cbSize = sizeof(combo);
             GetComboBoxInfo(item(IDC_EDITOR_FORMAT), &combo);
             kestrava::test::saveScreenshot(kestrava::test::captureWindows({editorWindow(), combo.hwndList}),
                                            "editor-rebuild-held-" + std::to_string(kestrava::currentDpi()));
             press({VK_RETURN});
         },
         kRebuildDelayMs + 150},
        {idleWithOutput,
         [&] {
             captionAfter = captionText();
             const Capture shown = previewPixels();
             emptyAfter = shown.pixels == emptyPreview(shown);
             press({VK_ESCAPE});
         }},
    });
    EXPECT_EQ(captionBefore.rfind(L"Frame ", 0), 0u) << "caption of the first output";
    EXPECT_TRUE(emptyWhileHeld) << "the preview is the bare checkerboard";
    EXPECT_EQ(captionWhileHeld, L"");
    EXPECT_EQ(captionAfter.rfind(L"Frame ", 0), 0u);
    EXPECT_NE(captionAfter.find(L"32 \u00D7 32"), std::wstring::npos) << "the new output's caption";
    EXPECT_FALSE(emptyAfter) << "the new output shows";
}

std::wstring heightText() { return controlText(editorWindow(), IDC_EDITOR_HEIGHT); }

// The keyboard in Height, "Auto" selected, and `digits` typed over it; with
// `frames` frames of `edge` pixels a rebuild follows.
void typeIntoHeight(std::initializer_list<WORD> digits, std::size_t frames, std::uint16_t edge)
{
    Editor& editor = openEditor();
    editor.frames.assign(frames, RgbaFrame{edge, edge, patternRgba(edge, edge, 9, true)});
    editor.frameLabels.assign(frames, L"pattern.png");
    SetFocus(item(IDC_EDITOR_HEIGHT));
    press(digits);
}

// Once `back` holds, "8" is typed; a moment later Height's text is kept in
// `height` and Esc closes the editor.
std::vector<LoopScript::Step> typeEightWhenBack(std::vector<LoopScript::Step> steps, std::function<bool()> back,
                                                std::wstring& height)
{
    steps.push_back({std::move(back), [] { press({'8'}); }});
    steps.push_back({[] { return true; },
                     [&height] {
                         height = heightText();
                         press({VK_ESCAPE});
                     },
                     200});
    return steps;
}

// Another window takes the activation and gives it back: the control that had
// the keyboard has it again, caret and all, as in a dialog.
TEST_F(EditorKeyboardTest, TheKeyboardComesBackWithTheActivation)
{
    std::wstring heightAfter;
    run(typeEightWhenBack(
        {
            {editorShown,
             [] {
                 typeIntoHeight({'1', '2'}, 0, 1);
             }},
            {[] { return heightText() == L"12"; }, [&] { clickOther(); }},
            {[&] { return otherActive(); }, [] { clickEditor(); }, 200},
        },
        editorActive, heightAfter));
    EXPECT_EQ(heightAfter, L"128");
}

// A rebuild that ends while the user is in another window: coming back, the
// keyboard is where it was before the job.
TEST_F(EditorKeyboardTest, TheKeyboardComesBackAfterAJobThatEndedWhileAway)
{
    bool endedWhileAway = false;
    std::wstring heightAfter;
    run(typeEightWhenBack(
        {
            {editorShown,
             [] {
                 typeIntoHeight({'6', '4'}, 16, 1024);
             }},
            {[] { return openEditor().busy; }, [&] { clickOther(); }},
            {[&] { return otherActive() && idleWithOutput(); },
             [&] {
                 endedWhileAway = otherActive();
                 clickEditor();
             }},
        },
        editorActive, heightAfter));
    EXPECT_TRUE(endedWhileAway);
    EXPECT_EQ(heightAfter, L"648");
}

// The Export error box takes the activation; when Enter closes it, the
// control that had the keyboard before has it again.
TEST_F(EditorKeyboardTest, TheKeyboardComesBackAfterTheExportErrorBox)
{
    dialogs.chooseExportPath = [](HWND, const std::filesystem::path&, const std::filesystem::path& path) {
        return std::optional<std::filesystem::path>(path.parent_path() / "spray.png");
    };
    const auto errorBox = [] {
        const HWND box = FindWindowW(L"#32770", L"Export Spray");
        return box && IsWindowVisible(box);
    };
    bool boxShown = false;
    std::wstring heightAfter;
    run(typeEightWhenBack(
        {
            {editorShown,
             [] {
                 typeIntoHeight({'3', '2'}, 1, 32);
             }},
            {[] { return idleWithOutput() && openEditor().output->height == 32; }, [] { press({VK_RETURN}); }},
            {errorBox,
             [&] {
                 boxShown = true;
                 press({VK_RETURN});
             }},
        },
        [&] { return !errorBox() && editorActive(); }, heightAfter));
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(heightAfter, L"328");
}

} // namespace
} // namespace sprayui::test
