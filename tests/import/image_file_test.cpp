#include <gtest/gtest.h>

#include <cstring>

#include "spray/encode.h"
#include "spray/import/image_file.h"
#include "spray/vtf_writer.h"
#include "tests/support/import_fixtures.h"

namespace sprayui {
namespace {

using test::Bytes;
using test::errorOf;
using test::patternRgba;
using test::TempFolder;
using test::tgaFile;

constexpr std::int32_t kRgba8888 = 0;
constexpr std::int32_t kRgb888 = 2;

// The RGBA8888 image of level `mip` and frame `frame` in the VTFs below.
Bytes levelImage(std::uint16_t width, std::uint16_t height, std::uint8_t mip, std::uint16_t frame)
{
    const std::uint32_t w = std::max(1, width >> mip);
    const std::uint32_t h = std::max(1, height >> mip);
    return patternRgba(w, h, static_cast<std::uint8_t>(mip * 40 + frame * 7));
}

Bytes rgbaVtf(std::uint16_t width, std::uint16_t height, std::uint16_t frames, std::uint8_t mips,
              std::uint32_t flags = 0)
{
    std::vector<Bytes> images;
    for (std::uint8_t m = 0; m < mips; ++m) {
        for (std::uint16_t f = 0; f < frames; ++f)
            images.push_back(levelImage(width, height, m, f));
    }
    return writeVtf(width, height, frames, mips, kRgba8888, flags, images);
}

// The same texture as a version 7.2 file, whose header carries a depth.
Bytes withDepth(Bytes vtf, std::uint16_t depth)
{
    vtf[8] = 2;
    vtf[12] = 80;
    vtf.insert(vtf.begin() + 64, 16, 0);
    test::put16(vtf, 63, depth);
    return vtf;
}

// One frame of seven faces (a cube map with its sphere map); face f holds
// the image of "frame" f.
Bytes cubeMap(std::uint16_t width, std::uint16_t height)
{
    Bytes vtf = rgbaVtf(width, height, 7, 1, 0x4000);
    test::put16(vtf, 24, 1);
    return vtf;
}

// A texture in a format that parses but that no decoder reads.
Bytes undecodableVtf(std::uint16_t width, std::uint16_t height, std::uint8_t mips)
{
    constexpr std::int32_t kUvlx8888 = 26;
    std::vector<Bytes> images;
    for (std::uint8_t m = 0; m < mips; ++m)
        images.push_back(levelImage(width, height, m, 0));
    return writeVtf(width, height, 1, mips, kUvlx8888, 0, images);
}

TEST(SniffImageHeaderTest, RefusesShortHeadersAndOutOfBoundsSizes)
{
    const struct {
        size_t length;
        std::uint32_t width, height;
        const char* error;
    } cases[] = {
        {15, 1, 1, "Incomplete image header"},
        {0, 1, 1, "Incomplete image header"},
        {16, 1, 1, "(no error)"},
        {16, 0, 1, "Image exceeds the 128 MiB decoded limit"},
        {16, 1, 0, "Image exceeds the 128 MiB decoded limit"},
        {16, 16385, 1, "Image exceeds the 128 MiB decoded limit"},
        {16, 1, 16385, "Image exceeds the 128 MiB decoded limit"},
        {16, 65535, 65535, "Image exceeds the 128 MiB decoded limit"},
        {16, 16384, 16384, "Image exceeds the 128 MiB decoded limit"},
        {18, 8192, 4096, "(no error)"},
        {18, 8192, 4097, "Image exceeds the 128 MiB decoded limit"},
        {16, 16384, 2048, "(no error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        Bytes header(std::max<size_t>(c.length, 16), 0);
        test::put16(header, 12, c.width);
        test::put16(header, 14, c.height);
        header.resize(c.length);
        EXPECT_EQ(errorOf([&] { sniffImageHeader(header); }), c.error);
    }
}

// A file that is no TGA at all says so, rather than naming the size limit
// that its bytes 12 to 15 would break.
TEST(SniffImageHeaderTest, RefusesHeadersThatCannotBeTga)
{
    const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                    'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 6, 0,  0,   0};
    const std::string text = "Sprays and the images they come from, a note.";
    const struct {
        const char* name;
        Bytes header;
    } cases[] = {
        {"PNG", png},
        {"text", Bytes(text.begin(), text.end())},
        {"unknown image type",
         [] {
             Bytes b(18, 0);
             b[2] = 4;
             return b;
         }()},
        {"true colour of 8 bits",
         [] {
             Bytes b(18, 0);
             b[2] = 2;
             b[16] = 8;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { sniffImageHeader(c.header); }), "Unsupported image or decoded input exceeds 128 MiB");
    }
    TempFolder folder;
    EXPECT_EQ(errorOf([&] { importImageFile(folder.write("photo.tga", cases[0].header)); }),
              "Unsupported image or decoded input exceeds 128 MiB");
}

TEST(ImportImageFileTest, DecodesRawAndRunLengthTgaInBothRowOrders)
{
    TempFolder folder;
    Bytes rgba = patternRgba(5, 3, 9);
    // A solid row gives the run-length encoder runs to write.
    for (std::uint32_t x = 0; x < 5; ++x)
        std::memcpy(rgba.data() + (5 + x) * 4, "\x10\x20\x30\x40", 4);
    for (bool rle : {false, true}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::string(rle ? "rle " : "raw ") + (topDown ? "top-down" : "bottom-up"));
            const auto path = folder.write("image.tga", tgaFile(5, 3, rgba, rle, topDown));
            const FrameList frames = importImageFile(path);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].width, 5);
            EXPECT_EQ(frames[0].height, 3);
            EXPECT_EQ(frames[0].pixels, rgba);
        }
    }
}

