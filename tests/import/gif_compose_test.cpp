#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "spray/import/gif_compose.h"
#include "tests/support/import_fixtures.h"

namespace sprayui {
namespace {

using test::errorOf;

using test::kBlue;
using test::kClear;
using test::kGreen;
using test::kRed;
using test::Pixel;
using test::pixelAt;

// Indexes of the frames' colour table.
constexpr std::uint8_t kBlack = 0, kRedIndex = 1, kGreenIndex = 2, kBlueIndex = 3;

// left, top, width, height, disposal, transparency flag, transparent index
using Placement = std::array<std::uint32_t, 7>;

struct FakeFrame {
    FakeFrame(const Placement& p, std::uint8_t fill, std::vector<std::uint8_t> indexes = {},
              std::vector<std::uint32_t> palette = {})
        : fill(fill), indexes(std::move(indexes))
    {
        info.left = p[0];
        info.top = p[1];
        info.width = p[2];
        info.height = p[3];
        info.disposal = p[4];
        info.transparencyFlag = p[5];
        info.transparentIndex = p[6];
        info.palette = std::move(palette);
    }

    GifFrameInfo info;
    std::uint8_t fill;                 // every pixel of the frame, unless `indexes` is given
    std::vector<std::uint8_t> indexes; // width * height, row by row
};

// Frames as a decoder would report them; counts what was asked.
class FakeGif {
public:
    explicit FakeGif(std::vector<FakeFrame> frames) : frames_(std::move(frames)) {}

    GifSource source()
    {
        return {[this](std::uint32_t index) { return frame(index); },
                [this](std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> indexes) {
                    framePixels(width, height, indexes);
                }};
    }

