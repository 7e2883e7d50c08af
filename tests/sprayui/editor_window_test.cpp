#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "agent/game/hashes.h"
#include "sprayui/editor_rules.h"
#include "tests/sprayui/editor_fixtures.h"
#include "tests/sprayui/editor_harness.h"

namespace sprayui::test {
namespace {

using EditorWindowTest = EditorFixture;

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EditorWindowTest, FreshEditorShowsItsDefaults)
{
    wchar_t title[32]{};
    GetWindowTextW(editor.hwnd, title, 32);
    EXPECT_STREQ(title, L"Edit Spray");
    RECT client{};
    GetClientRect(editor.hwnd, &client);
    EXPECT_EQ(client.right, kestrava::scaleForDpi(790));
    EXPECT_EQ(client.bottom, kestrava::scaleForDpi(522));
    RECT ownerRect{}, editorRect{};
    GetWindowRect(owner, &ownerRect);
    GetWindowRect(editor.hwnd, &editorRect);
    EXPECT_EQ(editorRect.left, ownerRect.left);
    EXPECT_EQ(editorRect.top, ownerRect.top);

    EXPECT_EQ(editor.busyControls.size(), 26u);
    EXPECT_TRUE(checked(IDC_EDITOR_MIPMAPS));
    EXPECT_TRUE(checked(IDC_EDITOR_SCALE_TO_FIT));
    EXPECT_TRUE(checked(IDC_EDITOR_DITHERING));
    EXPECT_FALSE(checked(IDC_EDITOR_VERTICAL_STRIP));
    EXPECT_EQ(text(IDC_EDITOR_FORMAT), L"DXT1 (binary alpha)");
    EXPECT_FALSE(enabled(IDC_EDITOR_DITHERING));
    EXPECT_EQ(text(IDC_EDITOR_SAMPLING), L"Default");
    EXPECT_EQ(text(IDC_EDITOR_START), L"0");
    EXPECT_EQ(text(IDC_EDITOR_END), L"0");
    EXPECT_EQ(text(IDC_EDITOR_SPEED), L"1");
    EXPECT_EQ(items(IDC_EDITOR_MIP_LEVEL), std::vector<std::wstring>{L"Mip 0"});
    const std::vector<std::wstring> edges{L"Auto", L"1024", L"768", L"720", L"512", L"256",
                                          L"128",  L"64",   L"32",  L"16",  L"8",   L"4"};
    EXPECT_EQ(items(IDC_EDITOR_WIDTH), edges);
    EXPECT_EQ(items(IDC_EDITOR_HEIGHT), edges);
    EXPECT_EQ(text(IDC_EDITOR_WIDTH), L"Auto");
    EXPECT_EQ(items(IDC_EDITOR_FORMAT).size(), 7u);
    EXPECT_EQ(items(IDC_EDITOR_SAMPLING).size(), 4u);
    EXPECT_FALSE(enabled(IDC_EDITOR_EXPORT));
    EXPECT_TRUE(enabled(IDC_EDITOR_CANCEL));
    EXPECT_FALSE(IsWindowVisible(control(IDC_EDITOR_PROGRESS)));
    EXPECT_EQ(text(IDC_EDITOR_PLAY_PAUSE), L"Pause");
    EXPECT_EQ(text(IDC_EDITOR_REPLACE_MIP), L"Replace mip\u2026");
}

TEST_F(EditorWindowTest, PlacedBackIntoTheWorkArea)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;
    const HWND edgeOwner = createOwner(work.right - 100, work.bottom - 60);
    Editor other;
    ASSERT_NE(createEditorWindow(other, edgeOwner), nullptr);
    RECT rect{};
    GetWindowRect(other.hwnd, &rect);
    EXPECT_EQ(rect.right, work.right);
    EXPECT_EQ(rect.bottom, work.bottom);
    DestroyWindow(other.hwnd);
    DestroyWindow(edgeOwner);
    kestrava::applyWindowDpi(owner);
}