TEST(ImportImageFileTest, ExtensionCaseDoesNotMatter)
{
    TempFolder folder;
    const Bytes rgba = patternRgba(2, 2, 1);
    const FrameList tga = importImageFile(folder.write("upper.TGA", tgaFile(2, 2, rgba, false, true)));
    ASSERT_EQ(tga.size(), 1u);
    EXPECT_EQ(tga[0].pixels, rgba);

    const FrameList vtf = importImageFile(folder.write("upper.VTF", rgbaVtf(4, 4, 2, 1)));
    ASSERT_EQ(vtf.size(), 2u);
    EXPECT_EQ(vtf[1].pixels, levelImage(4, 4, 0, 1));
}

TEST(ImportImageFileTest, TakesMipZeroOfEveryVtfFrameWhateverItsFlagsAndSize)
{
    TempFolder folder;
    const struct {
        const char* name;
        Bytes vtf;
        std::uint16_t width, height;
        size_t frames;
    } cases[] = {
        {"animated with mips", rgbaVtf(16, 8, 3, 4), 16, 8, 3},
        {"environment map flag is not examined", cubeMap(4, 4), 4, 4, 1},
        {"edges beyond a spray's", rgbaVtf(4096, 4, 1, 1), 4096, 4, 1},
        {"depth is not examined", withDepth(rgbaVtf(4, 4, 1, 1), 1), 4, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameList frames = importImageFile(folder.write("in.vtf", c.vtf));
        ASSERT_EQ(frames.size(), c.frames);
        for (size_t f = 0; f < frames.size(); ++f) {
            EXPECT_EQ(frames[f].width, c.width);
            EXPECT_EQ(frames[f].height, c.height);
            EXPECT_EQ(frames[f].pixels, levelImage(c.width, c.height, 0, static_cast<std::uint16_t>(f)));
        }
    }
}

TEST(ImportImageFileTest, RefusesBadFilesWithTheirMessages)
{
    TempFolder folder;
    Bytes oversized = rgbaVtf(4, 4, 1, 1);
    test::put16(oversized, 16, 4096);
    test::put16(oversized, 18, 4096);
    test::put16(oversized, 24, 3); // 4096 x 4096 x 3 frames x 4 > 128 MiB
    Bytes zeroWidth = rgbaVtf(4, 4, 1, 1);
    test::put16(zeroWidth, 16, 0);
    Bytes noFrames = rgbaVtf(4, 4, 1, 1);
    test::put16(noFrames, 24, 0);
    const Bytes tga = tgaFile(4, 4, patternRgba(4, 4, 0), false, true);
    Bytes unknownTgaType = tga;
    unknownTgaType[2] = 99;
    Bytes wideTga = tga;
    test::put16(wideTga, 12, 16385);

    const struct {
        const char* name;
        const char* file;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"empty TGA", "empty.tga", {}, "Could not read image, or input exceeds 64 MiB"},
        {"empty VTF", "empty.vtf", {}, "Could not read image, or input exceeds 64 MiB"},
        {"not a VTF", "text.vtf", Bytes(100, 'x'), "Invalid or oversized VTF"},
        {"VTF beyond the decoded limit", "big.vtf", oversized, "Invalid or oversized VTF"},
        {"VTF of zero width", "zero.vtf", zeroWidth, "Invalid or oversized VTF"},
        {"VTF without frames", "none.vtf", noFrames, "Invalid or oversized VTF"},
        {"VTF whose image cannot be decoded", "uvlx.vtf", undecodableVtf(4, 4, 1),
         "Invalid or oversized image dimensions"},
        {"short TGA header", "short.tga", Bytes(15, 0), "Incomplete image header"},
        {"TGA too wide", "wide.tga", wideTga, "Image exceeds the 128 MiB decoded limit"},
        {"TGA of an unknown type", "type.tga", unknownTgaType, "Unsupported image or decoded input exceeds 128 MiB"},
        {"TGA that is no TGA", "junk.tga", Bytes(64, 0x11), "Unsupported image or decoded input exceeds 128 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.write(c.file, c.bytes);
        EXPECT_EQ(errorOf([&] { importImageFile(path); }), c.error);
    }
    EXPECT_EQ(errorOf([&] { importImageFile(folder.path() / "missing.tga"); }),
              "Could not read image, or input exceeds 64 MiB");
    EXPECT_EQ(errorOf([&] { importImageFile(folder.path()); }), "Could not read image, or input exceeds 64 MiB");
}

TEST(ImportImageFileTest, ReadsFilesUpToSixtyFourMebibytes)
{
    TempFolder folder;
    // A valid 2 x 2 TGA padded to the limit reads; one byte more is refused unread.
    Bytes file = tgaFile(2, 2, patternRgba(2, 2, 4), false, true);
    file.resize(kImageFileLimit, 0);
    const FrameList frames = importImageFile(folder.write("limit.tga", file));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pixels, patternRgba(2, 2, 4));
    file.push_back(0);
    EXPECT_EQ(errorOf([&] { importImageFile(folder.write("over.tga", file)); }),
              "Could not read image, or input exceeds 64 MiB");
}

