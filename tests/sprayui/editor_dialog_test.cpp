// The editor while one of its file dialogs runs its own message loop: the
// rebuild timer that falls due meanwhile must not start a job, and the job
// that the dialog asks for must not meet a worker still running.
#include <gtest/gtest.h>

#include <windows.h>
#include <dlgs.h>

#include "tests/sprayui/editor_fixtures.h"
#include "tests/sprayui/editor_harness.h"

namespace sprayui::test {
namespace {

using EditorDialogTest = EditorFixture;

struct DialogCase {
    const char* name;
    int command;
    bool choose; // a file is chosen; otherwise the dialog is cancelled
};

const DialogCase kDialogCases[] = {
    {"Load… cancelled", IDC_EDITOR_LOAD, false},
    {"Load… with a file", IDC_EDITOR_LOAD, true},
    {"Replace mip… cancelled", IDC_EDITOR_REPLACE_MIP, false},
    {"Replace mip… with a file", IDC_EDITOR_REPLACE_MIP, true},
};

// Frames whose encode takes a while.
void giveSlowFrames(Editor& editor)
{
    editor.frames.assign(2, RgbaFrame{1024, 1024, patternRgba(1024, 1024, 9, true)});
    editor.frameLabels.assign(2, L"big.png");
    editor.customMips.clear();
}

// A dialog that keeps the user busy longer than the rebuild delay.
TEST_F(EditorDialogTest, NoJobStartsInsideAStandInDialog)
{
    const auto small = folder.write("small.png", pngFile(12, 12, solidRgba(12, 12, kBlue)));
    select(IDC_EDITOR_FORMAT, 1);
    for (const DialogCase& c : kDialogCases) {
        SCOPED_TRACE(c.name);
        giveSlowFrames(editor);
        bool busyInside = false;
        editor.dialogs.chooseInputFiles = [&](HWND) {
            // Returns as soon as a job runs, while it still runs.
            busyInside = pumpUntil([&] { return editor.busy; }, kRebuildDelayMs + 150);
            return c.choose ? std::vector<std::filesystem::path>{small} : std::vector<std::filesystem::path>{};
        };
        select(IDC_EDITOR_FORMAT, 1); // a rebuild is due in 350 ms
        command(c.command);
        EXPECT_FALSE(busyInside) << "a job started inside the dialog";
        ASSERT_TRUE(pumpUntil([&] { return !editor.busy; }));
        waitForRebuild();
        ASSERT_TRUE(editor.output) << "the rebuild still came: " << status();
        const std::uint16_t firstWidth = c.choose && c.command == IDC_EDITOR_LOAD ? 12 : 1024;
        ASSERT_FALSE(editor.frames.empty());
        EXPECT_EQ(editor.frames[0].width, firstWidth);
        EXPECT_EQ(editor.customMips.contains(0), c.choose && c.command == IDC_EDITOR_REPLACE_MIP);
    }
}

// Drives the real file dialog from a thread timer, which its own loop
// dispatches like the editor's rebuild timer.
class FileDialogDriver {
public:
    FileDialogDriver(HWND owner, std::filesystem::path choice) : owner(owner), choice(std::move(choice)) {}

    bool seen = false;
    bool busyInside = false;

private:
    void tick()
    {
        HWND dialog = nullptr;
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
             w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
            if (GetWindow(w, GW_OWNER) == owner && IsWindowVisible(w)) dialog = w;
        }
        if (!dialog) return;
        if (!seen) {
            seen = true;
            opened = GetTickCount64();
        }
        const auto* editor = reinterpret_cast<const Editor*>(GetWindowLongPtrW(owner, GWLP_USERDATA));
        busyInside = busyInside || editor->busy;
        // Closes as soon as a job runs, while it still runs.
        if (!busyInside && GetTickCount64() - opened < kRebuildDelayMs + 250) return;
        timer.stop();
        if (choice.empty()) {
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        // The file name field of the explorer-style dialog.
        for (const int id : {edt1, cmb13}) {
            if (const HWND field = GetDlgItem(dialog, id)) SetWindowTextW(field, choice.c_str());
        }
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }

    HWND owner;
    std::filesystem::path choice;
    ULONGLONG opened = 0;
    ThreadTimer timer{25, [this] { tick(); }};
};

TEST_F(EditorDialogTest, NoJobStartsInsideTheSystemFileDialog)
{
    const auto small = folder.write("small.png", pngFile(12, 12, solidRgba(12, 12, kBlue)));
    editor.dialogs.chooseInputFiles = systemDialogs().chooseInputFiles;
    select(IDC_EDITOR_FORMAT, 1);
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "a file chosen" : "cancelled");
        giveSlowFrames(editor);
        select(IDC_EDITOR_FORMAT, 1); // a rebuild is due in 350 ms
        FileDialogDriver driver(editor.hwnd, choose ? small : std::filesystem::path());
        SetFocus(control(IDC_EDITOR_LOAD));
        command(IDC_EDITOR_LOAD);
        EXPECT_TRUE(driver.seen);
        EXPECT_FALSE(driver.busyInside) << "a job started inside the dialog";
        ASSERT_TRUE(pumpUntil([&] { return !editor.busy; }));
        waitForRebuild();
        ASSERT_TRUE(editor.output) << status();
        ASSERT_FALSE(editor.frames.empty());
        EXPECT_EQ(editor.frames[0].width, choose ? 12 : 1024);
        EXPECT_EQ(GetFocus(), control(IDC_EDITOR_LOAD)) << "the keyboard is back where it was";
    }
}

} // namespace
} // namespace sprayui::test
