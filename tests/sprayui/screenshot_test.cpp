// Screenshots of the editor at the process's DPI, and the same again in a
// child process at 144 DPI, with the keyboard test that saves one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "spray/limits.h"
#include "tests/sprayui/editor_fixtures.h"
#include "tests/sprayui/editor_harness.h"
#include "tests/support/many_frame_gif.h"

namespace sprayui::test {
namespace {

constexpr char kExpectedDpiVariable[] = "KESTRAVA_TEST_EXPECTED_DPI";

class EditorScreenshots : public EditorFixture {
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        if (const char* expected = std::getenv(kExpectedDpiVariable)) {
            ASSERT_EQ(kestrava::currentDpi(), std::atoi(expected));
        }
    }
    void save(const std::string& name)
    {
        const std::filesystem::path file = kestrava::test::saveScreenshot(
            editor.hwnd, name + "-" + std::to_string(kestrava::currentDpi()), CaptureSource::WholeWindow);
        EXPECT_FALSE(file.empty()) << name;
    }
};

// A square moving across a striped canvas, one step per frame.
Bytes movingSquareGif()
{
    constexpr std::uint16_t kEdge = 96;
    std::vector<GifFrameSpec> frames;
    for (int i = 0; i < 4; ++i) {
        GifFrameSpec frame;
        frame.width = kEdge;
        frame.height = kEdge;
        frame.control = true;
        for (int y = 0; y < kEdge; ++y) {
            for (int x = 0; x < kEdge; ++x) {
                const bool square = x >= 8 + i * 20 && x < 32 + i * 20 && y >= 36 && y < 60;
                frame.indexes.push_back(square ? 3 : ((y / 8) % 2 ? 1 : 2));
            }
        }
        frames.push_back(frame);
    }
    return gifFile(kEdge, kEdge, {0x000000, 0xF0C040, 0x40A0E0, 0xD02050}, 0, frames);
}

TEST_F(EditorScreenshots, FreshEditor) { save("editor-fresh"); }

TEST_F(EditorScreenshots, AnimatedGifMidPlayback)
{
    KillTimer(editor.hwnd, IDT_EDITOR_PLAYBACK); // the test ticks
    load({folder.write("square.gif", movingSquareGif())});
    ASSERT_TRUE(editor.output) << status();
    SendMessageW(editor.hwnd, WM_TIMER, IDT_EDITOR_PLAYBACK, 0);
    SendMessageW(editor.hwnd, WM_TIMER, IDT_EDITOR_PLAYBACK, 0);
    UpdateWindow(control(IDC_EDITOR_PREVIEW));
    EXPECT_EQ(text(IDC_EDITOR_FRAME_CAPTION).rfind(L"Frame 3/4", 0), 0u);
    save("editor-gif-playing");
}

TEST_F(EditorScreenshots, ErrorInTheStatusLine)
{
    load({folder.write("pic.png", pngFile(64, 64, solidRgba(64, 64, {30, 144, 255, 255})))});
    typeEdge(IDC_EDITOR_WIDTH, L"4.5");
    waitForRebuild();
    ASSERT_EQ(status(), L"Dimensions must be multiples of 4 between 4 and 2048, or Auto");
    save("editor-error");
}

// A GIF range one frame longer than an input may give: the refusal says to
// shorten it, on the status line's two lines.
TEST_F(EditorScreenshots, GifRangeRefusedInTheStatusLine)
{
    const std::filesystem::path gif = folder.path() / "long.gif";
    ASSERT_GT(writeManyFrameGif(gif, kMaxFrames + 2), 0u);
    setText(IDC_EDITOR_START, L"1");
    load({gif});
    ASSERT_EQ(status(), L"GIF range exceeds the 128 MiB decoded limit; shorten its range");
    save("editor-gif-range-refused");
}

TEST_F(EditorScreenshots, EmptiedEditor)
{
    load({folder.write("three.gif", blinkingGif(64, 64, 3))});
    ASSERT_TRUE(editor.output) << status();
    for (int frame = 0; frame < 3; ++frame) {
        command(IDC_EDITOR_REMOVE);
        waitForRebuild();
    }
    save("editor-emptied");
}

// More frames than the Frames list shows at once: its scroll bar.
TEST_F(EditorScreenshots, LongFramesList)
{
    for (int i = 1; i <= 500; ++i)
        editor.frameLabels.push_back(L"clip.avi [" + std::to_wstring(i) + L"]");
    refillFrameList(editor, 0);
    save("editor-long-list");
}

// The display DPI of the prefix, set for one child process and put back.
class LogPixelsOverride {
public:
    explicit LogPixelsOverride(DWORD dpi)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS) {
            throw std::runtime_error("cannot open Control Panel\\Desktop");
        }
        desktop.reset(key);
        DWORD size = sizeof(previous);
        hadValue = RegQueryValueExW(desktop.get(), L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&previous),
                                    &size) == ERROR_SUCCESS;
        RegSetValueExW(desktop.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
    }
    ~LogPixelsOverride()
    {
        if (hadValue) {
            RegSetValueExW(desktop.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous),
                           sizeof(previous));
        } else {
            RegDeleteValueW(desktop.get(), L"LogPixels");
        }
    }

private:
    kestrava::UniqueRegistryKey desktop;
    DWORD previous = 0;
    bool hadValue = false;
};

TEST(EditorScreenshotsAtHighDpi, SameScreenshotsAt144Dpi)
{
    if (std::getenv(kExpectedDpiVariable)) GTEST_SKIP() << "already the child";
    wchar_t program[MAX_PATH]{};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(program) +
                               L"\" --gtest_filter=EditorScreenshots.*:"
                               L"EditorKeyboardTest.TheCaptionGoesWithThePreviewWhileARebuildWaits";
    const wchar_t* const names[] = {L"editor-fresh-144.png",     L"editor-gif-playing-144.png",
                                    L"editor-error-144.png",     L"editor-emptied-144.png",
                                    L"editor-long-list-144.png", L"editor-rebuild-held-144.png"};
    for (const wchar_t* name : names)
        std::filesystem::remove(kestrava::test::screenshotFolder() / name);
    DWORD exitCode = 1;
    {
        LogPixelsOverride dpi(144);
        SetEnvironmentVariableA(kExpectedDpiVariable, "144");
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION child{};
        const BOOL started =
            CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
        SetEnvironmentVariableA(kExpectedDpiVariable, nullptr);
        ASSERT_TRUE(started);
        kestrava::UniqueKernelHandle process(child.hProcess);
        kestrava::UniqueKernelHandle thread(child.hThread);
        // Well within the test run's time-out, so that a hung child fails here.
        if (WaitForSingleObject(process.get(), 300000) != WAIT_OBJECT_0) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 30000);
            FAIL() << "gave up after 300000 ms waiting for the 144 DPI run to end";
        }
        GetExitCodeProcess(process.get(), &exitCode);
    }
    EXPECT_EQ(exitCode, 0u);
    for (const wchar_t* name : names) {
        EXPECT_TRUE(std::filesystem::exists(kestrava::test::screenshotFolder() / name)) << name;
    }
}

} // namespace
} // namespace sprayui::test
