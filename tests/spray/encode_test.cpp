/*
 * Runs encodeSpray end to end and reads the produced VTF back, both as raw header bytes and
 * through the kit parser. It checks that the file matches planSpray's plan and exact estimate, and
 * that levels are stored smallest first with frames in order. Flags must follow sampling, mip
 * count and the alpha that survives each format's rounding. Custom mip images, vertical strips,
 * cropping and fitting are covered too. Progress and cancellation are checked by recording every
 * percentage the callback receives.
 */
#include "spray/encode.h"

#include <gtest/gtest.h>

#include "platform/kit/kit.h"
#include "tests/spray/spray_test_support.h"

namespace sprayui {
namespace {

using test::errorOf;
using test::optionsFor;
using test::solidFrame;

// A smooth but busy image: gradients with a little structure per pixel.
RgbaFrame gradientFrame(std::uint16_t width, std::uint16_t height, std::uint8_t alpha = 255)
{
    RgbaFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &frame.pixels[(y * width + x) * 4];
            // Red and green ramp across x and y, and blue varies from pixel to pixel, so
            // neighbouring pixels differ; alpha is uniform.
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
            p[3] = alpha;
        }
    return frame;
}

EncodedSpray encode(const FrameList& frames, const EncodeOptions& options, const CustomMips& custom = {})
{
    // Never set, so the encode runs to completion; the empty last argument leaves progress
    // unreported.
    const std::atomic<bool> cancel{false};
    return encodeSpray(frames, custom, options, cancel, {});
}

std::uint32_t headerWord(const std::vector<std::uint8_t>& file, std::size_t offset)
{
    // Little-endian 32-bit read. The top byte is widened to uint32 first, because a byte promoted
    // to int and shifted left by 24 overflows int when it is 128 or more.
    return file[offset] | file[offset + 1] << 8 | file[offset + 2] << 16 | std::uint32_t{file[offset + 3]} << 24;
}

// Offset 20 of the VTF header holds the flags word.
std::uint32_t flagsOf(const EncodedSpray& spray) { return headerWord(spray.vtf, 20); }

// Parses the written bytes and returns one level of one frame as RGBA, 4 bytes per pixel.
kit::Bytes decoded(const EncodedSpray& spray, std::uint8_t mip, std::uint16_t frame)
{
    return kit::vtfImageRgba(kit::parseVtfBytes(spray.vtf, false, false), mip, frame, 0, 0);
}

// Every format the encoder offers. Dxt1OneBitAlpha is the only one stored under a different kit
// format.
const SprayFormat kAllFormats[] = {
    SprayFormat::Dxt1OneBitAlpha, SprayFormat::Dxt5,     SprayFormat::Rgba8888, SprayFormat::Rgb888,
    SprayFormat::Rgb565,          SprayFormat::Bgra5551, SprayFormat::Bgra4444,
};

TEST(EncodeSpray, WrittenFileIsExactlyTheEstimateAndReadsBack)
{
    struct Size {
        std::uint16_t sourceWidth, sourceHeight, width, height;
    };
    // Automatic square, a given 68 (levels 68, 34, 17: padded DXT blocks),
    // and a given width that leaves the height to shrink and may crop.
    const Size sizes[] = {{100, 60, 0, 0}, {50, 80, 68, 68}, {40, 30, 2048, 0}};
    // 7 formats, 2 mip settings, 2 frame counts and 3 sizes make 84 encodes. Each must produce
    // exactly the estimated byte count, so any extra or absent byte shows up as a size mismatch.
    for (SprayFormat format : kAllFormats)
        for (bool mipmaps : {false, true})
            for (std::size_t frameCount : {1, 3})
                for (const Size& size : sizes) {
                    const EncodeOptions options = optionsFor(format, mipmaps, size.width, size.height);
                    SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << " mips " << mipmaps
                                                    << " frames " << frameCount << " size " << size.width);
                    const FrameList frames(frameCount, gradientFrame(size.sourceWidth, size.sourceHeight, 128));
                    const EncodePlan plan = planSpray(frames, options);
                    const EncodedSpray spray = encode(frames, options);
                    EXPECT_EQ(spray.vtf.size(), plan.estimatedBytes);
                    EXPECT_LE(spray.vtf.size(), kSpraySizeLimit);
                    EXPECT_EQ(spray.width, plan.width);
                    EXPECT_EQ(spray.height, plan.height);
                    EXPECT_EQ(spray.frames, frameCount);
                    EXPECT_EQ(spray.mips, plan.mips);
                    EXPECT_EQ(spray.cropped, plan.cropped);

                    const kit::ParsedVtf parsed = kit::parseVtfBytes(spray.vtf, false, false);
                    ASSERT_TRUE(kit::vtfIsValid(parsed));
                    EXPECT_EQ(kit::vtfWidth(parsed), plan.width);
                    EXPECT_EQ(kit::vtfHeight(parsed), plan.height);
                    EXPECT_EQ(kit::vtfFrameCount(parsed), frameCount);
                    EXPECT_EQ(kit::vtfMipCount(parsed), plan.mips);
                    // Other SprayFormat values equal their kit format numbers; Dxt1OneBitAlpha is
                    // written as kit DXT1.
                    const kit::ImageFormat stored = format == SprayFormat::Dxt1OneBitAlpha
                                                        ? kit::format::Dxt1
                                                        : static_cast<kit::ImageFormat>(format);
                    EXPECT_EQ(kit::vtfFormat(parsed), stored);
                    // In the VTF header, offset 52 holds the image format and byte 56 the mip
                    // count. The word at 57 must be all ones, meaning no low-resolution image is
                    // stored; this agrees with the estimate counting only header and levels.
                    EXPECT_EQ(headerWord(spray.vtf, 52), static_cast<std::uint32_t>(stored));
                    EXPECT_EQ(spray.vtf[56], plan.mips);
                    EXPECT_EQ(headerWord(spray.vtf, 57), 0xFFFFFFFFu);
                }
}