TEST_F(EditorWindowTest, EnableRules)
{
    const struct {
        bool busy;
        bool output;
        int format;
        int sampling;
        bool controls, exportButton, dithering, mipmaps, progress;
    } rows[] = {
        {false, false, 0, 0, true, false, false, true, false}, {false, true, 0, 0, true, true, false, true, false},
        {false, false, 3, 0, true, false, false, true, false}, {false, false, 4, 0, true, false, true, true, false},
        {false, false, 5, 1, true, false, true, false, false}, {false, true, 6, 3, true, true, true, true, false},
        {true, true, 4, 0, false, false, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.busy << row.output << row.format << row.sampling);
        editor.busy = row.busy;
        editor.output.reset();
        if (row.output) editor.output.emplace();
        SendMessageW(control(IDC_EDITOR_FORMAT), CB_SETCURSEL, static_cast<WPARAM>(row.format), 0);
        SendMessageW(control(IDC_EDITOR_SAMPLING), CB_SETCURSEL, static_cast<WPARAM>(row.sampling), 0);
        updateControlStates(editor);
        for (const int id : {IDC_EDITOR_PREVIEW, IDC_EDITOR_FRAME_LIST, IDC_EDITOR_LOAD, IDC_EDITOR_WIDTH,
                             IDC_EDITOR_FORMAT, IDC_EDITOR_STATUS, IDC_EDITOR_PLAY_PAUSE, IDC_EDITOR_PROGRESS,
                             IDC_EDITOR_FRAME_CAPTION, IDC_EDITOR_RESET_MIP}) {
            EXPECT_EQ(enabled(id), row.controls) << id;
        }
        EXPECT_TRUE(enabled(IDC_EDITOR_CANCEL));
        EXPECT_EQ(enabled(IDC_EDITOR_EXPORT), row.exportButton);
        EXPECT_EQ(enabled(IDC_EDITOR_DITHERING), row.dithering);
        EXPECT_EQ(enabled(IDC_EDITOR_MIPMAPS), row.mipmaps);
        EXPECT_EQ(IsWindowVisible(control(IDC_EDITOR_PROGRESS)) != FALSE, row.progress);
    }
    editor.busy = false;
    editor.output.reset();
}

TEST_F(EditorWindowTest, PointSamplingUnchecksMipmapsAndQuantisedFormatsEnableDithering)
{
    select(IDC_EDITOR_SAMPLING, 1);
    EXPECT_FALSE(checked(IDC_EDITOR_MIPMAPS));
    EXPECT_FALSE(enabled(IDC_EDITOR_MIPMAPS));
    select(IDC_EDITOR_SAMPLING, 2);
    EXPECT_TRUE(enabled(IDC_EDITOR_MIPMAPS));
    EXPECT_FALSE(checked(IDC_EDITOR_MIPMAPS));
    select(IDC_EDITOR_FORMAT, 4);
    EXPECT_TRUE(enabled(IDC_EDITOR_DITHERING));
    select(IDC_EDITOR_FORMAT, 3);
    EXPECT_FALSE(enabled(IDC_EDITOR_DITHERING));
    EXPECT_TRUE(checked(IDC_EDITOR_DITHERING));
}

TEST_F(EditorWindowTest, PngWithAlphaSwitchesToDxt5AndShowsTheSummary)
{
    select(IDC_EDITOR_FORMAT, 2); // RGBA8888
    Bytes rgba = solidRgba(512, 512, {40, 80, 120, 255});
    rgba[3] = 254;
    load({folder.write("pic.png", pngFile(512, 512, rgba))});
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true), std::vector<std::wstring>{L"pic.png"});
    EXPECT_EQ(text(IDC_EDITOR_FORMAT), L"DXT5 (graded alpha)");
    ASSERT_TRUE(editor.output);

    typeEdge(IDC_EDITOR_WIDTH, L"512");
    typeEdge(IDC_EDITOR_HEIGHT, L"512");
    click(IDC_EDITOR_MIPMAPS);
    EXPECT_FALSE(editor.output) << "a settings change drops the output at once";
    EXPECT_FALSE(enabled(IDC_EDITOR_EXPORT));
    EXPECT_EQ(status(), L"");
    waitForRebuild();
    EXPECT_EQ(status(), L"512 \u00D7 512, 1 frame(s), 1 mip level(s)\r\n262,208 / 524,288 bytes");
    EXPECT_TRUE(enabled(IDC_EDITOR_EXPORT));
    EXPECT_EQ(SendMessageW(control(IDC_EDITOR_PROGRESS), PBM_GETPOS, 0, 0), 100);
}