    GifFrameInfo frame(std::uint32_t index)
    {
        ++framesTaken;
        if (onFrame) onFrame(index);
        current_ = index;
        GifFrameInfo info = frames_.at(index).info;
        if (info.palette.empty()) info.palette = {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
        return info;
    }
    void framePixels(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> indexes)
    {
        const FakeFrame& f = frames_.at(current_);
        EXPECT_LE(width, f.info.width);
        EXPECT_LE(height, f.info.height);
        EXPECT_EQ(indexes.size(), std::uint64_t{width} * height);
        ++pixelsRead;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                indexes[std::uint64_t{y} * width + x] =
                    f.indexes.empty() ? f.fill : f.indexes.at(std::uint64_t{y} * f.info.width + x);
    }

    int framesTaken = 0;
    int pixelsRead = 0;
    std::function<void(std::uint32_t)> onFrame;

private:
    std::vector<FakeFrame> frames_;
    std::uint32_t current_ = 0;
};

GifCanvasInfo canvasOf(std::uint32_t width, std::uint32_t height, std::uint32_t frameCount)
{
    GifCanvasInfo canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.frameCount = frameCount;
    // Index 1 is red with a translucent alpha that must be ignored.
    canvas.palette = {0xFF000000u, 0x10FF0000u, 0xFF00FF00u};
    canvas.backgroundIndex = 1;
    return canvas;
}

FrameList compose(const GifCanvasInfo& canvas, FakeGif& gif, ImportRange range = {})
{
    std::atomic<bool> cancel{false};
    return composeGif(canvas, gif.source(), range, cancel);
}

TEST(GifComposeTest, UncoveredCanvasShowsBackgroundUnlessFrameZeroIsTransparent)
{
    for (std::uint32_t transparency : {0u, 1u}) {
        SCOPED_TRACE(transparency);
        GifCanvasInfo canvas = canvasOf(4, 3, 1);
        canvas.firstFrameTransparency = transparency;
        FakeGif gif({{{1, 1, 2, 1, 0, transparency, 0}, kBlueIndex}});
        const FrameList frames = compose(canvas, gif);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].width, 4);
        EXPECT_EQ(frames[0].height, 3);
        EXPECT_EQ(frames[0].pixels.size(), 4u * 3 * 4);
        const Pixel uncovered = transparency ? kClear : kRed;
        EXPECT_EQ(pixelAt(frames[0], 0, 0), uncovered);
        EXPECT_EQ(pixelAt(frames[0], 3, 2), uncovered);
        EXPECT_EQ(pixelAt(frames[0], 1, 1), kBlue);
        EXPECT_EQ(pixelAt(frames[0], 2, 1), kBlue);
    }
}

TEST(GifComposeTest, BackgroundIndexOutsideThePaletteIsTransparentBlack)
{
    GifCanvasInfo canvas = canvasOf(2, 2, 1);
    canvas.backgroundIndex = 3;
    FakeGif gif({{{0, 0, 1, 1, 0, 0, 0}, kBlueIndex}});
    EXPECT_EQ(pixelAt(compose(canvas, gif)[0], 1, 1), kClear);

    canvas.palette.clear(); // no palette could be read
    canvas.backgroundIndex = 0;
    FakeGif again({{{0, 0, 1, 1, 0, 0, 0}, kBlueIndex}});
    EXPECT_EQ(pixelAt(compose(canvas, again)[0], 1, 1), kClear);
}

TEST(GifComposeTest, TransparentIndexKeepsTheCanvasAndOtherPixelsReplaceIt)
{
    GifCanvasInfo canvas = canvasOf(2, 1, 3);
    FakeGif gif({{{0, 0, 2, 1, 0, 0, 0}, kBlueIndex},
                 {{0, 0, 1, 1, 0, 1, kGreenIndex}, kGreenIndex},
                 {{1, 0, 1, 1, 0, 0, kGreenIndex}, kGreenIndex}});
    const FrameList frames = compose(canvas, gif);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(pixelAt(frames[1], 0, 0), kBlue);
    EXPECT_EQ(pixelAt(frames[2], 0, 0), kBlue);
    EXPECT_EQ(pixelAt(frames[2], 1, 0), kGreen) << "without the flag the index is a colour";
}

// The transparent index is applied to the stored indexes, so a frame whose
// transparent index lies past its colour table (an optimiser writes a
// 32-entry table with index 32) shows the canvas below; any other index
// past the table is opaque black.
TEST(GifComposeTest, TransparentIndexPastTheColourTableShowsTheCanvas)
{
    std::vector<std::uint32_t> table(32, 0xFFFFFFFFu);
    table[5] = 0x00FF0000u; // an entry's own alpha says nothing
    const FakeFrame over({0, 0, 4, 1, 0, 1, 32}, 0, {32, 5, 40, 32}, table);
    FakeGif gif({{{0, 0, 4, 1, 0, 0, 0}, kBlueIndex}, over});
    const FrameList frames = compose(canvasOf(4, 1, 2), gif);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(pixelAt(frames[1], 0, 0), kBlue);
    EXPECT_EQ(pixelAt(frames[1], 1, 0), kRed);
    EXPECT_EQ(pixelAt(frames[1], 2, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(frames[1], 3, 0), kBlue);
}

TEST(GifComposeTest, DisposalDecidesWhatTheNextFrameSees)
{
    const struct {
        const char* name;
        std::uint32_t disposal;
        std::uint32_t transparencyFlag;
        std::uint32_t transparentIndex;
        Pixel afterwards;
    } cases[] = {
        {"0 keeps the frame", 0, 0, 0, kBlue},
        {"1 keeps the frame", 1, 0, 0, kBlue},
        {"4 keeps the frame", 4, 0, 0, kBlue},
        {"7 keeps the frame", 7, 0, 0, kBlue},
        {"2 with the background as transparent index leaves a hole", 2, 1, 1, kClear},
        {"2 with another transparent index leaves a hole", 2, 1, 2, kClear},
        {"2 without transparency restores the background", 2, 0, 1, kRed},
        {"3 restores what was there before", 3, 0, 0, kGreen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GifCanvasInfo canvas = canvasOf(3, 3, 3);
        FakeGif gif({{{0, 0, 3, 3, 0, 0, 0}, kGreenIndex},
                     {{1, 1, 1, 1, c.disposal, c.transparencyFlag, c.transparentIndex}, kBlueIndex},
                     {{0, 0, 1, 1, 0, 0, 0}, kBlueIndex}});
        const FrameList frames = compose(canvas, gif);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(pixelAt(frames[1], 1, 1), kBlue) << "a frame is visible in its own output";
        EXPECT_EQ(pixelAt(frames[2], 1, 1), c.afterwards);
        EXPECT_EQ(pixelAt(frames[2], 2, 2), kGreen) << "outside the frame nothing changes";
        EXPECT_EQ(pixelAt(frames[2], 0, 0), kBlue);
    }
}

TEST(GifComposeTest, RangeSelectsComposedFramesAndRefusesBadIndexes)
{
    // Frame i paints pixel i, so output frame k shows pixels 0..k.
    std::vector<FakeFrame> tenFrames;
    for (std::uint32_t i = 0; i < 10; ++i)
        tenFrames.push_back({{i, 0, 1, 1, 0, 0, 0}, kBlueIndex});
    const GifCanvasInfo canvas = canvasOf(10, 1, 10);

    const struct {
        ImportRange range;
        size_t count;
        std::uint32_t firstShown; // index of the first output frame
    } valid[] = {{{0, 0, 1}, 10, 0}, {{3, 5, 1}, 2, 3}, {{9, 0, 1}, 1, 9}, {{0, 10, 1}, 10, 0}};
    for (const auto& c : valid) {
        SCOPED_TRACE(c.range.start);
        FakeGif gif(tenFrames);
        const FrameList frames = compose(canvas, gif, c.range);
        ASSERT_EQ(frames.size(), c.count);
        for (size_t k = 0; k < frames.size(); ++k) {
            const std::uint32_t shown = c.firstShown + static_cast<std::uint32_t>(k);
            EXPECT_EQ(pixelAt(frames[k], shown, 0), kBlue);
            EXPECT_EQ(pixelAt(frames[k], 0, 0), kBlue) << "earlier frames are composed too";
            if (shown + 1 < 10) {
                EXPECT_EQ(pixelAt(frames[k], shown + 1, 0), kRed);
            }
        }
        const int expectedTaken = c.range.end > 0 ? static_cast<int>(c.range.end) : 10;
        EXPECT_EQ(gif.framesTaken, expectedTaken) << "frames after the range are not decoded";
    }

    const ImportRange invalid[] = {{10, 0, 1}, {0, 11, 1}, {2.5, 0, 1}, {0, 4.5, 1}, {12, 0, 1}};
    for (const auto& range : invalid) {
        SCOPED_TRACE(range.start);
        FakeGif gif(tenFrames);
        EXPECT_EQ(errorOf([&] { compose(canvas, gif, range); }), "GIF start and end must be valid whole frame indexes");
        EXPECT_EQ(gif.framesTaken, 0);
    }
}

TEST(GifComposeTest, RefusesCanvasesOutsideTheLimitsBeforeDecodingAnything)
{
    const struct {
        std::uint32_t width, height, frameCount;
    } cases[] = {{16385, 1, 1}, {1, 16385, 1}, {4, 4, 0}, {0, 0, 0}, {16384, 2049, 1}, {16384, 16384, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        FakeGif gif({{{0, 0, 1, 1, 0, 0, 0}, kBlueIndex}});
        EXPECT_EQ(errorOf([&] { compose(canvasOf(c.width, c.height, c.frameCount), gif); }),
                  "GIF exceeds the 128 MiB decoded limit");
        EXPECT_EQ(gif.framesTaken, 0);
    }
}

// A logical screen edge of 0 takes the extent of all frames; the limits
// then apply to that extent.
TEST(GifComposeTest, ZeroScreenEdgeTakesTheFramesExtent)
{
    const struct {
        std::uint32_t width, height;
        std::uint16_t expectedWidth, expectedHeight;
    } cases[] = {{0, 0, 5, 4}, {0, 2, 5, 2}, {6, 0, 6, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        FakeGif gif({{{1, 0, 2, 2, 0, 0, 0}, kBlueIndex}, {{3, 3, 2, 1, 0, 0, 0}, kGreenIndex}});
        const FrameList frames = compose(canvasOf(c.width, c.height, 2), gif);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].width, c.expectedWidth);
        EXPECT_EQ(frames[1].height, c.expectedHeight);
        EXPECT_EQ(pixelAt(frames[1], 2, 1), kBlue);
        EXPECT_EQ(pixelAt(frames[1], 0, 0), kRed);
        if (c.height == 0) {
            EXPECT_EQ(pixelAt(frames[1], 4, 3), kGreen);
        }
    }
    FakeGif huge({{{0, 0, 1, 1, 0, 0, 0}, kBlueIndex}, {{16384, 0, 1, 1, 0, 0, 0}, kBlueIndex}});
    EXPECT_EQ(errorOf([&] { compose(canvasOf(0, 1, 2), huge); }), "GIF exceeds the 128 MiB decoded limit");
    EXPECT_EQ(huge.pixelsRead, 0);
}

// Viewers clip a frame to the logical screen; only a frame without pixels is refused.
TEST(GifComposeTest, FramesReachingPastTheCanvasAreClipped)
{
    for (const Placement& empty : {Placement{0, 0, 0, 1, 0, 0, 0}, Placement{0, 0, 1, 0, 0, 0, 0}}) {
        FakeGif gif({{empty, kBlueIndex}});
        EXPECT_EQ(errorOf([&] { compose(canvasOf(4, 4, 1), gif); }), "GIF frame lies outside its canvas");
    }

    // Frame 1 covers columns 2 and 3 of rows 2 and 3 and reaches two pixels
    // past both edges; with disposal 2 it clears only what is on the canvas.
    std::vector<std::uint8_t> pattern(4 * 4);
    for (std::uint32_t i = 0; i < pattern.size(); ++i)
        pattern[i] = (i % 4) < 2 ? kGreenIndex : kBlack;
    FakeGif gif({{{0, 0, 4, 4, 0, 0, 0}, kBlueIndex},
                 {{2, 2, 4, 4, 2, 1, kRedIndex}, 0, pattern},
                 {{0xFFFFFFF0u, 0, 40, 1, 0, 0, 0}, kRedIndex},
                 {{0, 0xFFFFFFF0u, 1, 40, 0, 0, 0}, kRedIndex}});
    const FrameList frames = compose(canvasOf(4, 4, 4), gif);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(pixelAt(frames[1], 2, 2), kGreen);
    EXPECT_EQ(pixelAt(frames[1], 3, 3), kGreen);
    EXPECT_EQ(pixelAt(frames[1], 1, 1), kBlue);
    EXPECT_EQ(pixelAt(frames[2], 3, 3), kClear) << "disposal cleared the visible part";
    EXPECT_EQ(pixelAt(frames[2], 1, 3), kBlue);
    EXPECT_EQ(frames[3].pixels, frames[2].pixels) << "frames wholly outside draw nothing";
    EXPECT_EQ(gif.pixelsRead, 2);
}

TEST(GifComposeTest, StopsAtTheOutputLimits)
{
    const struct {
        const char* name;
        std::uint32_t edge;
        std::uint32_t frameCount;
        size_t allowed; // outputs of frames 1 and up, exactly at the limit
    } cases[] = {
        {"65,535 frames", 1, 65536, 65535},
        {"128 MiB: two 4096 x 4096 frames", 4096, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FakeFrame> frames(c.frameCount, FakeFrame{{0, 0, 1, 1, 0, 0, 0}, kBlueIndex});
        FakeGif all(frames);
        EXPECT_EQ(errorOf([&] { compose(canvasOf(c.edge, c.edge, c.frameCount), all); }),
                  "GIF range exceeds the 128 MiB decoded limit; shorten its range");
        FakeGif fromOne(frames);
        EXPECT_EQ(compose(canvasOf(c.edge, c.edge, c.frameCount), fromOne, {1, 0, 1}).size(), c.allowed);
    }
}

TEST(GifComposeTest, ChecksTheCancelFlagBeforeEveryFrame)
{
    std::atomic<bool> cancel{false};
    std::vector<FakeFrame> frames(5, FakeFrame{{0, 0, 1, 1, 0, 0, 0}, kBlueIndex});
    FakeGif gif(frames);
    gif.onFrame = [&](std::uint32_t index) {
        if (index == 2) cancel = true;
    };
    EXPECT_EQ(errorOf([&] { composeGif(canvasOf(1, 1, 5), gif.source(), {}, cancel); }), "Cancelled");
    EXPECT_EQ(gif.framesTaken, 3);
}

} // namespace
} // namespace sprayui