TEST(EncodeSpray, StoresLevelsSmallestFirstAndFramesInOrder)
{
    // RGBA8888 is stored as is, so the file's data can be read directly.
    const FrameList frames{solidFrame(64, 64, 10, 0, 0), solidFrame(64, 64, 20, 0, 0)};
    // A given 68x68 canvas gives levels 68, 34 and 17, stopping at odd 17.
    const EncodedSpray spray = encode(frames, optionsFor(SprayFormat::Rgba8888, true, 68, 68));
    ASSERT_EQ(spray.mips, 3);
    // Each level holds the frame's colour (on transparent margins at level 0).
    struct Block {
        std::size_t pixels;
        std::uint16_t frame;
    };
    // Levels run from smallest up, and within each level frame 0 comes before frame 1; each block
    // takes pixels * 4 bytes.
    const Block order[] = {{17 * 17, 0}, {17 * 17, 1}, {34 * 34, 0}, {34 * 34, 1}, {68 * 68, 0}, {68 * 68, 1}};
    std::size_t offset = 64;
    for (const Block& block : order) {
        // Index pixels / 2 is the middle pixel of 17x17 (row 8, column 8). For the larger levels
        // it is the first pixel of row 17 or 34. Only its red byte is checked.
        const std::size_t centre = offset + (block.pixels / 2) * 4;
        EXPECT_EQ(spray.vtf[centre], block.frame == 0 ? 10 : 20) << "at " << offset;
        offset += block.pixels * 4;
    }
    // After the header, the six blocks fill the file exactly: 64 + 2 * (289 + 1156 + 4624) * 4 =
    // 48616 bytes.
    EXPECT_EQ(offset, spray.vtf.size());
}