TEST_F(EditorWindowTest, GifFramesAreLabelledAndPlayed)
{
    KillTimer(editor.hwnd, IDT_EDITOR_PLAYBACK); // the test ticks
    load({folder.write("a.gif", blinkingGif(16, 16, 3)),
          folder.write("b.png", pngFile(16, 16, solidRgba(16, 16, kRed)))});
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true),
              (std::vector<std::wstring>{L"a.gif [1]", L"a.gif [2]", L"a.gif [3]", L"b.png"}));
    ASSERT_TRUE(editor.output);
    EXPECT_EQ(editor.output->frames, 4);
    const std::wstring size =
        std::to_wstring(editor.output->width) + L" \u00D7 " + std::to_wstring(editor.output->height);

    UpdateWindow(control(IDC_EDITOR_PREVIEW));
    EXPECT_EQ(text(IDC_EDITOR_FRAME_CAPTION), L"Frame 1/4 \u2014 " + size);
    for (int step = 2; step <= 5; ++step) {
        SendMessageW(editor.hwnd, WM_TIMER, IDT_EDITOR_PLAYBACK, 0);
        UpdateWindow(control(IDC_EDITOR_PREVIEW));
    }
    EXPECT_EQ(text(IDC_EDITOR_FRAME_CAPTION), L"Frame 1/4 \u2014 " + size) << "wraps after the last frame";
    command(IDC_EDITOR_PLAY_PAUSE);
    EXPECT_EQ(text(IDC_EDITOR_PLAY_PAUSE), L"Play");
    SendMessageW(editor.hwnd, WM_TIMER, IDT_EDITOR_PLAYBACK, 0);
    UpdateWindow(control(IDC_EDITOR_PREVIEW));
    EXPECT_EQ(editor.currentFrame, 0u) << "paused";

    // Picking a frame shows it; moving and removing frames rebuild.
    SendMessageW(control(IDC_EDITOR_FRAME_LIST), LB_SETCURSEL, 2, 0);
    command(IDC_EDITOR_FRAME_LIST, LBN_SELCHANGE);
    EXPECT_EQ(editor.currentFrame, 2u);
    command(IDC_EDITOR_MOVE_DOWN);
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true),
              (std::vector<std::wstring>{L"a.gif [1]", L"a.gif [2]", L"b.png", L"a.gif [3]"}));
    EXPECT_EQ(SendMessageW(control(IDC_EDITOR_FRAME_LIST), LB_GETCURSEL, 0, 0), 3);
    command(IDC_EDITOR_MOVE_DOWN); // the last frame stays
    EXPECT_EQ(SendMessageW(control(IDC_EDITOR_FRAME_LIST), LB_GETCURSEL, 0, 0), 3);
    SendMessageW(control(IDC_EDITOR_FRAME_LIST), LB_SETCURSEL, 0, 0);
    command(IDC_EDITOR_REMOVE);
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true), (std::vector<std::wstring>{L"a.gif [2]", L"b.png", L"a.gif [3]"}));
    EXPECT_EQ(SendMessageW(control(IDC_EDITOR_FRAME_LIST), LB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(editor.frames[1].pixels, solidRgba(16, 16, kRed));
    waitForRebuild();
    ASSERT_TRUE(editor.output);
    EXPECT_EQ(editor.output->frames, 3);
}

TEST_F(EditorWindowTest, AviClipGivesFramesEveryStep)
{
    const std::vector<Bytes> frames{solidRgba(8, 6, kRed), solidRgba(8, 6, kGreen), solidRgba(8, 6, kBlue)};
    load({folder.write("clip.avi", aviFile(8, 6, 5, frames))});
    ASSERT_EQ(status().find(L"frame(s)") != std::wstring::npos, true) << status();
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true),
              (std::vector<std::wstring>{L"clip.avi [1]", L"clip.avi [2]", L"clip.avi [3]"}));
    ASSERT_EQ(editor.frames.size(), 3u);
    EXPECT_EQ(editor.frames[1].pixels, solidRgba(8, 6, kGreen));
}