TEST(LoadSprayVtfTest, LoadsEveryMipLevelOfEveryFrame)
{
    TempFolder folder;
    const Bytes file = rgbaVtf(64, 64, 3, 7);
    const LoadedSpray loaded = loadSprayVtf(folder.write("spray.vtf", file));
    EXPECT_EQ(loaded.spray.vtf, file);
    EXPECT_EQ(loaded.spray.width, 64);
    EXPECT_EQ(loaded.spray.height, 64);
    EXPECT_EQ(loaded.spray.frames, 3);
    EXPECT_EQ(loaded.spray.mips, 7);
    EXPECT_FALSE(loaded.spray.cropped);
    ASSERT_EQ(loaded.frames.size(), 3u);
    for (std::uint16_t f = 0; f < 3; ++f) {
        EXPECT_EQ(loaded.frames[f].width, 64);
        EXPECT_EQ(loaded.frames[f].pixels, levelImage(64, 64, 0, f));
    }
    ASSERT_EQ(loaded.customMips.size(), 6u);
    std::uint16_t edge = 64;
    for (std::uint8_t m = 1; m < 7; ++m) {
        edge /= 2;
        SCOPED_TRACE(static_cast<int>(m));
        ASSERT_EQ(loaded.customMips.count(m), 1u);
        const FrameList& level = loaded.customMips.at(m);
        ASSERT_EQ(level.size(), 3u);
        for (std::uint16_t f = 0; f < 3; ++f) {
            EXPECT_EQ(level[f].width, edge);
            EXPECT_EQ(level[f].height, edge);
            EXPECT_EQ(level[f].pixels, levelImage(64, 64, m, f));
        }
    }
}