TEST(EncodeSpray, FlagsFollowSamplingMipsAndAlpha)
{
    struct Case {
        const char* name;
        SprayFormat format;
        SamplingMode sampling;
        std::uint8_t alpha;
        std::uint32_t flags;
    };
    // Every non-point case shares base 0x20C. Point sampling adds 0x1 and 0x100 and drops to one
    // level; trilinear adds 0x2 and anisotropic 0x10. For the 16-bit formats the alpha bits follow
    // the rounded value. BGRA4444 turns 250 into level 15 (255) but 200 into 12 (204). BGRA5551
    // cuts at 128, so 127 becomes 0 and sets 0x1000. DXT1 sets 0x1000 for alpha 200, and the RGB
    // formats never look at alpha.
    const Case cases[] = {
        {"default, mips, opaque", SprayFormat::Dxt5, SamplingMode::Default, 255, 0x20C},
        {"point: one level", SprayFormat::Dxt5, SamplingMode::Point, 255, 0x30D},
        {"trilinear", SprayFormat::Dxt5, SamplingMode::Trilinear, 255, 0x20E},
        {"anisotropic", SprayFormat::Dxt5, SamplingMode::Anisotropic, 255, 0x21C},
        {"DXT5 translucent", SprayFormat::Dxt5, SamplingMode::Default, 254, 0x220C},
        {"RGBA8888 clear", SprayFormat::Rgba8888, SamplingMode::Default, 0, 0x220C},
        {"BGRA4444 200", SprayFormat::Bgra4444, SamplingMode::Default, 200, 0x220C},
        {"BGRA4444 250 rounds to opaque", SprayFormat::Bgra4444, SamplingMode::Default, 250, 0x20C},
        {"BGRA5551 127", SprayFormat::Bgra5551, SamplingMode::Trilinear, 127, 0x120E},
        {"BGRA5551 128 rounds to opaque", SprayFormat::Bgra5551, SamplingMode::Default, 128, 0x20C},
        {"DXT1 200", SprayFormat::Dxt1OneBitAlpha, SamplingMode::Default, 200, 0x120C},
        {"RGB888 never scanned", SprayFormat::Rgb888, SamplingMode::Default, 0, 0x20C},
        {"RGB565 never scanned", SprayFormat::Rgb565, SamplingMode::Point, 0, 0x30D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeOptions options = optionsFor(c.format, true);
        options.sampling = c.sampling;
        // A 256 square with mips has four levels: 256, 128, 64 and 32.
        const EncodedSpray spray = encode({solidFrame(256, 256, 90, 140, 190, c.alpha)}, options);
        EXPECT_EQ(spray.mips, c.sampling == SamplingMode::Point ? 1 : 4);
        EXPECT_EQ(flagsOf(spray), c.flags) << std::hex << flagsOf(spray);
    }
}

TEST(EncodeSpray, OneTranslucentPixelInTheLastFramesSmallestLevelSetsTheAlphaFlag)
{
    const FrameList frames(2, solidFrame(64, 64, 1, 2, 3));
    RgbaFrame smallest = solidFrame(17, 17, 1, 2, 3);
    smallest.pixels[(8 * 17 + 8) * 4 + 3] = 254;
    // Custom images for level 2, the 17x17 level of a 68 canvas, one per frame. Only the second
    // frame's image has a pixel at alpha 254.
    const CustomMips custom{{2, {solidFrame(17, 17, 1, 2, 3), smallest}}};
    const EncodeOptions dxt5 = optionsFor(SprayFormat::Dxt5, true, 68, 68);
    // Without custom images everything is opaque. With them, the alpha scan reaches the last
    // frame's smallest level and sets 0x2000. RGB888 stays at 0x20C because it carries no alpha.
    EXPECT_EQ(flagsOf(encode(frames, dxt5)), 0x20Cu);
    EXPECT_EQ(flagsOf(encode(frames, dxt5, custom)), 0x220Cu);
    EXPECT_EQ(flagsOf(encode(frames, optionsFor(SprayFormat::Rgb888, true, 68, 68), custom)), 0x20Cu);
}

TEST(EncodeSpray, Dxt1KeepsAlphaAtOrAbove128Opaque)
{
    const EncodedSpray spray =
        encode({solidFrame(32, 32, 200, 100, 50, 200)}, optionsFor(SprayFormat::Dxt1OneBitAlpha, true));
    // Alpha 200 is at least 128, so every decoded DXT1 pixel comes back opaque, yet the one-bit
    // alpha flag is still set.
    EXPECT_EQ(flagsOf(spray) & kit::kVtfFlagOneBitAlpha, kit::kVtfFlagOneBitAlpha);
    const kit::Bytes pixels = decoded(spray, 0, 0);
    ASSERT_EQ(pixels.size(), 32u * 32 * 4);
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        ASSERT_EQ(pixels[i], 255) << i;
}

TEST(EncodeSpray, SixteenBitFormatsStoreTheQuantizedLevelsExactly)
{
    for (SprayFormat format : {SprayFormat::Rgb565, SprayFormat::Bgra5551, SprayFormat::Bgra4444})
        for (bool dither : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(format) << " dither " << dither);
            // 64x64 onto a 64x64 canvas involves no resampling, so decoding must return exactly
            // what quantizeFrame produces for the same format and dither setting. The cast relies
            // on these formats sharing kit's numbers.
            EncodeOptions options = optionsFor(format, false, 64, 64);
            options.dither = dither;
            const RgbaFrame frame = gradientFrame(64, 64, 100);
            const EncodedSpray spray = encode({frame}, options);
            std::vector<std::uint8_t> expected = frame.pixels;
            quantizeFrame(expected, 64, static_cast<std::int32_t>(format), dither);
            EXPECT_EQ(decoded(spray, 0, 0), expected);
        }
}