TEST_F(EditorWindowTest, SprayVtfIsItsOwnOutputAndSetsTheControls)
{
    EncodeOptions options;
    options.format = SprayFormat::Rgba8888;
    options.sampling = SamplingMode::Trilinear;
    const EncodedSpray spray = encodedSpray({RgbaFrame{256, 256, patternRgba(256, 256, 5, true)}}, options);
    ASSERT_EQ(spray.mips, 4);
    select(IDC_EDITOR_FORMAT, 4);
    const auto path = folder.write("mine.VTF", spray.vtf);
    load({path});

    ASSERT_TRUE(editor.output);
    EXPECT_EQ(editor.output->vtf, spray.vtf) << "exporting now writes the file's own bytes";
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true), std::vector<std::wstring>{L"mine.VTF"});
    EXPECT_EQ(text(IDC_EDITOR_WIDTH), L"256");
    EXPECT_EQ(text(IDC_EDITOR_HEIGHT), L"256");
    EXPECT_EQ(text(IDC_EDITOR_FORMAT), L"RGBA8888");
    EXPECT_EQ(text(IDC_EDITOR_SAMPLING), L"Trilinear");
    EXPECT_TRUE(checked(IDC_EDITOR_MIPMAPS));
    EXPECT_EQ(items(IDC_EDITOR_MIP_LEVEL),
              (std::vector<std::wstring>{L"Mip 0", L"Mip 1 (custom)", L"Mip 2 (custom)", L"Mip 3 (custom)"}));
    EXPECT_EQ(status(), L"256 \u00D7 256, 1 frame(s), 4 mip level(s)\r\n348,224 / 524,288 bytes");
    EXPECT_TRUE(enabled(IDC_EDITOR_EXPORT));

    // Reset mip on level 2 rebuilds without that level's custom frames.
    SendMessageW(control(IDC_EDITOR_MIP_LEVEL), CB_SETCURSEL, 2, 0);
    command(IDC_EDITOR_RESET_MIP);
    waitForRebuild();
    EXPECT_EQ(items(IDC_EDITOR_MIP_LEVEL),
              (std::vector<std::wstring>{L"Mip 0", L"Mip 1 (custom)", L"Mip 2", L"Mip 3 (custom)"}));
    EXPECT_EQ(selected(IDC_EDITOR_MIP_LEVEL), 2);

    // The same file through Replace mip… is plain frames for level 1.
    SendMessageW(control(IDC_EDITOR_MIP_LEVEL), CB_SETCURSEL, 1, 0);
    nextInputs = {path};
    command(IDC_EDITOR_REPLACE_MIP);
    ASSERT_TRUE(pumpUntil([&] { return !editor.busy; }));
    waitForRebuild();
    ASSERT_TRUE(editor.customMips.contains(1));
    EXPECT_EQ(editor.customMips.at(1)[0].width, 256);
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true), std::vector<std::wstring>{L"mine.VTF"});
}

