/*
 * Unit-tests the pixel helpers: fitFrame, quantizeFrame, hasTransparency and splitVerticalStrip.
 * fitFrame places a source on a transparent canvas, scaled or not, and quantizeFrame reduces
 * channels to the levels of the 16-bit formats with optional ordered dithering. Expected canvases
 * are rebuilt independently from offsets and sizes and compared byte by byte; mismatches are
 * counted rather than stopping at the first. patternFrame encodes each pixel's coordinates, so a
 * misplaced pixel shows up as a wrong value.
 */
#include "spray/encode.h"

#include <gtest/gtest.h>

#include "platform/kit/image.h"
#include "tests/spray/spray_test_support.h"

namespace sprayui {
namespace {

using test::errorOf;
using test::solidFrame;

// Every pixel tells where it came from: red/green the low bits of x/y, blue
// the high bits of both; alpha 255.
RgbaFrame patternFrame(std::uint16_t width, std::uint16_t height)
{
    RgbaFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &frame.pixels[(y * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            // Blue packs bits 8 and up of x into the low nibble and of y into the high nibble, so
            // pixels 256 apart still differ.
            p[2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
            p[3] = 255;
        }
    return frame;
}

TEST(FitFrame, PlacesUnscaledImagesCentredAndClipped)
{
    struct Case {
        const char* name;
        std::uint16_t sourceWidth, sourceHeight, width, height;
        bool scaleToFit; // only where the scale is 1, so nothing is resampled
        int x0, y0;
    };
    // Offsets are (canvas - source) / 2 truncated toward zero. That gives (256 - 300) / 2 = -22
    // and (256 - 150) / 2 = 53, (4 - 3) / 2 = 0, and -1 for both edges of 7x6 on 4x4. Negative
    // offsets clip the source, and canvas cells it does not cover stay all zero.
    const Case cases[] = {
        {"300x150 unscaled on 256 square", 300, 150, 256, 256, false, -22, 53},
        {"already fitting with scaleToFit", 256, 128, 256, 256, true, 0, 64},
        {"small image centred", 2, 2, 4, 4, false, 1, 1},
        {"odd margin rounds toward zero", 3, 3, 4, 4, false, 0, 0},
        {"larger on both axes", 7, 6, 4, 4, false, -1, -1},
        {"exact size", 8, 4, 8, 4, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbaFrame source = patternFrame(c.sourceWidth, c.sourceHeight);
        const std::vector<std::uint8_t> canvas =
            fitFrame(source, c.width, c.height, c.scaleToFit, kit::resize_filter::Default);
        ASSERT_EQ(canvas.size(), std::size_t{c.width} * c.height * 4);
        int mismatches = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Maps a canvas cell back to the source pixel the expected placement puts there.
                const int sx = x - c.x0;
                const int sy = y - c.y0;
                const bool inside = sx >= 0 && sy >= 0 && sx < c.sourceWidth && sy < c.sourceHeight;
                for (int ch = 0; ch < 4; ++ch) {
                    const std::uint8_t expected =
                        inside ? source.pixels[(std::size_t(sy) * c.sourceWidth + sx) * 4 + ch] : 0;
                    if (canvas[(std::size_t(y) * c.width + x) * 4 + ch] != expected) ++mismatches;
                }
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(FitFrame, ScalesToTouchTwoEdgesAndCentresAlongTheOther)
{
    struct Case {
        const char* name;
        std::uint16_t sourceWidth, sourceHeight, width, height;
        std::int32_t filter;
        int placedWidth, placedHeight, x0, y0;
    };
    // The scale is the smaller edge ratio. 300x150 on 256 uses 256 / 300, giving 256x128 at y 64.
    // 3x1 on 8 gives a height of 8 / 3 = 2.67, rounded to 3 and placed at (8 - 3) / 2 = 2. 1000x1
    // on 16 would round to 0 rows, so it keeps 1, at y 7.
    const Case cases[] = {
        {"wide photo on a square", 300, 150, 256, 256, kit::resize_filter::Default, 256, 128, 0, 64},
        {"tall photo on a square", 150, 300, 256, 256, kit::resize_filter::Default, 128, 256, 64, 0},
        {"scaled up", 10, 10, 64, 64, kit::resize_filter::Default, 64, 64, 0, 0},
        {"height rounds to nearest", 3, 1, 8, 8, kit::resize_filter::Point, 8, 3, 0, 2},
        {"never below one pixel", 1000, 1, 16, 16, kit::resize_filter::Point, 16, 1, 0, 7},
        {"onto a cropped plan's wider canvas", 256, 512, 256, 512, kit::resize_filter::Default, 256, 512, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> canvas =
            fitFrame(solidFrame(c.sourceWidth, c.sourceHeight, 40, 80, 120), c.width, c.height, true, c.filter);
        ASSERT_EQ(canvas.size(), std::size_t{c.width} * c.height * 4);
        int mismatches = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const bool inside = x >= c.x0 && x < c.x0 + c.placedWidth && y >= c.y0 && y < c.y0 + c.placedHeight;
                const std::uint8_t* p = &canvas[(std::size_t(y) * c.width + x) * 4];
                // Placed pixels must keep the solid colour at alpha 255 and margins must be fully
                // zero, so no colour may bleed across the placement edge.
                const std::vector<std::uint8_t> expected =
                    inside ? std::vector<std::uint8_t>{40, 80, 120, 255} : std::vector<std::uint8_t>{0, 0, 0, 0};
                if (std::vector<std::uint8_t>(p, p + 4) != expected) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(FitFrame, RefusesFramesBreakingTheSizeRule)
{
    RgbaFrame shortFrame = patternFrame(4, 4);
    shortFrame.pixels.pop_back();
    // A short pixel list, a zero edge and an 8192x4097 frame over 128 MiB all fail the same size
    // check.
    for (const RgbaFrame& frame : {shortFrame, RgbaFrame{0, 4, {}}, RgbaFrame{8192, 4097, {}}})
        EXPECT_EQ(errorOf([&] { fitFrame(frame, 4, 4, true, 0); }), "Invalid or oversized image dimensions");
}

struct QuantizeCase {
    const char* name;
    std::int32_t format;
    bool dither;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
};

TEST(QuantizeFrame, RoundsEachChannelToItsLevels)
{
    using kit::format::Bgra4444;
    using kit::format::Bgra5551;
    using kit::format::Rgb565;
    // Channels round to the nearest level and expand back. 5-bit 5 is 0.61 of a level, so it
    // becomes level 1, then 255 / 31 ≈ 8, while 4 is 0.49 and becomes 0. 565 green has 6 bits: 3
    // becomes level 1, then 4, and 565 forces alpha to 255. In 5551, 30 gives level 4, and 4 * 255
    // / 31 ≈ 33. In 4444, 8 is level 0 and 9 is level 1, i.e. 17.
    const QuantizeCase cases[] = {
        {"565: 5-bit red and blue, 6-bit green, alpha opaque",
         Rgb565,
         false,
         {0, 0, 4, 0, 5, 2, 5, 10, 255, 3, 255, 200},
         {0, 0, 0, 255, 8, 0, 8, 255, 255, 4, 255, 255}},
        {"5551: one-bit alpha splits at 128",
         Bgra5551,
         false,
         {10, 20, 30, 127, 10, 20, 30, 128},
         {8, 16, 33, 0, 8, 16, 33, 255}},
        {"5551 dithered: alpha still splits at 128",
         Bgra5551,
         true,
         {255, 255, 255, 127, 255, 255, 255, 128},
         {255, 255, 255, 0, 255, 255, 255, 255}},
        {"4444: 4 bits everywhere", Bgra4444, false, {8, 9, 255, 9}, {0, 17, 255, 17}},
        // At (0,0) the threshold is 1/32, so 9 falls to 0 in colour but not in alpha.
        {"4444 dithered: alpha rounds plainly", Bgra4444, true, {9, 9, 9, 9}, {0, 0, 0, 17}},
        {"other formats untouched", kit::format::Rgba8888, true, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"DXT5 untouched", kit::format::Dxt5, true, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"RGB888 untouched", kit::format::Rgb888, false, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const QuantizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> pixels = c.in;
        // Taking the whole pixel count as the width makes each case a single row starting at the
        // dither matrix's corner.
        quantizeFrame(pixels, static_cast<std::uint16_t>(pixels.size() / 4), c.format, c.dither);
        EXPECT_EQ(pixels, c.out);
    }
}

TEST(QuantizeFrame, ZeroWidthLeavesPixelsAlone)
{
    std::vector<std::uint8_t> pixels{5, 5, 5, 5};
    // A zero width turns the call into a no-op even though pixels are present.
    quantizeFrame(pixels, 0, kit::format::Rgb565, true);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{5, 5, 5, 5}));
}

TEST(QuantizeFrame, DitherFollowsTheMatrixFromTheTopLeftCorner)
{
    // 4 on a 5-bit channel is 0.486 of a level: the cells whose threshold is
    // at least 8.5/16 round up to level 1 (8), the rest down to 0. Alpha 200
    // stays 200 after its own 1-bit rounding to 255.
    for (std::uint16_t width : {4, 8, 5}) {
        SCOPED_TRACE(width);
        RgbaFrame frame = solidFrame(width, 8, 4, 4, 4, 200);
        quantizeFrame(frame.pixels, width, kit::format::Bgra5551, true);
        for (std::size_t i = 0; i < frame.pixels.size() / 4; ++i) {
            // x and y come from the row width, so with width 5 the matrix column restarts on each
            // row instead of following the flat index.
            const std::size_t x = i % width, y = i / width;
            const std::uint8_t expected = kDitherMatrix[y % 4][x % 4] >= 8 ? 8 : 0;
            ASSERT_EQ(frame.pixels[i * 4], expected) << x << "," << y;
            ASSERT_EQ(frame.pixels[i * 4 + 1], expected);
            // Alpha 200 rounds to 255 under 5551's one-bit alpha, dithered or not.
            ASSERT_EQ(frame.pixels[i * 4 + 3], 255);
        }
    }
}

TEST(QuantizeFrame, LeavesEveryLevelValueWhereItIs)
{
    // The packers take top bits or round: both map a reduced value to its own level.
    for (std::int32_t format : {kit::format::Rgb565, kit::format::Bgra5551, kit::format::Bgra4444})
        for (bool dither : {false, true}) {
            // 256 columns cover every red value from 0 to 255. A second pass without dither must
            // change nothing, in every format and whether or not the first pass dithered.
            RgbaFrame frame = patternFrame(256, 4);
            quantizeFrame(frame.pixels, 256, format, dither);
            std::vector<std::uint8_t> again = frame.pixels;
            quantizeFrame(again, 256, format, false);
            EXPECT_EQ(again, frame.pixels) << format << " dither " << dither;
        }
}

TEST(HasTransparency, TrueForAnyAlphaBelow255)
{
    RgbaFrame opaque = solidFrame(3, 3, 0, 0, 0, 255);
    RgbaFrame oneClear = opaque;
    // Byte 4 * 7 + 3 is the alpha of pixel 7, the middle of the bottom row.
    oneClear.pixels[4 * 7 + 3] = 0;
    RgbaFrame almost = opaque;
    almost.pixels[3] = 254;
    // An empty list has nothing below 255.
    EXPECT_FALSE(hasTransparency({}));
    EXPECT_FALSE(hasTransparency({opaque, opaque}));
    EXPECT_TRUE(hasTransparency({opaque, oneClear}));
    EXPECT_TRUE(hasTransparency({almost}));
}

TEST(SplitVerticalStrip, CutsFramesTopToBottom)
{
    const RgbaFrame strip = patternFrame(3, 12);
    // A 3x12 strip cut at height 4 yields three 3x4 frames. Frame k is the contiguous 48 bytes
    // starting at k * 48.
    const FrameList frames = splitVerticalStrip(strip, 4);
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(frames[k].width, 3);
        EXPECT_EQ(frames[k].height, 4);
        const auto begin = strip.pixels.begin() + static_cast<std::ptrdiff_t>(k * 3 * 4 * 4);
        EXPECT_EQ(frames[k].pixels, std::vector<std::uint8_t>(begin, begin + 3 * 4 * 4));
    }
}

TEST(SplitVerticalStrip, RefusesBadStripsAndHeights)
{
    // Zero, a height that does not divide 12 and one taller than the strip all get this text,
    // which differs from planSpray's strip message. A short strip fails the general size rule
    // instead.
    const char* kHeight = "Set a frame height that divides the vertical strip's height";
    RgbaFrame shortStrip = patternFrame(3, 12);
    shortStrip.pixels.pop_back();
    EXPECT_EQ(errorOf([&] { splitVerticalStrip(patternFrame(3, 12), 0); }), kHeight);
    EXPECT_EQ(errorOf([&] { splitVerticalStrip(patternFrame(3, 12), 5); }), kHeight);
    EXPECT_EQ(errorOf([&] { splitVerticalStrip(patternFrame(3, 12), 24); }), kHeight);
    EXPECT_EQ(errorOf([&] { splitVerticalStrip(shortStrip, 4); }), "Invalid or oversized image dimensions");
    // A frame height equal to the strip's own height returns the strip as a single frame.
    EXPECT_EQ(splitVerticalStrip(patternFrame(3, 12), 12).size(), 1u);
}

} // namespace
} // namespace sprayui