TEST(EncodeSpray, CroppedPlanLosesTwoColumnsOnEachSide)
{
    RgbaFrame frame{256, 512, std::vector<std::uint8_t>(256 * 512 * 4)};
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
        // With width 256, (i / 4) % 256 is the pixel's column.
        frame.pixels[i] = static_cast<std::uint8_t>((i / 4) % 256); // the column
        frame.pixels[i + 3] = 255;
    }
    EncodeOptions options = optionsFor(SprayFormat::Rgba8888, false, 256, 512);
    // Without scaling the source columns are not resampled, so the crop's effect on them is
    // visible directly.
    options.scaleToFit = false;
    const EncodedSpray spray = encode({frame}, options);
    ASSERT_TRUE(spray.cropped);
    ASSERT_EQ(spray.width, 252);
    const kit::Bytes pixels = decoded(spray, 0, 0);
    ASSERT_EQ(pixels.size(), 252u * 512 * 4);
    // Output column x holds source column x + 2, and the bottom-right output pixel, column 251,
    // holds 253.
    for (std::size_t x : {0, 1, 125, 251})
        EXPECT_EQ(pixels[x * 4], x + 2);
    EXPECT_EQ(pixels[(511 * 252 + 251) * 4], 253);
}

TEST(EncodeSpray, ScaleToFitLeavesTransparentBands)
{
    // 300x150 scaled onto 256x256 becomes 256x128 centred vertically, leaving rows 0 to 63 and 192
    // to 255 transparent. Those bands set the eight-bit alpha flag even though the source is
    // opaque.
    const EncodedSpray spray =
        encode({solidFrame(300, 150, 40, 80, 120)}, optionsFor(SprayFormat::Rgba8888, false, 256, 256));
    const kit::Bytes pixels = decoded(spray, 0, 0);
    ASSERT_EQ(pixels.size(), 256u * 256 * 4);
    const auto alphaAt = [&](std::size_t x, std::size_t y) { return pixels[(y * 256 + x) * 4 + 3]; };
    for (std::size_t y : {0, 63, 192, 255})
        EXPECT_EQ(alphaAt(128, y), 0) << y;
    for (std::size_t y : {64, 128, 191})
        EXPECT_EQ(alphaAt(0, y), 255) << y;
    EXPECT_EQ(pixels[(128 * 256 + 128) * 4], 40);
    EXPECT_EQ(flagsOf(spray) & kit::kVtfFlagEightBitAlpha, kit::kVtfFlagEightBitAlpha);
}