TEST_F(EditorWindowTest, BadNumbersShowTheirTextAndOpenNoDialog)
{
    setText(IDC_EDITOR_START, L"");
    command(IDC_EDITOR_LOAD);
    EXPECT_EQ(status(), L"invalid stod argument");
    EXPECT_EQ(inputDialogs, 0);
    setText(IDC_EDITOR_START, L"0");

    // A cancelled dialog changes nothing.
    command(IDC_EDITOR_LOAD);
    EXPECT_EQ(inputDialogs, 1);
    EXPECT_FALSE(editor.busy);
    EXPECT_EQ(status(), L"invalid stod argument");

    load({folder.write("pic.png", pngFile(8, 8, solidRgba(8, 8, kGreen)))});
    ASSERT_TRUE(editor.output);
    const struct {
        const wchar_t* width;
        const wchar_t* expected;
    } cases[] = {
        {L"4.5", L"Dimensions must be multiples of 4 between 4 and 2048, or Auto"},
        {L"1e999", L"stod argument out of range"},
        {L"256 ", L"Enter a valid number"},
        {L"6", L"Dimensions must be multiples of 4 between 4 and 2048"}, // the planner's text
    };
    for (const auto& c : cases) {
        typeEdge(IDC_EDITOR_WIDTH, c.width);
        waitForRebuild();
        EXPECT_FALSE(editor.output) << c.width;
        EXPECT_FALSE(enabled(IDC_EDITOR_EXPORT));
        EXPECT_EQ(status(), c.expected);
    }
}

TEST_F(EditorWindowTest, ReplaceMipWithoutFramesStoresTheLevelOnly)
{
    SendMessageW(control(IDC_EDITOR_MIP_LEVEL), CB_SETCURSEL, 0, 0);
    nextInputs = {folder.write("level.png", pngFile(8, 8, solidRgba(8, 8, kGreen)))};
    command(IDC_EDITOR_REPLACE_MIP);
    ASSERT_TRUE(pumpUntil([&] { return !editor.busy; }));
    pumpFor(500);
    ASSERT_TRUE(editor.customMips.contains(0));
    EXPECT_TRUE(editor.frames.empty());
    EXPECT_FALSE(editor.busy) << "no rebuild without frames";
    EXPECT_FALSE(editor.output);
    EXPECT_EQ(status(), L"") << "nothing is decoding any more";
}

// With the last frame removed the editor looks as it did when it opened.
TEST_F(EditorWindowTest, RemovingEveryFrameShowsTheEmptyEditor)
{
    const Capture fresh = capture(control(IDC_EDITOR_PREVIEW), false);
    load({folder.write("three.gif", blinkingGif(64, 64, 3))});
    ASSERT_TRUE(editor.output);
    // A waiting rebuild survives a cancelled file dialog.
    typeEdge(IDC_EDITOR_WIDTH, L"32");
    command(IDC_EDITOR_LOAD);
    EXPECT_EQ(inputDialogs, 2);
    waitForRebuild();
    ASSERT_TRUE(editor.output);
    EXPECT_EQ(editor.output->width, 32);
    UpdateWindow(control(IDC_EDITOR_PREVIEW));
    ASSERT_NE(text(IDC_EDITOR_FRAME_CAPTION), L"");
    ASSERT_NE(status(), L"");

    // One at a time, each followed by its rebuild.
    for (int frame = 0; frame < 3; ++frame) {
        command(IDC_EDITOR_REMOVE);
        waitForRebuild();
    }
    EXPECT_TRUE(editor.frames.empty());
    EXPECT_FALSE(editor.output);
    EXPECT_FALSE(enabled(IDC_EDITOR_EXPORT));
    pumpFor(500);
    EXPECT_FALSE(editor.busy) << "no rebuild";
    EXPECT_FALSE(editor.output);
    EXPECT_EQ(status(), L"");
    EXPECT_EQ(text(IDC_EDITOR_FRAME_CAPTION), L"");
    EXPECT_EQ(capture(control(IDC_EDITOR_PREVIEW), false).pixels, fresh.pixels);
}

