// The program's modal windows, by real clicks and keys through the program's
// own loops: whatever opens and closes over the editor or over one of the
// program's own dialogs (the About dialog and "Open Kestrava" from the tray,
// an update's error box), the windows under the topmost stay disabled, the
// keyboard reaches the topmost, and no second editor or About opens.

#include <windows.h>
#include <dlgs.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/about.h"
#include "agent/status_panel.h"
#include "agent/tray.h"
#include "agent/ui/ui_helpers.h"
#include "sprayui/editor_rules.h"
#include "sprayui/editor_window.h"
#include "tests/program/window_fixture.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/real_input.h"
#include "tests/support/window_capture.h"

namespace kestrava::test {
namespace {

using sprayui::test::TempFolder;

// The visible top-level windows of this thread of a class (and title).
std::vector<HWND> shownWindows(const wchar_t* className, const wchar_t* title = nullptr)
{
    std::vector<HWND> found;
    for (HWND w = FindWindowExW(nullptr, nullptr, className, title); w; w = FindWindowExW(nullptr, w, className, title))
        if (IsWindowVisible(w) && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) found.push_back(w);
    return found;
}

std::vector<HWND> editors() { return shownWindows(sprayui::kEditorClassName); }

// A shown dialog of the title, other than `except`.
HWND shownDialog(const wchar_t* title, HWND except = nullptr)
{
    for (const HWND dialog : shownWindows(L"#32770", title))
        if (dialog != except) return dialog;
    return nullptr;
}

std::vector<HWND> aboutDialogs() { return shownWindows(L"#32770", L"About Kestrava"); }
HWND aboutDialog() { return shownDialog(L"About Kestrava"); }
HWND errorBox() { return shownDialog(L"Kestrava"); }

const sprayui::Editor& editorOf(HWND editor)
{
    return *reinterpret_cast<const sprayui::Editor*>(GetWindowLongPtrW(editor, GWLP_USERDATA));
}

// The file name field of an open or save dialog, null for other dialogs.
HWND fileNameField(HWND dialog)
{
    for (const int id : {edt1, cmb13})
        if (const HWND field = GetDlgItem(dialog, id)) return field;
    return nullptr;
}

// Ends a dialog that the keys did not reach, as its Cancel would.
void cancelDialog(HWND dialog)
{
    if (fileNameField(dialog))
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    else
        EndDialog(dialog, IDCANCEL); // a message box, whatever its buttons
}

// Closes whatever a failed script left open, so that the loops return.
void closeWhatIsOpen()
{
    for (const HWND dialog : shownWindows(L"#32770"))
        cancelDialog(dialog);
    for (const HWND editor : editors())
        DestroyWindow(editor);
}

// The editor moved off the main window, as a user drags it to reach Create….
void moveBelow(HWND editor, HWND main)
{
    RECT below{};
    GetWindowRect(main, &below);
    SetWindowPos(editor, nullptr, below.left, below.bottom + scaleForDpi(8), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A three-frame opaque GIF: the editor builds it as DXT1.
sprayui::test::Bytes threeFrameGif()
{
    std::vector<sprayui::test::GifFrameSpec> frames(3);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].width = 24;
        frames[i].height = 24;
        frames[i].indexes.assign(24 * 24, static_cast<std::uint8_t>(1 + i));
        frames[i].control = true;
    }
    return sprayui::test::gifFile(24, 24, {0x000000, 0xE03030, 0x30A040, 0x3050E0}, 0, frames);
}

class EditorModalityTest : public MainWindowTest {
public:
    void chooseFromTray(UINT item)
    {
        onMenu = [this, item](HMENU) { PostMessageW(window, WM_COMMAND, item, 0); };
        SendMessageW(window, WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
    }
    // The tray menu opened and closed again without a choice.
    void dismissTrayMenu()
    {
        onMenu = nullptr;
        SendMessageW(window, WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
    }
    void clickTrayIcon() { SendMessageW(window, WM_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONUP); }
    // What Create… sends: only a program that is wrong lets the user click it
    // while a modal window is open.
    void postCreate() { PostMessageW(window, WM_COMMAND, IDC_CREATE, 0); }
    void clickDelete() { clickMiddle(panel.remove); }

    // The Agent reports a failed command, which the main window shows in an
    // error box.
    void failADelete()
    {
        world.edit([](FakeWorld& w) { w.localDeleteOk = false; });
        world.act([] { postToAgent(AgentCommand{CommandKind::DeleteSpray, L"C:/Games/tf", "h1"}); });
    }

    // The user is in another program.
    void leave() { SetForegroundWindow(elsewhere); }

protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ShellCalls shell = shellCalls();
        shell.messageBox = systemShellCalls().messageBox;
        setShellCalls(std::move(shell));
        startAgent();
        elsewhere = CreateWindowExW(0, L"STATIC", L"Elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                    GetSystemMetrics(SM_CYSCREEN) - 90, 160, 80, nullptr, nullptr, nullptr, nullptr);
        SetForegroundWindow(window);
    }
    void TearDown() override
    {
        DestroyWindow(elsewhere);
        MainWindowTest::TearDown();
    }

    // The game folder the next update reports; empty: not found.
    void reportGameFolder(const std::filesystem::path& folder)
    {
        StatusSnapshot game = world.game;
        game.gameDir = folder;
        show(game);
    }

    // The windows as the screen shows them, the main window lowest.
    void save(const std::string& name, const std::vector<HWND>& above = {})
    {
        std::vector<HWND> shown{window};
        shown.insert(shown.end(), above.begin(), above.end());
        const std::filesystem::path file =
            saveScreenshot(captureWindows(shown), name + "-" + std::to_string(currentDpi()));
        EXPECT_FALSE(file.empty()) << name;
    }

    // Runs the steps from inside the loops that the program runs at each
    // moment: its own, the editor's, the dialogs'.
    void run(std::vector<LoopScript::Step> steps)
    {
        const std::size_t count = steps.size();
        ULONGLONG deadline = GetTickCount64() + (count + 1) * LoopScript::kTimeoutMs;
        LoopScript script(
            std::move(steps), [] { return editors().empty() && shownWindows(L"#32770").empty(); },
            [&deadline] {
                closeWhatIsOpen();
                deadline = GetTickCount64() + 5000;
            });
        while (!script.finished() && GetTickCount64() < deadline) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            pumpMessages();
        }
        EXPECT_EQ(script.done, count) << "steps run";
    }

    HWND elsewhere = nullptr;
};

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
                 save(std::string("main-editor-with-") + interruption.name, {editors().front(), opened});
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
                 save(std::string("main-editor-after-") + interruption.name, editors());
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

// One of the program's own dialogs, whose loop runs while the user reaches
// the program from the tray.
struct OwnDialog {
    const char* name;
    bool inEditor; // opened from the editor, over it; else over the main window
    // The game folder the main window shows, under the test's folder; empty:
    // not found.
    const char* gameFolder;
    const wchar_t* title;
    // Opens it: by real input where the program lets the user.
    void (*open)(EditorModalityTest& test, HWND editor);
    WORD answerKey;
};

const OwnDialog kOwnDialogs[] = {
    {"editor-load", true, "tf", L"Choose images or a clip",
     [](EditorModalityTest&, HWND editor) { clickMiddle(GetDlgItem(editor, sprayui::IDC_EDITOR_LOAD)); }, VK_ESCAPE},
    // A file where the export folder would be.
    {"editor-export-error", true, "blocked", L"Export Spray",
     [](EditorModalityTest&, HWND editor) { clickMiddle(GetDlgItem(editor, sprayui::IDC_EDITOR_EXPORT)); }, VK_RETURN},
    {"main-delete-question", false, "tf", L"Kestrava", [](EditorModalityTest& test, HWND) { test.clickDelete(); }, 'N'},
    {"main-not-found", false, "", L"Kestrava", [](EditorModalityTest& test, HWND) { test.postCreate(); }, VK_RETURN},
};

// How the user reaches the program from elsewhere while a dialog is open.
struct Reach {
    const char* name;
    void (*act)(EditorModalityTest& test);
};

const Reach kReaches[] = {
    {"Open Kestrava", [](EditorModalityTest& test) { test.chooseFromTray(ID_TRAY_OPEN); }},
    {"a click on the tray icon", [](EditorModalityTest& test) { test.clickTrayIcon(); }},
    {"Create…", [](EditorModalityTest& test) { test.postCreate(); }},
    {"the tray menu dismissed", [](EditorModalityTest& test) { test.dismissTrayMenu(); }},
};

// Whether the windows stack as they should: the one under the dialog
// disabled, the dialog enabled and in front.
struct Stacking {
    bool underDisabled = false;
    bool mainDisabled = false;
    bool dialogEnabled = false;
    bool dialogInFront = false;
};

TEST_F(EditorModalityTest, WindowsUnderTheProgramsOwnDialogsStayDisabledAndTheKeyboardGoesToTheDialog)
{
    TempFolder folder;
    const std::filesystem::path gif = folder.write("anim.gif", threeFrameGif());
    std::filesystem::create_directories(folder.path() / "blocked");
    std::ofstream(folder.path() / "blocked" / "materials") << "a file, not a folder";

    for (const OwnDialog& own : kOwnDialogs) {
        SCOPED_TRACE(own.name);
        reportGameFolder(*own.gameFolder ? folder.path() / own.gameFolder : std::filesystem::path());
        const std::string name = own.name;
        HWND editor = nullptr;
        HWND dialog = nullptr;
        HWND over = nullptr;
        Stacking afterAbout, afterErrorBox;
        std::vector<bool> reachedTheDialog(std::size(kReaches));
        int formatBefore = -1, formatAfterClicks = -1, formatShownAtExport = -1;
        bool answeredByKey = false;
        Stacking afterAnswer;
        std::filesystem::path exported;
        bool mainEnabledAtTheEnd = false;

        const auto under = [&] { return own.inEditor ? editor : window; };
        const auto stacking = [&] {
            return Stacking{!IsWindowEnabled(under()), !IsWindowEnabled(window), IsWindowEnabled(dialog) != FALSE,
                            GetForegroundWindow() == dialog};
        };
        const auto screen = [&](const std::string& suffix, HWND top) {
            std::vector<HWND> shown;
            if (editor) shown.push_back(editor);
            shown.push_back(dialog);
            if (top) shown.push_back(top);
            save(name + "-" + suffix, shown);
        };

        std::vector<LoopScript::Step> steps;
        if (own.inEditor) {
            // The editor with the GIF built, through the real Load dialog.
            steps.insert(steps.end(), {
                                          {[] { return true; }, [&] { clickMiddle(panel.create); }},
                                          {[] { return editors().size() == 1; },
                                           [&] {
                                               editor = editors().front();
                                               clickMiddle(GetDlgItem(editor, sprayui::IDC_EDITOR_LOAD));
                                           },
                                           300},
                                          {[&] { return (over = shownDialog(L"Choose images or a clip")) != nullptr; },
                                           [&] {
                                               SetWindowTextW(fileNameField(over), gif.c_str());
                                               press({VK_RETURN});
                                           },
                                           300},
                                          {[&] {
                                               const sprayui::Editor& state = editorOf(editor);
                                               return !state.busy && state.output && !IsWindow(over);
                                           },
                                           [] {}},
                                      });
        }
        steps.insert(steps.end(), {
                                      {[] { return true; }, [&] { own.open(*this, editor); }, 300},
                                      // About over the dialog, closed by Esc.
                                      {[&] { return (dialog = shownDialog(own.title)) != nullptr; },
                                       [&] { chooseFromTray(ID_TRAY_ABOUT); }, 300},
                                      {[&] { return (over = aboutDialog()) != nullptr; },
                                       [&] {
                                           screen("with-about", over);
                                           press({VK_ESCAPE});
                                       },
                                       300},
                                      {[&] { return !IsWindow(over); },
                                       [&] {
                                           afterAbout = stacking();
                                           screen("after-about", nullptr);
                                           failADelete();
                                       },
                                       300},
                                      // An update's error box over the dialog, closed by Enter.
                                      {[&] { return (over = shownDialog(L"Kestrava", dialog)) != nullptr; },
                                       [&] {
                                           screen("with-error-box", over);
                                           press({VK_RETURN});
                                       },
                                       300},
                                      {[&] { return !IsWindow(over); }, [&] { afterErrorBox = stacking(); }, 300},
                                  });
        for (std::size_t i = 0; i < std::size(kReaches); ++i) {
            steps.insert(steps.end(), {
                                          {[] { return true; },
                                           [&, i] {
                                               leave();
                                               kReaches[i].act(*this);
                                           }},
                                          {[] { return true; },
                                           [&, i] {
                                               const HWND front = GetForegroundWindow();
                                               reachedTheDialog[i] = front == dialog;
                                           },
                                           300},
                                      });
        }
        if (name == "editor-load") {
            // Choosing RGB888 in the Format list: a click on the list, then
            // on its fourth item.
            steps.insert(
                steps.end(),
                {
                    {[] { return true; },
                     [&] {
                         SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                         formatBefore = sprayui::comboSelection(editorOf(editor), sprayui::IDC_EDITOR_FORMAT);
                         clickMiddle(GetDlgItem(editor, sprayui::IDC_EDITOR_FORMAT));
                     }},
                    {[] { return true; },
                     [&] {
                         const HWND format = GetDlgItem(editor, sprayui::IDC_EDITOR_FORMAT);
                         RECT field{};
                         GetClientRect(format, &field);
                         const int item = static_cast<int>(SendMessageW(format, CB_GETITEMHEIGHT, 0, 0));
                         kestrava::test::click(format, {field.right / 2, field.bottom + item * 3 + item / 2 + 2});
                     },
                     300},
                    {[] { return true; },
                     [&] { formatAfterClicks = sprayui::comboSelection(editorOf(editor), sprayui::IDC_EDITOR_FORMAT); },
                     300},
                });
        }
        steps.insert(steps.end(), {
                                      {[] { return true; }, [&] { press({own.answerKey}); }},
                                      {[] { return true; },
                                       [&] {
                                           answeredByKey = !IsWindowVisible(dialog);
                                           if (!answeredByKey) cancelDialog(dialog);
                                       },
                                       500},
                                      {[&] { return !IsWindow(dialog); },
                                       [&] {
                                           afterAnswer = stacking();
                                           if (!own.inEditor) return;
                                           screen("answered", nullptr);
                                           if (name == "editor-load") {
                                               formatShownAtExport = sprayui::comboSelection(
                                                   editorOf(editor), sprayui::IDC_EDITOR_FORMAT);
                                               clickMiddle(GetDlgItem(editor, sprayui::IDC_EDITOR_EXPORT));
                                           } else {
                                               DestroyWindow(editor);
                                           }
                                       },
                                       300},
                                  });
        if (name == "editor-load") {
            steps.push_back({[&] { return (over = shownDialog(L"Export Spray")) != nullptr; },
                             [&] {
                                 exported = std::filesystem::path(windowText(fileNameField(over)));
                                 press({VK_RETURN});
                             },
                             300});
        }
        steps.push_back(
            {[] { return editors().empty(); }, [&] { mainEnabledAtTheEnd = IsWindowEnabled(window) != FALSE; }});
        run(std::move(steps));

        const char* const underName = own.inEditor ? "the editor" : "the main window";
        for (const auto& [when, seen] :
             {std::pair{"after About closed", afterAbout}, std::pair{"after the error box closed", afterErrorBox}}) {
            EXPECT_TRUE(seen.underDisabled) << underName << " disabled under the dialog " << when;
            EXPECT_TRUE(seen.mainDisabled) << "the main window disabled " << when;
            EXPECT_TRUE(seen.dialogEnabled) << "the dialog enabled " << when;
            EXPECT_TRUE(seen.dialogInFront) << "the dialog in front " << when;
        }
        for (std::size_t i = 0; i < std::size(kReaches); ++i)
            EXPECT_TRUE(reachedTheDialog[i]) << kReaches[i].name << " brings the dialog forward";
        EXPECT_TRUE(answeredByKey) << "the keyboard reaches the dialog";
        EXPECT_FALSE(afterAnswer.underDisabled) << underName << " enabled once the dialog is answered";
        if (own.inEditor) {
            EXPECT_TRUE(afterAnswer.mainDisabled) << "the main window disabled under the editor";
        }
        EXPECT_TRUE(mainEnabledAtTheEnd);
        if (name != "editor-load") continue;

        EXPECT_EQ(formatAfterClicks, formatBefore) << "Format chosen in the editor under its Load dialog";
        ASSERT_GE(formatShownAtExport, 0);
        ASSERT_FALSE(exported.empty());
        std::ifstream file(folder.path() / "tf" / "materials" / "vgui" / "logos" / exported.filename(),
                           std::ios::binary);
        const kit::Bytes bytes{std::istreambuf_iterator<char>(file), {}};
        const kit::ParsedVtf vtf = kit::parseVtfBytes(bytes, true);
        ASSERT_TRUE(vtfIsValid(vtf)) << exported;
        // DXT1 with one-bit alpha is written as DXT1 with the one-bit-alpha flag.
        const auto shown =
            static_cast<kit::ImageFormat>(sprayui::kFormatChoices[static_cast<std::size_t>(formatShownAtExport)]);
        EXPECT_EQ(vtfFormat(vtf), shown == kit::format::Dxt1OneBitAlpha ? kit::format::Dxt1 : shown)
            << "the export is in the format the editor shows: "
            << sprayui::kFormatItems[static_cast<std::size_t>(formatShownAtExport)];
    }
}

// About chosen again while it is open comes forward; closing it leaves none
// open and forgets none.
TEST_F(EditorModalityTest, OneAboutAtATimeChosenAgainItComesForward)
{
    HWND first = nullptr;
    std::size_t aboutsAfterSecondChoice = 0;
    bool firstInFront = false;
    std::size_t aboutsAfterEscape = 0;
    HWND frontAfterOpen = nullptr;
    bool frontEnabled = false;
    bool mainDisabledUnderTheEditor = false;
    std::size_t aboutsUnderTheEditor = 0;
    bool mainEnabledAtTheEnd = false;
    run({
        {[] { return true; }, [&] { chooseFromTray(ID_TRAY_ABOUT); }},
        {[&] { return (first = aboutDialog()) != nullptr; },
         [&] {
             leave();
             chooseFromTray(ID_TRAY_ABOUT);
         },
         300},
        {[] { return true; },
         [&] {
             aboutsAfterSecondChoice = aboutDialogs().size();
             firstInFront = GetForegroundWindow() == first;
             save("about-chosen-again", aboutDialogs());
             press({VK_ESCAPE});
         },
         300},
        {[] { return true; },
         [&] {
             aboutsAfterEscape = aboutDialogs().size();
             leave();
             chooseFromTray(ID_TRAY_OPEN);
         },
         500},
        {[] { return true; },
         [&] {
             frontAfterOpen = GetForegroundWindow();
             frontEnabled = IsWindowEnabled(frontAfterOpen) != FALSE;
             postCreate();
         },
         300},
        {[] { return editors().size() == 1; },
         [&] {
             mainDisabledUnderTheEditor = !IsWindowEnabled(window);
             aboutsUnderTheEditor = aboutDialogs().size();
             save("about-then-editor", editors());
             DestroyWindow(editors().front());
         },
         300},
        {[] { return editors().empty(); },
         [&] {
             for (const HWND about : aboutDialogs())
                 cancelDialog(about);
         }},
        {[] { return aboutDialogs().empty(); }, [&] { mainEnabledAtTheEnd = IsWindowEnabled(window) != FALSE; }},
    });
    EXPECT_EQ(aboutsAfterSecondChoice, 1u) << "About chosen again";
    EXPECT_TRUE(firstInFront) << "the open About comes forward";
    EXPECT_EQ(aboutsAfterEscape, 0u) << "About left open after Esc";
    EXPECT_EQ(frontAfterOpen, window) << "Open Kestrava";
    EXPECT_TRUE(frontEnabled) << "the window in front takes input";
    EXPECT_TRUE(mainDisabledUnderTheEditor);
    EXPECT_EQ(aboutsUnderTheEditor, 0u) << "an editor under an About";
    EXPECT_TRUE(mainEnabledAtTheEnd);
}

} // namespace
} // namespace kestrava::test
