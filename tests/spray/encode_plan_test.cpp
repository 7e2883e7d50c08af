/*
 * Checks planSpray, mipCountFor and estimateVtfSize against hand-computed results. Each planSpray
 * case compares the whole EncodePlan: edges, frame count, mip count, byte estimate and crop flag.
 * Each refusal case pins the exact error text. The estimate cases fix the size model the plan
 * numbers rest on: a 64-byte header plus every mip level of every frame in the chosen format.
 * Every expected plan below can be re-derived from that model.
 */
#include "spray/encode_plan.h"

#include <gtest/gtest.h>

#include "tests/spray/spray_test_support.h"

namespace sprayui {
namespace {

using test::errorOf;
using test::optionsFor;

FrameList blankFrames(std::size_t count, std::uint16_t width, std::uint16_t height)
{
    // Every byte is 255, so the frames are opaque white. The std::size_t operand keeps width *
    // height * 4 out of int arithmetic, where 65535 * 65535 alone would overflow.
    RgbaFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
    return FrameList(count, frame);
}

struct PlanCase {
    const char* name;
    FrameList frames;
    EncodeOptions options;
    // The brace-initialised values follow the fields printed below: width, height, frames, mips,
    // estimatedBytes, cropped.
    EncodePlan expected;
};

// The 1080p cases start the automatic edge at 1024. There DXT5 with six levels would need 1397824
// bytes, far above 512 KiB, so the edge halves to 512 (349248 bytes). RGBA8888 must halve twice,
// because 512 would still need 1396800.
TEST(PlanSpray, ChoosesSizeFramesMipsAndExactEstimate)
{
    // The strip's frame height travels in the height argument, so a 64x640 source becomes ten
    // 64x64 frames: 10 * 64 * 64 * 4 + 64 = 163904 bytes.
    EncodeOptions strip = optionsFor(SprayFormat::Rgba8888, false, 0, 64);
    strip.verticalStrip = true;
    // Point sampling yields a single level even with mipmaps requested. That lets this 256x512
    // plan take the same 252-column crop as the mipless case.
    EncodeOptions point = optionsFor(SprayFormat::Rgba8888, true, 256, 512);
    point.sampling = SamplingMode::Point;
    // 256 DXT5 keeps levels 256, 128, 64 and 32, since 32 is below 34: 4096 + 1024 + 256 + 64
    // blocks of 16 bytes plus 64 gives 87104. The crop is tried where halving stops. 256x512
    // RGBA8888 needs 524352 bytes, 64 over, while 252 columns need 516160. A 4000x8 DXT1 source
    // still gets a square 1024 edge, whose 65536 blocks of 8 bytes plus 64 are again 64 over, so
    // it becomes 1020 wide.
    const PlanCase cases[] = {
        {"256 square DXT5 with mips",
         blankFrames(1, 256, 256),
         optionsFor(SprayFormat::Dxt5, true),
         {256, 256, 1, 4, 87104, false}},
        {"1080p DXT5 halves from 1024",
         blankFrames(1, 1920, 1080),
         optionsFor(SprayFormat::Dxt5, true),
         {512, 512, 1, 5, 349248, false}},
        {"1080p RGBA8888 halves twice",
         blankFrames(1, 1920, 1080),
         optionsFor(SprayFormat::Rgba8888, true),
         {256, 256, 1, 4, 348224, false}},
        {"1080p DXT1",
         blankFrames(1, 1920, 1080),
         optionsFor(SprayFormat::Dxt1OneBitAlpha, true),
         {512, 512, 1, 5, 174656, false}},
        {"100 frames halve together, no crop on the way",
         blankFrames(100, 256, 256),
         optionsFor(SprayFormat::Rgba8888, false),
         {32, 32, 100, 1, 409664, false}},
        {"given 256x512 crops 4 columns",
         blankFrames(1, 256, 256),
         optionsFor(SprayFormat::Rgba8888, false, 256, 512),
         {252, 512, 1, 1, 516160, true}},
        {"point sampling opens the crop trial despite mipmaps",
         blankFrames(1, 256, 256),
         point,
         {252, 512, 1, 1, 516160, true}},
        {"given width, height halves then crop fits",
         blankFrames(1, 512, 512),
         optionsFor(SprayFormat::Rgba8888, false, 512, 0),
         {508, 256, 1, 1, 520256, true}},
        {"vertical strip of ten frames", blankFrames(1, 64, 640), strip, {64, 64, 10, 1, 163904, false}},
        {"small frame rounds up to 32 with one mip",
         blankFrames(1, 17, 9),
         optionsFor(SprayFormat::Dxt5, true),
         {32, 32, 1, 1, 64 + 64 * 16, false}},
        {"given width 1000 is a multiple of 4",
         blankFrames(1, 16, 16),
         optionsFor(SprayFormat::Dxt1OneBitAlpha, false, 1000, 0),
         {1000, 16, 1, 1, 64 + 250 * 4 * 8, false}},
        {"automatic edge stops at 1024, where the crop fits",
         blankFrames(1, 4000, 8),
         optionsFor(SprayFormat::Dxt1OneBitAlpha, false),
         {1020, 1024, 1, 1, 522304, true}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodePlan plan = planSpray(c.frames, c.options);
        // Streaming the fields shows which part of the plan differs. int{} makes mips print as a
        // number even if its type is character-sized.
        EXPECT_EQ(plan, c.expected) << plan.width << "x" << plan.height << " frames " << plan.frames << " mips "
                                    << int{plan.mips} << " bytes " << plan.estimatedBytes << " cropped "
                                    << plan.cropped;
        // Independently of the expected values, every plan must fit the spray size limit.
        EXPECT_LE(plan.estimatedBytes, kSpraySizeLimit);
    }
}

struct RefusalCase {
    const char* name;
    FrameList frames;
    EncodeOptions options;
    // Compared verbatim with the text errorOf captures from the call.
    const char* message;
};

TEST(PlanSpray, RefusesWithTheFirstFailingStepsText)
{
    const char* kTooLarge = "Spray would exceed 512 KiB. Reduce resolution, frames, or switch to DXT compression.";
    const char* kDimensions = "Dimensions must be multiples of 4 between 4 and 2048";
    const char* kStrip = "Vertical strip mode requires one image and a frame height that divides its height";
    // Only the first of two frames loses a byte, so its pixel count no longer equals width *
    // height * 4. The intact second frame does not change the outcome.
    FrameList shortPixels = blankFrames(2, 8, 8);
    shortPixels[0].pixels.pop_back();
    // A format value outside the offered SprayFormat set.
    EncodeOptions badFormat = optionsFor(static_cast<SprayFormat>(13), true);
    EncodeOptions badSampling = optionsFor(SprayFormat::Dxt5, true);
    badSampling.sampling = static_cast<SamplingMode>(4);
    EncodeOptions strip = optionsFor(SprayFormat::Rgba8888, false, 0, 48);
    strip.verticalStrip = true;
    EncodeOptions stripNoHeight = strip;
    // A strip needs a nonzero frame height; 30 does not divide the strip's height of 96.
    stripNoHeight.height = 0;
    EncodeOptions stripOddHeight = strip;
    stripOddHeight.height = 30;

    // Frame counts of both 0 and 65536 fail the same count check. 8192 * 4097 * 4 = 134250496
    // bytes, just over 128 MiB (134217728). The last case cannot be rescued, because only edges
    // shrink: 65535 frames of 4x4 RGBA8888 already need 65535 * 64 + 64 bytes.
    const RefusalCase cases[] = {
        {"no frames", {}, optionsFor(SprayFormat::Dxt5, true), "Choose at least one image"},
        {"65536 frames", FrameList(65536), optionsFor(SprayFormat::Dxt5, true), "Choose at least one image"},
        {"DXT1 without alpha is not offered", blankFrames(1, 8, 8), badFormat, "Unsupported spray texture format"},
        {"sampling 4", blankFrames(1, 8, 8), badSampling, "Unsupported sampling method"},
        {"zero edge", FrameList{RgbaFrame{0, 8, {}}}, optionsFor(SprayFormat::Dxt5, true),
         "Invalid or oversized image dimensions"},
        {"frame above 128 MiB", FrameList{RgbaFrame{8192, 4097, {}}}, optionsFor(SprayFormat::Dxt5, true),
         "Invalid or oversized image dimensions"},
        {"one byte short, before the next frame is looked at", shortPixels, optionsFor(SprayFormat::Dxt5, true),
         "Invalid or oversized image dimensions"},
        {"strip with two images", blankFrames(2, 48, 96), strip, kStrip},
        {"strip without frame height", blankFrames(1, 48, 96), stripNoHeight, kStrip},
        {"strip height not dividing", blankFrames(1, 48, 96), stripOddHeight, kStrip},
        {"width 1002", blankFrames(1, 8, 8), optionsFor(SprayFormat::Dxt5, true, 1002, 0), kDimensions},
        {"width 2052", blankFrames(1, 8, 8), optionsFor(SprayFormat::Dxt5, true, 2052, 0), kDimensions},
        {"height 2", blankFrames(1, 8, 8), optionsFor(SprayFormat::Dxt5, true, 0, 2), kDimensions},
        {"given 2048 square RGBA8888", blankFrames(1, 8, 8), optionsFor(SprayFormat::Rgba8888, false, 2048, 2048),
         kTooLarge},
        {"frames alone too many even at 4x4", blankFrames(65535, 4, 4), optionsFor(SprayFormat::Rgba8888, false),
         kTooLarge},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { planSpray(c.frames, c.options); }), c.message);
    }
}

TEST(PlanSpray, DecodedTotalMayReachButNotPass128MiB)
{
    // Two 4096x4096 frames decode to exactly 2 * 64 MiB = 128 MiB, which is allowed. With DXT5
    // mips, two 256 frames take 174144 bytes while 512 would take 698432, so the edge is 256.
    FrameList frames;
    for (int i = 0; i < 2; ++i) // built in place: 64 MiB copies are slow under the sanitizers
        frames.push_back({4096, 4096, std::vector<std::uint8_t>(std::size_t{4096} * 4096 * 4)});
    EXPECT_EQ(planSpray(frames, optionsFor(SprayFormat::Dxt5, true)).width, 256);
    // Four more pixels (64 bytes) push the decoded total past the cap.
    frames.push_back(blankFrames(1, 4, 4)[0]);
    EXPECT_EQ(errorOf([&] { planSpray(frames, optionsFor(SprayFormat::Dxt5, true)); }),
              "Decoded input exceeds 128 MiB");
}

TEST(PlanSpray, StripFrameHeightCountsTowardsAutomaticWidth)
{
    EncodeOptions strip = optionsFor(SprayFormat::Rgba8888, false, 0, 8);
    strip.verticalStrip = true;
    // The strip's own height (80) must not inflate the automatic width.
    const EncodePlan plan = planSpray(blankFrames(1, 8, 80), strip);
    // These 8x8 frames keep edge 8, whereas the lone 17x9 DXT5 frame in the first test becomes 32.
    EXPECT_EQ(plan.width, 8);
    EXPECT_EQ(plan.height, 8);
    EXPECT_EQ(plan.frames, 10);
}

TEST(MipCountFor, HalvesWhileBothEdgesEvenAndAtLeast34)
{
    struct Case {
        std::uint16_t width, height;
        bool mipmaps;
        SamplingMode sampling;
        int expected;
    };
    // 68 goes to 34, then to odd 17: three levels. 34 goes to 17: two levels. 2048x36 halves once
    // to 1024x18, where 18 is below 34. 252x512 goes to 126x256, then 63x128, and stops at odd 63.
    // Disabled mipmaps and point sampling both give one level; trilinear and anisotropic leave the
    // count unchanged.
    const Case cases[] = {
        {1024, 1024, true, SamplingMode::Default, 6}, {256, 256, true, SamplingMode::Default, 4},
        {68, 68, true, SamplingMode::Default, 3},     {32, 32, true, SamplingMode::Default, 1},
        {34, 34, true, SamplingMode::Default, 2},     {2048, 36, true, SamplingMode::Default, 2},
        {252, 512, true, SamplingMode::Trilinear, 3}, {1024, 1024, false, SamplingMode::Default, 1},
        {1024, 1024, true, SamplingMode::Point, 1},   {1024, 1024, true, SamplingMode::Anisotropic, 6},
    };
    for (const Case& c : cases) {
        // Only mipmaps and sampling vary; every other option keeps EncodeOptions' default.
        EncodeOptions options;
        options.mipmaps = c.mipmaps;
        options.sampling = c.sampling;
        EXPECT_EQ(mipCountFor(c.width, c.height, options), c.expected) << c.width << "x" << c.height;
    }
}

TEST(EstimateVtfSize, SumsEveryLevelOfEveryFramePerFormat)
{
    struct Case {
        SprayFormat format;
        std::uint16_t width, height;
        std::uint64_t frames;
        bool mipmaps;
        std::uint64_t expected;
    };
    // Each expectation is 64 header bytes plus frames times the summed levels. DXT1 costs 8 bytes
    // per 4x4 block and DXT5 16. RGBA8888 costs 4 bytes per pixel, RGB888 3 and the 16-bit formats
    // 2. Edges below 34 give one level, so 4x4 BGRA5551 is 16 * 2 = 32 data bytes and 2048x16
    // BGRA4444 has a single level. Zero frames leave only the header.
    const Case cases[] = {
        // 68x68 has levels 68, 34 and 17: DXT pads 17 to 5 blocks.
        {SprayFormat::Dxt1OneBitAlpha, 68, 68, 2, true, 64 + 2 * (17 * 17 + 9 * 9 + 5 * 5) * 8},
        {SprayFormat::Dxt5, 68, 68, 1, true, 64 + (17 * 17 + 9 * 9 + 5 * 5) * 16},
        {SprayFormat::Rgba8888, 68, 68, 3, true, 64 + 3 * (68 * 68 + 34 * 34 + 17 * 17) * 4},
        {SprayFormat::Rgb888, 4, 8, 5, false, 64 + 5 * 4 * 8 * 3},
        {SprayFormat::Rgb565, 40, 36, 1, true, 64 + (40 * 36 + 20 * 18) * 2},
        {SprayFormat::Bgra5551, 4, 4, 1, true, 64 + 32},
        {SprayFormat::Bgra4444, 2048, 16, 1, true, 64 + 2048 * 16 * 2},
        {SprayFormat::Dxt5, 4, 4, 0, true, 64},
    };
    for (const Case& c : cases) {
        EncodeOptions options = optionsFor(c.format, c.mipmaps);
        EXPECT_EQ(estimateVtfSize(c.width, c.height, c.frames, options), c.expected)
            << static_cast<int>(c.format) << " " << c.width << "x" << c.height;
    }
}

} // namespace
} // namespace sprayui