TEST_F(EditorWindowTest, ExportWritesVtfAndVmtAndCloses)
{
    load({folder.write("pic.png", pngFile(64, 64, solidRgba(64, 64, kBlue)))});
    ASSERT_TRUE(editor.output);
    const Bytes vtf = editor.output->vtf;
    exportAnswer = [](const std::filesystem::path& defaultPath) { return defaultPath; };
    command(IDOK); // Enter
    const std::filesystem::path logos = folder.path() / "tf" / "materials" / "vgui" / "logos";
    EXPECT_EQ(exportFolder, logos);
    EXPECT_EQ(exportDefault, logos / (kestrava::sha256Hex(vtf) + ".vtf"));
    EXPECT_EQ(readFile(exportDefault), vtf);
    EXPECT_TRUE(std::filesystem::exists(logos / (kestrava::sha256Hex(vtf) + ".vmt")));
    EXPECT_FALSE(IsWindow(editor.hwnd));
    EXPECT_TRUE(editor.closed);
}

TEST_F(EditorWindowTest, ExportRefusalKeepsTheEditorOpen)
{
    load({folder.write("pic.png", pngFile(64, 64, solidRgba(64, 64, kBlue)))});
    ASSERT_TRUE(editor.output);
    exportAnswer = [](const std::filesystem::path& defaultPath) { return defaultPath.parent_path() / "spray.png"; };
    {
        MessageBoxAnswer box;
        command(IDC_EDITOR_EXPORT);
        EXPECT_EQ(box.boxes, 1);
        EXPECT_EQ(box.title, L"Export Spray");
        EXPECT_EQ(box.text, L"Choose a VTF filename");
    }
    EXPECT_TRUE(IsWindow(editor.hwnd));
    EXPECT_TRUE(editor.output);
    EXPECT_TRUE(enabled(IDC_EDITOR_EXPORT));

    // A cancelled dialog leaves the folder it made.
    exportAnswer = nullptr;
    std::filesystem::remove_all(folder.path() / "tf");
    command(IDC_EDITOR_EXPORT);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "tf" / "materials" / "vgui" / "logos"));
    EXPECT_TRUE(IsWindow(editor.hwnd));

    // A folder that cannot be made is reported before any dialog.
    const auto notAFolder = folder.write("file", Bytes{1});
    editor.gameDir = notAFolder;
    exportFolder.clear();
    {
        MessageBoxAnswer box;
        command(IDC_EDITOR_EXPORT);
        EXPECT_EQ(box.boxes, 1);
        EXPECT_EQ(box.title, L"Export Spray");
        EXPECT_NE(box.text.find(notAFolder.filename().wstring()), std::wstring::npos) << box.text;
    }
    EXPECT_EQ(exportFolder, std::filesystem::path()) << "no dialog";
    EXPECT_TRUE(IsWindow(editor.hwnd));

    // Without a game folder only the name is offered.
    editor.gameDir.clear();
    command(IDC_EDITOR_EXPORT);
    EXPECT_EQ(exportFolder, std::filesystem::path());
    EXPECT_EQ(exportDefault, std::filesystem::path(kestrava::sha256Hex(editor.output->vtf) + ".vtf"));
}

TEST_F(EditorWindowTest, CloseWhileEncodingWaitsForTheJob)
{
    const struct {
        const char* name;
        UINT message;
        WPARAM wParam;
    } requests[] = {
        {"Cancel button", WM_COMMAND, IDC_EDITOR_CANCEL},
        {"Esc", WM_COMMAND, IDCANCEL},
        {"close box", WM_CLOSE, 0},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.name);
        Editor busyEditor;
        busyEditor.dialogs = editor.dialogs;
        ASSERT_NE(createEditorWindow(busyEditor, owner), nullptr);
        busyEditor.frames.assign(4, RgbaFrame{1024, 1024, patternRgba(1024, 1024, 9, true)});
        busyEditor.frameLabels.assign(4, L"big.png");
        SendMessageW(GetDlgItem(busyEditor.hwnd, IDC_EDITOR_FORMAT), CB_SETCURSEL, 1, 0);
        SendMessageW(busyEditor.hwnd, WM_TIMER, IDT_EDITOR_REBUILD, 0);
        ASSERT_TRUE(busyEditor.busy) << controlText(busyEditor.hwnd, IDC_EDITOR_STATUS);

        SendMessageW(busyEditor.hwnd, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(IsWindow(busyEditor.hwnd)) << "Enter does nothing while busy";
        SendMessageW(busyEditor.hwnd, request.message, request.wParam, 0);
        EXPECT_EQ(controlText(busyEditor.hwnd, IDC_EDITOR_STATUS), L"Cancelling\u2026");
        EXPECT_TRUE(IsWindow(busyEditor.hwnd));
        EXPECT_TRUE(busyEditor.worker.joinable());
        ASSERT_TRUE(pumpUntil([&] { return busyEditor.closed; }));
        EXPECT_FALSE(busyEditor.worker.joinable()) << "joined before the window went";
        EXPECT_FALSE(busyEditor.output);
    }
}