TEST(LoadSprayVtfTest, LoadsASprayTheEncoderWrote)
{
    TempFolder folder;
    EncodeOptions options;
    options.format = SprayFormat::Rgba8888;
    options.width = 68;
    options.height = 68;
    const FrameList input{RgbaFrame{68, 68, patternRgba(68, 68, 1, true)},
                          RgbaFrame{68, 68, patternRgba(68, 68, 2, true)}};
    std::atomic<bool> cancel{false};
    const EncodedSpray spray = encodeSpray(input, {}, options, cancel, {});
    ASSERT_EQ(spray.mips, 3); // 68, 34, 17

    const LoadedSpray loaded = loadSprayVtf(folder.write("encoded.vtf", spray.vtf));
    EXPECT_EQ(loaded.spray, spray);
    ASSERT_EQ(loaded.frames.size(), 2u);
    EXPECT_EQ(loaded.frames[1].pixels, input[1].pixels);
    ASSERT_EQ(loaded.customMips.size(), 2u);
    EXPECT_EQ(loaded.customMips.at(1)[0].width, 34);
    EXPECT_EQ(loaded.customMips.at(2)[1].width, 17);
    EXPECT_EQ(loaded.customMips.at(2)[1].pixels.size(), 17u * 17 * 4);
}

TEST(LoadSprayVtfTest, LevelEdgesOfANonSquareSprayStopAtOne)
{
    TempFolder folder;
    const LoadedSpray loaded = loadSprayVtf(folder.write("wide.vtf", rgbaVtf(16, 4, 1, 5)));
    ASSERT_EQ(loaded.frames.size(), 1u);
    EXPECT_EQ(loaded.frames[0].width, 16);
    const std::pair<std::uint16_t, std::uint16_t> edges[] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
    ASSERT_EQ(loaded.customMips.size(), 4u);
    for (std::uint8_t m = 1; m <= 4; ++m) {
        SCOPED_TRACE(static_cast<int>(m));
        const FrameList& level = loaded.customMips.at(m);
        ASSERT_EQ(level.size(), 1u);
        EXPECT_EQ(level[0].width, edges[m - 1].first);
        EXPECT_EQ(level[0].height, edges[m - 1].second);
        EXPECT_EQ(level[0].pixels, levelImage(16, 4, m, 0));
    }
}

TEST(LoadSprayVtfTest, OneLevelGivesNoCustomMips)
{
    TempFolder folder;
    const LoadedSpray loaded = loadSprayVtf(folder.write("flat.vtf", rgbaVtf(2048, 16, 1, 1)));
    EXPECT_EQ(loaded.frames.size(), 1u);
    EXPECT_EQ(loaded.frames[0].width, 2048);
    EXPECT_TRUE(loaded.customMips.empty());
}

TEST(LoadSprayVtfTest, AcceptsFilesUpToTheSpraySizeLimit)
{
    TempFolder folder;
    // 2048 x 16 RGB888 with trailing bytes up to exactly 512 KiB.
    std::vector<Bytes> images{Bytes(2048 * 16 * 3, 0x5A)};
    Bytes file = writeVtf(2048, 16, 1, 1, kRgb888, 0, images);
    file.resize(kSpraySizeLimit, 0);
    const LoadedSpray loaded = loadSprayVtf(folder.write("limit.vtf", file));
    EXPECT_EQ(loaded.spray.vtf.size(), kSpraySizeLimit);
    ASSERT_EQ(loaded.frames.size(), 1u);
    EXPECT_EQ(loaded.frames[0].pixels[0], 0x5A);
    EXPECT_EQ(loaded.frames[0].pixels[3], 255);

    file.push_back(0);
    EXPECT_EQ(errorOf([&] { loadSprayVtf(folder.write("over.vtf", file)); }),
              "Could not read VTF, or it exceeds 512 KiB");
}

