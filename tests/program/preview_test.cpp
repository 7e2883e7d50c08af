// Pixels read back from the main window: the preview's checkerboard, scaling,
// centring and blending, its animation, the group frame and the red status.

#include <cstdio>
#include <fstream>

#include "tests/support/vtf_builder.h"
#include "tests/support/window_capture.h"
#include "tests/program/window_fixture.h"

namespace kestrava::test {
namespace {

using Rgba = std::vector<std::uint8_t>;

constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r << 16 | g << 8 | b; }
constexpr std::uint32_t kLight = rgb(250, 250, 250);
constexpr std::uint32_t kDark = rgb(220, 220, 220);

// A spray file of RGBA8888 frames, each w x h.
class SprayFile {
public:
    SprayFile(const std::string& name, int w, int h, const std::vector<Rgba>& frames)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(GetCurrentProcessId()) + ".vtf"))
    {
        kit::test::VtfLayout layout;
        layout.width = static_cast<std::uint16_t>(w);
        layout.height = static_cast<std::uint16_t>(h);
        layout.frames = static_cast<std::uint16_t>(frames.size());
        const kit::Bytes bytes = kit::test::buildVtf(
            layout, [&](std::uint32_t, std::uint32_t frame, std::uint32_t, std::uint32_t) { return frames[frame]; });
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~SprayFile()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    const std::filesystem::path path;
};

Rgba image(int w, int h, std::uint32_t (*colour)(int x, int y), std::uint8_t (*alpha)(int x, int y))
{
    Rgba out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, y);
            out.insert(out.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c), alpha(x, y)});
        }
    return out;
}

Rgba solid(int w, int h, std::uint32_t colour)
{
    Rgba out;
    for (int i = 0; i < w * h; ++i)
        out.insert(out.end(), {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                               static_cast<std::uint8_t>(colour), 255});
    return out;
}

class PreviewTest : public MainWindowTest {
protected:
    void showSpray(const SprayFile& file, const std::string& hash)
    {
        StatusSnapshot s = world.game;
        s.sprayPath = file.path;
        s.sprayHash = hash;
        show(s);
    }
    // The preview's inner area (inside its 1-pixel frame).
    std::uint32_t inner(int x, int y)
    {
        const Capture c = captureWindow(panel.preview);
        return c.at(x + 1, y + 1);
    }
    Capture innerCapture() { return captureWindow(panel.preview); }
};

TEST_F(PreviewTest, EmptyPreviewIsACheckerboardInsideAFrame)
{
    const Capture c = captureWindow(panel.preview);
    ASSERT_EQ(c.width, 130);
    ASSERT_EQ(c.height, 130);
    const std::uint32_t frame = GetSysColor(COLOR_3DLIGHT);
    const std::uint32_t frameRgb = rgb(GetRValue(frame), GetGValue(frame), GetBValue(frame));
    EXPECT_EQ(c.at(0, 0), frameRgb);
    EXPECT_EQ(c.at(129, 64), frameRgb);
    EXPECT_EQ(c.at(64, 129), frameRgb);
    const struct {
        int x, y;
        std::uint32_t colour;
    } cells[] = {{0, 0, kLight},   {11, 11, kLight},   {12, 0, kDark},  {0, 12, kDark},
                 {12, 12, kLight}, {127, 127, kLight}, {127, 12, kDark}};
    for (const auto& cell : cells)
        EXPECT_EQ(c.at(cell.x + 1, cell.y + 1), cell.colour) << cell.x << "," << cell.y;
}

TEST_F(PreviewTest, SmallSprayIsEnlargedByNearestNeighbour)
{
    const SprayFile file("small", 64, 64,
                         {image(
                             64, 64, [](int x, int y) { return rgb(x * 4, y * 4, 100); },
                             [](int, int) -> std::uint8_t { return 255; })});
    startAgent();
    showSpray(file, "small");
    const Capture c = innerCapture();
    for (const auto& [k, j] : {std::pair{0, 0}, {5, 7}, {127, 127}, {64, 1}})
        EXPECT_EQ(c.at(k + 1, j + 1), rgb((k / 2) * 4, (j / 2) * 4, 100)) << k << "," << j;
}

TEST_F(PreviewTest, WideSprayIsReducedAndCentredVertically)
{
    const SprayFile file(
        "wide", 512, 256,
        {image(
            512, 256, [](int x, int y) { return rgb(x / 2, y, 7); }, [](int, int) -> std::uint8_t { return 255; })});
    startAgent();
    showSpray(file, "wide");
    const Capture c = innerCapture();
    EXPECT_EQ(c.at(1, 1 + 31), kLight) << "above the image: checkerboard (row 31, cell 2)";
    EXPECT_EQ(c.at(1, 1 + 32), rgb(0, 0, 7)) << "first drawn row, y0 = 32";
    EXPECT_EQ(c.at(1 + 10, 1 + 32 + 5), rgb(40 / 2, 20, 7)) << "source column 4k, row 4j";
    EXPECT_EQ(c.at(1 + 127, 1 + 95), rgb(508 / 2, 252, 7)) << "last drawn row";
    EXPECT_EQ(c.at(1, 1 + 96), kLight) << "below the image (row 96, cell 8)";
}