TEST(EncodeSpray, PointSamplingKeepsPixelsCrisp)
{
    RgbaFrame checker = solidFrame(2, 2, 0, 0, 0);
    // Bytes 0 and 12 are the red channels of pixels 0 and 3, i.e. (0,0) and (1,1) of the 2x2
    // image.
    checker.pixels[0] = checker.pixels[12] = 255; // top-left and bottom-right red
    EncodeOptions options = optionsFor(SprayFormat::Rgba8888, true, 8, 8);
    options.sampling = SamplingMode::Point;
    const kit::Bytes pixels = decoded(encode({checker}, options), 0, 0);
    ASSERT_EQ(pixels.size(), 8u * 8 * 4);
    // Each source pixel must become a 4x4 block, with no blended colours at the block borders.
    for (std::size_t y = 0; y < 8; ++y)
        for (std::size_t x = 0; x < 8; ++x)
            ASSERT_EQ(pixels[(y * 8 + x) * 4], (x < 4) == (y < 4) ? 255 : 0) << x << "," << y;
}

TEST(EncodeSpray, CustomMipsAreFittedAndUsedInRotation)
{
    const FrameList frames{solidFrame(64, 64, 1, 1, 1), solidFrame(64, 64, 2, 2, 2)};
    // Three level-1 images for two frames: frames 0 and 1 take the first two. Level 2 has no
    // custom image and is resized from level 1, so it inherits 100 and 110. The level-5 entry is
    // never validated, even though its pixel list is empty.
    const CustomMips custom{
        {1, {solidFrame(8, 8, 100, 0, 0), solidFrame(8, 8, 110, 0, 0), solidFrame(8, 8, 120, 0, 0)}},
        {0, {}},                    // an empty list changes nothing
        {5, {RgbaFrame{3, 3, {}}}}, // a level the plan lacks is ignored
    };
    const EncodedSpray spray = encode(frames, optionsFor(SprayFormat::Rgba8888, true, 68, 68), custom);
    ASSERT_EQ(spray.mips, 3);
    const auto centreRed = [&](std::uint8_t mip, std::uint16_t frame, std::size_t edge) {
        return decoded(spray, mip, frame)[((edge / 2) * edge + edge / 2) * 4];
    };
    EXPECT_EQ(centreRed(0, 0, 68), 1);
    EXPECT_EQ(centreRed(0, 1, 68), 2);
    EXPECT_EQ(centreRed(1, 0, 34), 100);
    EXPECT_EQ(centreRed(1, 1, 34), 110);
    EXPECT_EQ(centreRed(2, 0, 17), 100); // resized from the custom level
    EXPECT_EQ(centreRed(2, 1, 17), 110);
}

TEST(EncodeSpray, CustomLevelZeroIsFittedWithoutTheCrop)
{
    const CustomMips custom{{0, {solidFrame(252, 512, 77, 0, 0)}}};
    EncodeOptions options = optionsFor(SprayFormat::Rgba8888, false, 256, 512);
    // The 252x512 custom image supplies level 0 of a 252-wide cropped plan, so the first output
    // pixel carries its red 77 at full alpha.
    const EncodedSpray spray = encode({solidFrame(256, 512, 1, 0, 0)}, options, custom);
    ASSERT_TRUE(spray.cropped);
    const kit::Bytes pixels = decoded(spray, 0, 0);
    EXPECT_EQ(pixels[0], 77);
    EXPECT_EQ(pixels[3], 255);
}

TEST(EncodeSpray, VerticalStripBecomesFrames)
{
    RgbaFrame strip{16, 64, {}};
    for (std::uint8_t k = 0; k < 4; ++k) {
        const RgbaFrame part = solidFrame(16, 16, static_cast<std::uint8_t>(50 * k), 0, 0);
        // Stacks four 16x16 blocks with red 0, 50, 100 and 150 from top to bottom into one 16x64
        // image.
        strip.pixels.insert(strip.pixels.end(), part.pixels.begin(), part.pixels.end());
    }
    EncodeOptions options = optionsFor(SprayFormat::Rgba8888, false, 0, 16);
    options.verticalStrip = true;
    const EncodedSpray spray = encode({strip}, options);
    ASSERT_EQ(spray.frames, 4);
    EXPECT_EQ(spray.width, 16);
    // Frame k's first pixel has red 50 * k, so the frames keep the strip's top-to-bottom order.
    for (std::uint16_t k = 0; k < 4; ++k)
        EXPECT_EQ(decoded(spray, 0, k)[0], 50 * k);
}