TEST_F(EditorWindowTest, FailedDecodeKeepsThePreviousOutput)
{
    load({folder.write("small.png", pngFile(32, 32, solidRgba(32, 32, kGreen)))});
    ASSERT_TRUE(editor.output);
    const EncodedSpray before = *editor.output;

    // 16,384 x 2,048 is exactly the limit; one more pixel passes it.
    const auto big = writeSolidBmp(folder.path() / "big.bmp", 16384, 2048, kRed);
    const auto tiny = folder.write("tiny.png", pngFile(1, 1, solidRgba(1, 1, kBlue)));
    nextInputs = {big, tiny};
    command(IDC_EDITOR_LOAD);
    EXPECT_EQ(status(), L"Decoding input\u2026");
    EXPECT_TRUE(IsWindowVisible(control(IDC_EDITOR_PROGRESS)));
    EXPECT_EQ(SendMessageW(control(IDC_EDITOR_PROGRESS), PBM_GETPOS, 0, 0), 100) << "a decode leaves the bar alone";
    ASSERT_TRUE(pumpUntil([&] { return !editor.busy; }, 120000));
    EXPECT_EQ(status(), L"Combined input exceeds 128 MiB");
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true), std::vector<std::wstring>{L"small.png"});
    ASSERT_TRUE(editor.output);
    EXPECT_EQ(*editor.output, before);
    EXPECT_TRUE(enabled(IDC_EDITOR_EXPORT));

    // A broken file fails with the importer's text, the output again kept.
    nextInputs = {folder.write("broken.png", Bytes{1, 2, 3})};
    command(IDC_EDITOR_LOAD);
    ASSERT_TRUE(pumpUntil([&] { return !editor.busy; }));
    EXPECT_EQ(status(), L"Could not open image");
    EXPECT_TRUE(enabled(IDC_EDITOR_EXPORT));
}