TEST_F(PreviewTest, AlphaBlendsOverTheCheckerboard)
{
    const SprayFile file(
        "alpha", 128, 128,
        {image(
            128, 128, [](int x, int) { return x < 32   ? rgb(255, 0, 0)
                                              : x < 64 ? rgb(10, 20, 30)
                                                       : rgb(0, 0, 0); },
            [](int x, int) -> std::uint8_t { return x < 32   ? 0
                                                    : x < 64 ? 255
                                                             : 128; })});
    startAgent();
    showSpray(file, "alpha");
    const Capture c = innerCapture();
    EXPECT_EQ(c.at(1 + 0, 1), kLight) << "transparent: the checkerboard unchanged";
    EXPECT_EQ(c.at(1 + 12, 1), kDark);
    EXPECT_EQ(c.at(1 + 40, 1), rgb(10, 20, 30)) << "opaque replaces exactly";
    EXPECT_EQ(c.at(1 + 72, 1), rgb(125, 125, 125)) << "alpha 128 over 250";
    EXPECT_EQ(c.at(1 + 64, 1), rgb(110, 110, 110)) << "alpha 128 over 220";
}

TEST_F(PreviewTest, UnreadableSprayLeavesTheCheckerboard)
{
    const std::filesystem::path notVtf = std::filesystem::temp_directory_path() / "not-a-spray.vtf";
    std::ofstream(notVtf) << "not a texture";
    startAgent();
    StatusSnapshot s = world.game;
    s.sprayPath = notVtf;
    show(s);
    s.sprayPath = notVtf.parent_path() / "missing-spray.vtf";
    show(s);
    EXPECT_EQ(inner(0, 0), kLight);
    EXPECT_EQ(inner(64, 64), inner(64 + 24, 64));
    std::filesystem::remove(notVtf);
}

TEST_F(PreviewTest, TwoFrameSprayAnimatesOnlyWhileShown)
{
    const std::uint32_t red = rgb(200, 0, 0), blue = rgb(0, 0, 200);
    const SprayFile file("two", 128, 128, {solid(128, 128, red), solid(128, 128, blue)});
    const SprayFile still("one", 128, 128, {solid(128, 128, red)});
    startAgent();
    const auto frameTick = [&] { SendMessageW(panel.preview, WM_TIMER, IDT_PREVIEW_FRAME, 0); };

    showSpray(still, "one");
    EXPECT_FALSE(KillTimer(panel.preview, IDT_PREVIEW_FRAME)) << "one frame starts no timer";

    showSpray(file, "two");
    // The 200 ms timer runs; the test stops it and sends the ticks itself.
    EXPECT_TRUE(KillTimer(panel.preview, IDT_PREVIEW_FRAME));
    EXPECT_EQ(inner(64, 64), red);
    frameTick();
    EXPECT_EQ(inner(64, 64), blue);
    frameTick();
    EXPECT_EQ(inner(64, 64), red);
    frameTick();

    StatusSnapshot same = world.game;
    same.sprayPath = file.path;
    same.sprayHash = "two";
    same.windowTitle = "other field";
    show(same);
    EXPECT_EQ(inner(64, 64), blue) << "the same path and hash keep the animation";

    SendMessageW(window, WM_CLOSE, 0, 0); // hidden
    frameTick();
    frameTick();
    showMainWindow();
    EXPECT_EQ(inner(64, 64), blue) << "no frames advance while hidden";
    ShowWindow(window, SW_MINIMIZE);
    frameTick();
    ShowWindow(window, SW_RESTORE);
    EXPECT_EQ(inner(64, 64), blue) << "nor while minimised";

    same.sprayHash = "changed";
    show(same);
    EXPECT_EQ(inner(64, 64), red) << "a new hash restarts at frame 0";
    EXPECT_TRUE(KillTimer(panel.preview, IDT_PREVIEW_FRAME)) << "and starts the timer again";
}

TEST_F(PreviewTest, GroupFrameAndRedStatusAreDrawn)
{
    startAgent();
    const StatusSnapshot valid = world.game;
    StatusSnapshot invalid = valid;
    invalid.sprayInvalid = true;
    show(invalid);
    const Capture c = captureWindow(window);
    const std::uint32_t line = rgb(208, 208, 208);
    EXPECT_EQ(c.at(154, 40), line) << "left edge";
    EXPECT_EQ(c.at(461, 40), line) << "right edge (right exclusive)";
    EXPECT_EQ(c.at(300, 14), line) << "top edge";
    EXPECT_EQ(c.at(300, 77), line) << "bottom edge";
    EXPECT_EQ(c.at(300, 78), rgb(255, 255, 255)) << "white background below";
    EXPECT_EQ(c.at(163, 14), rgb(255, 255, 255)) << "the line is erased behind the caption";

    const auto hasRed = [&](const Capture& shot) {
        for (int y = 45; y < 63; ++y)
            for (int x = 166; x < 288; ++x)
                if (shot.at(x, y) == rgb(176, 48, 48)) return true;
        return false;
    };
    EXPECT_TRUE(hasRed(c)) << "the invalid status is drawn red";
    show(valid);
    EXPECT_FALSE(hasRed(captureWindow(window)));
}

} // namespace
} // namespace kestrava::test
