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

// The top-level windows of this thread of a class (and title), visible or
// all of them.
std::vector<HWND> threadWindows(const wchar_t* className, const wchar_t* title, bool visibleOnly)
{
    std::vector<HWND> found;
    for (HWND w = FindWindowExW(nullptr, nullptr, className, title); w; w = FindWindowExW(nullptr, w, className, title))
        if ((!visibleOnly || IsWindowVisible(w)) && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId())
            found.push_back(w);
    return found;
}

std::vector<HWND> shownWindows(const wchar_t* className, const wchar_t* title = nullptr)
{
    return threadWindows(className, title, true);
}

std::vector<HWND> editors() { return shownWindows(sprayui::kEditorClassName); }

// A shown dialog of the title, other than `except`.
HWND shownDialog(const wchar_t* title, HWND except = nullptr)
{
    for (const HWND dialog : shownWindows(L"#32770", title))
        if (dialog != except) return dialog;
    return nullptr;
}

// Shown yet or not.
std::vector<HWND> aboutDialogs() { return threadWindows(L"#32770", L"About Kestrava", false); }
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
    // Under it, the user tries to choose a format, and exports afterwards.
    bool chooseFormatThenExport;
};

const OwnDialog kOwnDialogs[] = {
    {"editor-load", true, "tf", L"Choose images or a clip",
     [](EditorModalityTest&, HWND editor) { clickMiddle(GetDlgItem(editor, sprayui::IDC_EDITOR_LOAD)); }, VK_ESCAPE,
     true},
    // A file where the export folder would be.
    {"editor-export-error", true, "blocked", L"Export Spray",
     [](EditorModalityTest&, HWND editor) { clickMiddle(GetDlgItem(editor, sprayui::IDC_EDITOR_EXPORT)); }, VK_RETURN,
     false},
    {"main-delete-question", false, "tf", L"Kestrava", [](EditorModalityTest& test, HWND) { test.clickDelete(); }, 'N',
     false},
    {"main-not-found", false, "", L"Kestrava", [](EditorModalityTest& test, HWND) { test.postCreate(); }, VK_RETURN,
     false},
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

// What one run over one of the program's own dialogs saw.
struct DialogRun {
    explicit DialogRun(const OwnDialog& own) : own(own) {}

    const OwnDialog& own;
    HWND editor = nullptr;
    HWND dialog = nullptr;
    HWND over = nullptr; // the window opened over the dialog now
    Stacking afterAbout;
    Stacking afterErrorBox;
    std::vector<bool> reachedTheDialog = std::vector<bool>(std::size(kReaches));
    int formatBefore = -1;
    int formatAfterClicks = -1;
    bool tabStayedInTheDialog = false;
    bool answeredByKey = false;
    Stacking afterAnswer;
    int formatShownAtExport = -1;
    std::filesystem::path exported;
    bool mainEnabledAtTheEnd = false;
};

using Steps = std::vector<LoopScript::Step>;

Steps operator+(Steps first, const Steps& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

class OwnDialogTest : public EditorModalityTest {
protected:
    void SetUp() override
    {
        EditorModalityTest::SetUp();
        gif = folder.write("anim.gif", threeFrameGif());
        std::filesystem::create_directories(folder.path() / "blocked");
        std::ofstream(folder.path() / "blocked" / "materials") << "a file, not a folder";
    }

    Steps allSteps(DialogRun& run)
    {
        Steps steps = run.own.inEditor ? editorWithTheGif(run) : Steps{};
        steps = steps + openTheDialogThenAboutAndAnErrorBoxOverIt(run) + reachTheProgramFromElsewhere(run);
        if (run.own.chooseFormatThenExport) steps = steps + chooseRgb888(run);
        steps = steps + answerTheDialog(run);
        if (run.own.chooseFormatThenExport) steps = steps + exportToTheDefaultPath(run);
        steps.push_back(
            {[] { return editors().empty(); }, [&] { run.mainEnabledAtTheEnd = IsWindowEnabled(window) != FALSE; }});
        return steps;
    }

    // The editor with the GIF built, through the real Load dialog.
    Steps editorWithTheGif(DialogRun& run)
    {
        return {
            {[] { return true; }, [this] { clickMiddle(panel.create); }},
            {[] { return editors().size() == 1; },
             [&] {
                 run.editor = editors().front();
                 clickMiddle(GetDlgItem(run.editor, sprayui::IDC_EDITOR_LOAD));
             },
             300},
            {[&] { return (run.over = shownDialog(L"Choose images or a clip")) != nullptr; },
             [&] {
                 SetWindowTextW(fileNameField(run.over), gif.c_str());
                 press({VK_RETURN});
             },
             300},
            {[&] {
                 const sprayui::Editor& state = editorOf(run.editor);
                 return !state.busy && state.output && !IsWindow(run.over);
             },
             [] {}},
        };
    }

    // About from the tray, closed by Esc, then an update's error box, closed
    // by Enter.
    Steps openTheDialogThenAboutAndAnErrorBoxOverIt(DialogRun& run)
    {
        return {
            {[] { return true; }, [&] { run.own.open(*this, run.editor); }, 300},
            {[&] { return (run.dialog = shownDialog(run.own.title)) != nullptr; },
             [this] { chooseFromTray(ID_TRAY_ABOUT); }, 300},
            {[&] { return (run.over = aboutDialog()) != nullptr; },
             [&] {
                 saveStack(run, "with-about");
                 press({VK_ESCAPE});
             },
             300},
            {[&] { return !IsWindow(run.over); },
             [&] {
                 run.afterAbout = stacking(run);
                 run.over = nullptr;
                 saveStack(run, "after-about");
                 failADelete();
             },
             300},
            {[&] { return (run.over = shownDialog(L"Kestrava", run.dialog)) != nullptr; },
             [&] {
                 saveStack(run, "with-error-box");
                 press({VK_RETURN});
             },
             300},
            {[&] { return !IsWindow(run.over); },
             [&] {
                 run.afterErrorBox = stacking(run);
                 run.over = nullptr;
             },
             300},
        };
    }

    // From another program, each way in the table.
    Steps reachTheProgramFromElsewhere(DialogRun& run)
    {
        Steps steps;
        for (std::size_t i = 0; i < std::size(kReaches); ++i) {
            steps.push_back({[] { return true; },
                             [this, i] {
                                 leave();
                                 kReaches[i].act(*this);
                             }});
            steps.push_back({[] { return true; },
                             [&run, i] { run.reachedTheDialog[i] = GetForegroundWindow() == run.dialog; }, 300});
        }
        return steps;
    }

    // A click on the Format list, then on its fourth item, with the dialog
    // moved off the list.
    Steps chooseRgb888(DialogRun& run)
    {
        return {
            {[] { return true; },
             [&] {
                 SetWindowPos(run.dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                 run.formatBefore = formatShown(run.editor);
                 clickMiddle(GetDlgItem(run.editor, sprayui::IDC_EDITOR_FORMAT));
             }},
            {[] { return true; },
             [&] {
                 const HWND format = GetDlgItem(run.editor, sprayui::IDC_EDITOR_FORMAT);
                 RECT field{};
                 GetClientRect(format, &field);
                 const int item = static_cast<int>(SendMessageW(format, CB_GETITEMHEIGHT, 0, 0));
                 kestrava::test::click(format, {field.right / 2, field.bottom + item * 3 + item / 2 + 2});
             },
             300},
            {[] { return true; }, [&] { run.formatAfterClicks = formatShown(run.editor); }, 300},
        };
    }

    // Tab, which moves the focus within the dialog, then its key, which a
    // dialog in front takes; the editor is closed afterwards unless it exports.
    Steps answerTheDialog(DialogRun& run)
    {
        return {
            {[] { return true; }, [] { press({VK_TAB}); }},
            {[] { return true; },
             [&] {
                 const HWND focus = GetFocus();
                 run.tabStayedInTheDialog = focus == run.dialog || IsChild(run.dialog, focus);
                 press({run.own.answerKey});
             },
             300},
            {[] { return true; },
             [&] {
                 run.answeredByKey = !IsWindowVisible(run.dialog);
                 if (!run.answeredByKey) cancelDialog(run.dialog);
             },
             500},
            {[&] { return !IsWindow(run.dialog); },
             [&] {
                 run.afterAnswer = stacking(run);
                 if (!run.own.inEditor) return;
                 run.dialog = nullptr;
                 saveStack(run, "answered");
                 if (!run.own.chooseFormatThenExport) DestroyWindow(run.editor);
             },
             300},
        };
    }

    // Export… and Enter in the save dialog.
    Steps exportToTheDefaultPath(DialogRun& run)
    {
        return {
            {[] { return true; },
             [&] {
                 run.formatShownAtExport = formatShown(run.editor);
                 clickMiddle(GetDlgItem(run.editor, sprayui::IDC_EDITOR_EXPORT));
             }},
            {[&] { return (run.over = shownDialog(L"Export Spray")) != nullptr; },
             [&] {
                 run.exported = windowText(fileNameField(run.over));
                 press({VK_RETURN});
             },
             300},
        };
    }

    static int formatShown(HWND editor)
    {
        return sprayui::comboSelection(editorOf(editor), sprayui::IDC_EDITOR_FORMAT);
    }

    Stacking stacking(const DialogRun& run) const
    {
        const HWND under = run.own.inEditor ? run.editor : window;
        return Stacking{!IsWindowEnabled(under), !IsWindowEnabled(window), IsWindowEnabled(run.dialog) != FALSE,
                        GetForegroundWindow() == run.dialog};
    }

    // The editor, the dialog and what is open over it, over the main window.
    void saveStack(const DialogRun& run, const std::string& suffix)
    {
        std::vector<HWND> shown;
        for (const HWND w : {run.editor, run.dialog, run.over})
            if (w) shown.push_back(w);
        save(std::string(run.own.name) + "-" + suffix, shown);
    }

    // The format of the exported VTF, as its header says.
    kit::ImageFormat exportedFormat(const DialogRun& run) const
    {
        std::ifstream file(folder.path() / "tf" / "materials" / "vgui" / "logos" / run.exported.filename(),
                           std::ios::binary);
        const kit::Bytes bytes{std::istreambuf_iterator<char>(file), {}};
        const kit::ParsedVtf vtf = kit::parseVtfBytes(bytes, true);
        EXPECT_TRUE(vtfIsValid(vtf)) << run.exported;
        return vtfFormat(vtf);
    }

    TempFolder folder;
    std::filesystem::path gif;
};

TEST_F(OwnDialogTest, WindowsUnderThemStayDisabledAndTheKeyboardGoesToTheDialog)
{
    for (const OwnDialog& own : kOwnDialogs) {
        SCOPED_TRACE(own.name);
        reportGameFolder(*own.gameFolder ? folder.path() / own.gameFolder : std::filesystem::path());
        DialogRun seen(own);
        run(allSteps(seen));

        const char* const under = own.inEditor ? "the editor" : "the main window";
        for (const auto& [when, stack] : {std::pair{"after About closed", seen.afterAbout},
                                          std::pair{"after the error box closed", seen.afterErrorBox}}) {
            EXPECT_TRUE(stack.underDisabled) << under << " disabled under the dialog " << when;
            EXPECT_TRUE(stack.mainDisabled) << "the main window disabled " << when;
            EXPECT_TRUE(stack.dialogEnabled) << "the dialog enabled " << when;
            EXPECT_TRUE(stack.dialogInFront) << "the dialog in front " << when;
        }
        for (std::size_t i = 0; i < std::size(kReaches); ++i)
            EXPECT_TRUE(seen.reachedTheDialog[i]) << kReaches[i].name << " brings the dialog forward";
        EXPECT_TRUE(seen.tabStayedInTheDialog) << "Tab moves the focus within the dialog";
        EXPECT_TRUE(seen.answeredByKey) << "the keyboard reaches the dialog";
        EXPECT_FALSE(seen.afterAnswer.underDisabled) << under << " enabled once the dialog is answered";
        if (own.inEditor) {
            EXPECT_TRUE(seen.afterAnswer.mainDisabled) << "the main window disabled under the editor";
        }
        EXPECT_TRUE(seen.mainEnabledAtTheEnd);
        if (!own.chooseFormatThenExport) continue;

        EXPECT_EQ(seen.formatAfterClicks, seen.formatBefore) << "Format chosen in the editor under its Load dialog";
        ASSERT_GE(seen.formatShownAtExport, 0);
        ASSERT_FALSE(seen.exported.empty());
        const auto shown =
            static_cast<kit::ImageFormat>(sprayui::kFormatChoices[static_cast<std::size_t>(seen.formatShownAtExport)]);
        // DXT1 with one-bit alpha is written as DXT1 with the one-bit-alpha flag.
        EXPECT_EQ(exportedFormat(seen), shown == kit::format::Dxt1OneBitAlpha ? kit::format::Dxt1 : shown)
            << "the export is in the format the editor shows: "
            << sprayui::kFormatItems[static_cast<std::size_t>(seen.formatShownAtExport)];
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
             save("about-chosen-again", shownWindows(L"#32770", L"About Kestrava"));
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