TEST_F(EditorWindowTest, PreviewPixelsAreComposedExactly)
{
    ASSERT_EQ(kestrava::currentDpi(), 96) << "the expected pixels are for 96 DPI";
    Bytes rgba = solidRgba(8, 4, kRed);
    const Pixel halfBlack{0, 0, 0, 128};
    std::memcpy(&rgba[4], halfBlack.data(), 4); // pixel (1, 0)
    std::memcpy(&rgba[8], kClear.data(), 4);    // pixel (2, 0)
    load({folder.write("pixels.png", pngFile(8, 4, rgba))});
    select(IDC_EDITOR_FORMAT, 2);
    typeEdge(IDC_EDITOR_WIDTH, L"8");
    typeEdge(IDC_EDITOR_HEIGHT, L"4");
    click(IDC_EDITOR_MIPMAPS);
    waitForRebuild();
    ASSERT_TRUE(editor.output) << status();
    ASSERT_EQ(vtfImageRgba(*editor.parsedOutput, 0, 0, 0, 0), rgba);

    // 310 x 310 control: the image is drawn 310 x 155 from row 77, each
    // source pixel about 38.75 wide; cells of 12 pixels, light top-left.
    const Capture preview = capture(control(IDC_EDITOR_PREVIEW), false);
    ASSERT_EQ(preview.width, 310);
    ASSERT_EQ(preview.height, 310);
    EXPECT_EQ(preview.at(5, 5), 0xFAFAFAu);
    EXPECT_EQ(preview.at(5, 13), 0xDCDCDCu);
    EXPECT_EQ(preview.at(200, 150), 0xFF0000u);
    EXPECT_EQ(preview.at(50, 82), 0x7D7D7Du); // alpha 128 over 250
    EXPECT_EQ(preview.at(40, 82), 0x6E6E6Eu); // alpha 128 over 220
    EXPECT_EQ(preview.at(80, 82), 0xFAFAFAu); // alpha 0
    EXPECT_EQ(preview.at(309, 309), 0xFAFAFAu);
    EXPECT_EQ(text(IDC_EDITOR_FRAME_CAPTION), L"Frame 1/1 \u2014 8 \u00D7 4");

    // A level the output lacks shows the checkerboard alone.
    SendMessageW(control(IDC_EDITOR_MIP_LEVEL), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Mip 1"));
    select(IDC_EDITOR_MIP_LEVEL, 1);
    const Capture empty = capture(control(IDC_EDITOR_PREVIEW), false);
    EXPECT_EQ(empty.at(200, 150), 0xFAFAFAu);
    EXPECT_EQ(empty.at(200, 160), 0xDCDCDCu);
}

LRESULT CALLBACK recordListMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR log)
{
    if (message == WM_SETREDRAW || message == LB_INITSTORAGE || message == LB_ADDSTRING) {
        reinterpret_cast<std::vector<std::pair<UINT, WPARAM>>*>(log)->emplace_back(message, wParam);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(EditorWindowTest, FramesListIsFilledWithRedrawOffAndRoomReserved)
{
    editor.frameLabels = {L"a.gif [1]", L"a.gif [2]", L"b.png"};
    std::vector<std::pair<UINT, WPARAM>> log;
    SetWindowSubclass(control(IDC_EDITOR_FRAME_LIST), recordListMessage, 1, reinterpret_cast<DWORD_PTR>(&log));
    refillFrameList(editor, 1);
    RemoveWindowSubclass(control(IDC_EDITOR_FRAME_LIST), recordListMessage, 1);
    const std::vector<std::pair<UINT, WPARAM>> expected{
        {WM_SETREDRAW, FALSE}, {LB_INITSTORAGE, 3}, {LB_ADDSTRING, 0},
        {LB_ADDSTRING, 0},     {LB_ADDSTRING, 0},   {WM_SETREDRAW, TRUE},
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(items(IDC_EDITOR_FRAME_LIST, true), editor.frameLabels);
    EXPECT_EQ(SendMessageW(control(IDC_EDITOR_FRAME_LIST), LB_GETCURSEL, 0, 0), 1);
    RECT update{};
    EXPECT_TRUE(GetUpdateRect(control(IDC_EDITOR_FRAME_LIST), &update, FALSE)) << "drawn again";
}

// The Frames list keeps the height of its layout, down to just above Load…,
// whether its items fit or need the scroll bar.
TEST_F(EditorWindowTest, FramesListKeepsItsHeight)
{
    const auto heightOf = [](HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect.bottom - rect.top;
    };
    const HWND list = control(IDC_EDITOR_FRAME_LIST);
    EXPECT_EQ(heightOf(list), kestrava::scaleForDpi(110));
    for (const std::size_t count : {std::size_t{65530}, std::size_t{3}}) {
        SCOPED_TRACE(count);
        editor.frameLabels.clear();
        for (std::size_t i = 1; i <= count; ++i)
            editor.frameLabels.push_back(L"clip.avi [" + std::to_wstring(i) + L"]");
        refillFrameList(editor, 0);
        pumpPending();
        EXPECT_EQ(heightOf(list), kestrava::scaleForDpi(110));
    }
}

} // namespace
} // namespace sprayui::test