TEST(EncodeSpray, ReportsProgressPerFrameThenAfterValidation)
{
    std::vector<std::uint32_t> seen;
    const std::atomic<bool> cancel{false};
    encodeSpray(FrameList(3, solidFrame(8, 8, 1, 2, 3)), {}, optionsFor(SprayFormat::Dxt5, true), cancel,
                [&](std::uint32_t percent) { seen.push_back(percent); });
    // Three frames report 31, 63 and 95, which match 95 * k / 3 rounded down for k = 1 to 3. 100
    // comes once, after validation.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{31, 63, 95, 100}));
}

TEST(EncodeSpray, CancelStopsAtTheNextStep)
{
    struct Case {
        const char* name;
        bool setAtStart;
        std::uint32_t setAtPercent; // 0: never from the callback
        std::vector<std::uint32_t> seen;
    };
    // Cancelling up front reports nothing. Setting the flag inside the callback at 31 stops before
    // the second frame. Setting it at 95 stops before the file is written, so 100 is never seen.
    const Case cases[] = {
        {"before anything", true, 0, {}},
        {"before the second frame's first level", false, 31, {31}},
        {"before writing", false, 95, {31, 63, 95}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not const, because the progress callback sets it mid-encode.
        std::atomic<bool> cancel{c.setAtStart};
        std::vector<std::uint32_t> seen;
        const auto progress = [&](std::uint32_t percent) {
            seen.push_back(percent);
            if (percent == c.setAtPercent) cancel = true;
        };
        EXPECT_EQ(errorOf([&] {
                      encodeSpray(FrameList(3, solidFrame(8, 8, 1, 2, 3)), {}, optionsFor(SprayFormat::Dxt5, true),
                                  cancel, progress);
                  }),
                  "Cancelled");
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(EncodeSpray, RefusesBadInputWithItsText)
{
    const FrameList one{solidFrame(8, 8, 1, 2, 3)};
    const EncodeOptions options = optionsFor(SprayFormat::Dxt5, true);
    EXPECT_EQ(errorOf([&] { encode({}, options); }), "Choose at least one image");
    EXPECT_EQ(errorOf([&] { encode(one, optionsFor(SprayFormat::Rgba8888, false, 2048, 2048)); }),
              "Spray would exceed 512 KiB. Reduce resolution, frames, or switch to DXT compression.");
    RgbaFrame shortCustom = solidFrame(8, 8, 0, 0, 0);
    shortCustom.pixels.pop_back();
    // A custom image that breaks the size rule is refused with the same text as a bad frame.
    EXPECT_EQ(errorOf([&] { encode(one, options, {{0, {shortCustom}}}); }), "Invalid or oversized image dimensions");
}

TEST(EncodeSpray, CapsFramesAndUsedCustomImagesTogether)
{
    // 64 MiB of zero bytes each, built in place: copies of this size are slow
    // under the sanitizers.
    const auto large = [] { return RgbaFrame{4096, 4096, std::vector<std::uint8_t>(std::size_t{4096} * 4096 * 4)}; };
    FrameList frames;
    frames.push_back(large());
    EncodeOptions options = optionsFor(SprayFormat::Dxt1OneBitAlpha, true, 64, 64);
    options.scaleToFit = false; // spares resampling 64 MiB images

    // Exactly 128 MiB passes; four more bytes do not.
    CustomMips custom;
    custom[1].push_back(large());
    // 64x64 with mips has two levels, 64 and 32, so level 1 exists and its custom image counts
    // toward the cap.
    EXPECT_EQ(encode(frames, options, custom).mips, 2);
    custom[1].push_back(solidFrame(1, 1, 0, 0, 0));
    EXPECT_EQ(errorOf([&] { encode(frames, options, custom); }), "Combined input exceeds 128 MiB");

    // A level the plan does not have neither counts nor is looked at.
    CustomMips beyond;
    // Level 2 lies beyond the two-level plan, so 192 MiB of total input still passes.
    beyond[2].push_back(large());
    beyond[2].push_back(large());
    EXPECT_EQ(encode(frames, options, beyond).mips, 2);
}

} // namespace
} // namespace sprayui