TEST(LoadSprayVtfTest, RefusesFilesThatAreNoUsableSpray)
{
    TempFolder folder;
    const auto patched = [](Bytes vtf, size_t at, std::uint32_t value) {
        test::put16(vtf, at, value);
        return vtf;
    };
    Bytes noMips = rgbaVtf(4, 4, 1, 1);
    noMips[56] = 0;
    Bytes truncated = rgbaVtf(8, 8, 2, 2);
    truncated.resize(truncated.size() - 1);

    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"empty", {}, "Could not read VTF, or it exceeds 512 KiB"},
        {"not a VTF", Bytes(200, 'v'), "Invalid spray VTF"},
        {"zero width", patched(rgbaVtf(4, 4, 1, 1), 16, 0), "Invalid spray VTF"},
        {"zero height", patched(rgbaVtf(4, 4, 1, 1), 18, 0), "Invalid spray VTF"},
        {"no frames", patched(rgbaVtf(4, 4, 1, 1), 24, 0), "Invalid spray VTF"},
        {"width 2049", patched(rgbaVtf(4, 4, 1, 1), 16, 2049), "Invalid spray VTF"},
        {"height 2049", patched(rgbaVtf(4, 4, 1, 1), 18, 2049), "Invalid spray VTF"},
        {"environment map", rgbaVtf(4, 4, 1, 1, 0x4000), "Invalid spray VTF"},
        {"depth 2", withDepth(rgbaVtf(4, 4, 1, 1), 2), "Invalid spray VTF"},
        {"no mip levels", noMips, "Invalid spray VTF"},
        {"thirteen mip levels", rgbaVtf(1, 1, 1, 13), "Invalid VTF mip count"},
        // The full parse fails, and a failed parse reports no mip levels.
        {"image data cut short", truncated, "Invalid VTF mip count"},
        {"level that cannot be decoded", undecodableVtf(8, 8, 2), "Incomplete VTF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.write("bad.vtf", c.bytes);
        EXPECT_EQ(errorOf([&] { loadSprayVtf(path); }), c.error);
    }
    EXPECT_EQ(errorOf([&] { loadSprayVtf(folder.path() / "missing.vtf"); }),
              "Could not read VTF, or it exceeds 512 KiB");
}

TEST(LoadSprayVtfTest, AcceptsAVersionWithADepthOfOne)
{
    TempFolder folder;
    const LoadedSpray loaded = loadSprayVtf(folder.write("v72.vtf", withDepth(rgbaVtf(8, 8, 1, 2), 1)));
    ASSERT_EQ(loaded.frames.size(), 1u);
    EXPECT_EQ(loaded.frames[0].pixels, levelImage(8, 8, 0, 0));
    EXPECT_EQ(loaded.customMips.at(1)[0].pixels, levelImage(8, 8, 1, 0));
}

// Another VTF library writes headers of 63 (7.1) and 65 (7.2) bytes, each
// ending at the last field of its version.
TEST(LoadSprayVtfTest, AcceptsHeadersThatEndAtTheirLastField)
{
    TempFolder folder;
    Bytes v71 = rgbaVtf(8, 8, 1, 2);
    v71[12] = 63;
    v71.erase(v71.begin() + 63);
    Bytes v72 = withDepth(rgbaVtf(8, 8, 1, 2), 1);
    v72[12] = 65;
    v72.erase(v72.begin() + 65, v72.begin() + 80);
    for (const Bytes& vtf : {v71, v72}) {
        const LoadedSpray loaded = loadSprayVtf(folder.write("short.vtf", vtf));
        ASSERT_EQ(loaded.frames.size(), 1u);
        EXPECT_EQ(loaded.frames[0].pixels, levelImage(8, 8, 0, 0));
        EXPECT_EQ(loaded.customMips.at(1)[0].pixels, levelImage(8, 8, 1, 0));
    }
    Bytes tooShort = withDepth(rgbaVtf(8, 8, 1, 2), 1);
    tooShort[12] = 64;
    tooShort.erase(tooShort.begin() + 64, tooShort.begin() + 80);
    EXPECT_EQ(errorOf([&] { loadSprayVtf(folder.write("cut.vtf", tooShort)); }), "Invalid spray VTF");
}

} // namespace
} // namespace sprayui
