#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/vtf_builder.h"

namespace kit {
namespace {

using test::VtfLayout;

// Every place of the texture decodes to its own colour at its level's size
// (the place colours stay apart in every format).
void expectAllPlaces(const ParsedVtf& vtf, const VtfLayout& l)
{
    for (std::uint32_t m = 0; m < l.mips; ++m)
        for (std::uint32_t f = 0; f < l.frames; ++f)
            for (std::uint32_t c = 0; c < test::layoutFaces(l); ++c)
                for (std::uint32_t s = 0; s < test::levelEdge(l.depth, m); ++s) {
                    const std::uint32_t w = test::levelEdge(l.width, m), h = test::levelEdge(l.height, m);
                    ASSERT_EQ(vtfImageRgba(vtf, static_cast<std::uint8_t>(m), static_cast<std::uint16_t>(f),
                                           static_cast<std::uint8_t>(c), static_cast<std::uint16_t>(s)),
                              convertImageFormat(test::placeImage(l, m, f, c, s), l.format, format::Rgba8888,
                                                 static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)))
                        << "mip " << m << " frame " << f << " face " << c << " slice " << s;
                }
}

struct VersionCase {
    std::uint32_t minor;
    ImageFormat lowFormat;
};

class VtfVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VtfVersions, ReadsHeaderAndAddressesEveryFrameAndLevel)
{
    VtfLayout l;
    l.minor = GetParam().minor;
    l.width = 8;
    l.height = 4;
    l.frames = 3;
    l.mips = 4;
    l.flags = 0x2000 | 0x4;
    l.lowFormat = GetParam().lowFormat;
    l.lowWidth = 16;
    l.lowHeight = 8;
    const Bytes file = test::buildVtf(l);
    for (bool headerOnly : {true, false}) {
        const ParsedVtf vtf = parseVtfBytes(file, headerOnly, false);
        ASSERT_TRUE(vtfIsValid(vtf));
        EXPECT_EQ(vtfWidth(vtf, 0), 8);
        EXPECT_EQ(vtfHeight(vtf, 0), 4);
        EXPECT_EQ(vtfWidth(vtf, 3), 1);
        EXPECT_EQ(vtfHeight(vtf, 2), 1);
        EXPECT_EQ(vtfDepth(vtf, 0), 1);
        EXPECT_EQ(vtfFrameCount(vtf), 3);
        EXPECT_EQ(vtfMipCount(vtf), 4);
        EXPECT_EQ(vtfFlags(vtf), 0x2004u);
        EXPECT_EQ(vtfFormat(vtf), format::Rgba8888);
    }
    EXPECT_TRUE(vtfImageRgba(parseVtfBytes(file, true, false), 0, 0, 0, 0).empty());
    expectAllPlaces(parseVtfBytes(file, false, false), l);
}

INSTANTIATE_TEST_SUITE_P(AllVersions, VtfVersions,
                         ::testing::Values(VersionCase{0, format::Dxt1}, VersionCase{1, format::Dxt1},
                                           VersionCase{1, format::None}, VersionCase{2, format::Dxt1},
                                           VersionCase{3, format::Dxt1}, VersionCase{3, format::None},
                                           VersionCase{4, format::Dxt1}, VersionCase{5, format::Dxt5}));

struct CubeCase {
    std::uint32_t minor;
    std::uint16_t firstFrame;
    std::uint32_t faces;
};

class VtfCubeMaps : public ::testing::TestWithParam<CubeCase> {};

TEST_P(VtfCubeMaps, AddressesEveryFace)
{
    VtfLayout l;
    l.minor = GetParam().minor;
    l.firstFrame = GetParam().firstFrame;
    l.flags = kVtfFlagEnvMap;
    l.width = l.height = 4;
    l.frames = 2;
    l.mips = 3;
    ASSERT_EQ(test::layoutFaces(l), GetParam().faces);
    const ParsedVtf vtf = parseVtfBytes(test::buildVtf(l), false, false);
    ASSERT_TRUE(vtfIsValid(vtf));
    expectAllPlaces(vtf, l);
    EXPECT_TRUE(vtfImageRgba(vtf, 0, 0, static_cast<std::uint8_t>(GetParam().faces), 0).empty());
}

INSTANTIATE_TEST_SUITE_P(Faces, VtfCubeMaps,
                         ::testing::Values(CubeCase{1, 0, 7}, CubeCase{4, 0, 7}, CubeCase{4, 0xFFFF, 6},
                                           CubeCase{5, 0, 6}));

TEST(Vtf, VolumeTextureHalvesItsSlicesPerLevel)
{
    VtfLayout l;
    l.minor = 3;
    l.width = 8;
    l.height = 8;
    l.depth = 4;
    l.mips = 4;
    l.frames = 2;
    const ParsedVtf vtf = parseVtfBytes(test::buildVtf(l), false, false);
    ASSERT_TRUE(vtfIsValid(vtf));
    EXPECT_EQ(vtfDepth(vtf, 0), 4);
    EXPECT_EQ(vtfDepth(vtf, 1), 2);
    EXPECT_EQ(vtfDepth(vtf, 3), 1);
    expectAllPlaces(vtf, l);
    EXPECT_TRUE(vtfImageRgba(vtf, 1, 0, 0, 2).empty());
}

TEST(Vtf, ZeroDepthReadsAsAFlatTexture)
{
    VtfLayout l;
    l.minor = 2;
    l.depth = 0;
    const ParsedVtf vtf = parseVtfBytes(test::buildVtf(l), false, false);
    ASSERT_TRUE(vtfIsValid(vtf));
    EXPECT_EQ(vtfDepth(vtf, 0), 1);
    EXPECT_EQ(vtfImageRgba(vtf, 0, 0, 0, 0).size(), 4u * 4 * 4);
}

TEST(Vtf, NonSquareLevelsStopAtOnePixel)
{
    VtfLayout l;
    l.width = 16;
    l.height = 4;
    l.mips = 5;
    const ParsedVtf vtf = parseVtfBytes(test::buildVtf(l), false, false);
    const std::pair<int, int> sizes[] = {{16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    for (std::uint8_t m = 0; m < 5; ++m) {
        EXPECT_EQ(vtfWidth(vtf, m), sizes[m].first);
        EXPECT_EQ(vtfHeight(vtf, m), sizes[m].second);
        EXPECT_EQ(vtfImageRgba(vtf, m, 0, 0, 0).size(), std::size_t(sizes[m].first * sizes[m].second * 4));
    }
}

// Every writable format, block formats included: these hold whole 4 x 4
// blocks and the decoded image is cut to the level's size.
TEST(Vtf, AddressesEveryFrameAndLevelOfEveryWritableFormat)
{
    for (ImageFormat f = 0; f <= format::Uvlx8888; ++f) {
        if (!isWritableFormat(f)) continue;
        VtfLayout l;
        l.format = f;
        l.width = 6;
        l.height = 10;
        l.mips = 4;
        l.frames = 2;
        const ParsedVtf vtf = parseVtfBytes(test::buildVtf(l), false, false);
        ASSERT_TRUE(vtfIsValid(vtf)) << f;
        expectAllPlaces(vtf, l);
    }
}

TEST(Vtf, FormatsThatCannotBeDecodedGiveEmptyImages)
{
    VtfLayout l;
    l.format = format::Rgba16161616F;
    const ParsedVtf vtf =
        parseVtfBytes(test::buildVtf(l, [](auto, auto, auto, auto) { return Bytes(4 * 4 * 8); }), false, false);
    ASSERT_TRUE(vtfIsValid(vtf));
    EXPECT_TRUE(vtfImageRgba(vtf, 0, 0, 0, 0).empty());
}

struct MalformedCase {
    const char* name;
    std::function<void(VtfLayout&)> layout;
    std::function<void(Bytes&)> damage;
    bool headerValid;
};

Bytes withLength(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

TEST(Vtf, MalformedFilesAreInvalidAndDecodeNothing)
{
    const MalformedCase cases[] = {
        {"empty", {}, [](Bytes& b) { b.clear(); }, false},
        {"signature", {}, [](Bytes& b) { b[0] = 'X'; }, false},
        {"major 8", {}, [](Bytes& b) { b[4] = 8; }, false},
        {"minor 6", {}, [](Bytes& b) { b[8] = 6; }, false},
        {"header cut", {}, [](Bytes& b) { b = withLength(b, 63); }, false},
        {"7.2 header cut", [](VtfLayout& l) { l.minor = 2; }, [](Bytes& b) { b = withLength(b, 70); }, false},
        {"image data cut", {}, [](Bytes& b) { b.pop_back(); }, true},
        {"zero width", [](VtfLayout& l) { l.width = 0; }, {}, false},
        {"zero height", [](VtfLayout& l) { l.height = 0; }, {}, false},
        {"zero frames", [](VtfLayout& l) { l.frames = 0; }, {}, false},
        {"zero mips", [](VtfLayout& l) { l.mips = 0; }, {}, false},
        {"mip count 33", {}, [](Bytes& b) { b[56] = 33; }, false},
        {"huge frame count", {}, [](Bytes& b) { test::put16(b, 24, 0xFFFF); }, true},
        {"huge edges", {}, [](Bytes& b) { test::put32(b, 16, 0xFFFFFFFF); }, true},
        {"huge volume", [](VtfLayout& l) { l.minor = 2; },
         [](Bytes& b) {
             test::put32(b, 16, 0xFFFFFFFF);
             test::put16(b, 24, 0xFFFF);
             test::put16(b, 63, 0xFFFF);
             b[56] = 16;
             test::put32(b, 52, format::Rgba16161616F);
         },
         true},
        {"unknown format", {}, [](Bytes& b) { test::put32(b, 52, 99); }, false},
        {"negative format", {}, [](Bytes& b) { test::put32(b, 52, 0xFFFFFFF0); }, false},
        {"unknown low-res format",
         [](VtfLayout& l) {
             l.lowFormat = format::Dxt1;
             l.lowWidth = l.lowHeight = 4;
         },
         [](Bytes& b) { test::put32(b, 57, 77); }, true},
        {"header size past the end", {}, [](Bytes& b) { test::put32(b, 12, 0x7FFFFFFF); }, false},
        {"header size below its fields", [](VtfLayout& l) { l.minor = 3; }, [](Bytes& b) { test::put32(b, 12, 80); },
         false},
        {"huge resource count", [](VtfLayout& l) { l.minor = 3; }, [](Bytes& b) { test::put32(b, 68, 0x20000000); },
         false},
        {"resource offset past the end", [](VtfLayout& l) { l.minor = 4; },
         [](Bytes& b) { test::put32(b, 84, 0xFFFFFFF0); }, true},
        {"image runs past the end", [](VtfLayout& l) { l.minor = 4; },
         [](Bytes& b) { test::put32(b, 84, static_cast<std::uint32_t>(b.size() - 8)); }, true},
        {"no high-res resource", [](VtfLayout& l) { l.minor = 3; }, [](Bytes& b) { b[80] = 0x10; }, true},
        {"high-res resource without data", [](VtfLayout& l) { l.minor = 5; }, [](Bytes& b) { b[83] = 0x02; }, true},
    };
    for (const MalformedCase& c : cases) {
        VtfLayout l;
        l.width = 8;
        l.height = 8;
        l.mips = 2;
        l.frames = 2;
        if (c.layout) c.layout(l);
        Bytes file = test::buildVtf(l, [&](auto m, auto f, auto face, auto s) {
            return l.width && l.height ? test::placeImage(l, m, f, face, s) : Bytes{};
        });
        if (c.damage) c.damage(file);
        SCOPED_TRACE(c.name);
        const ParsedVtf full = parseVtfBytes(file, false, false);
        EXPECT_FALSE(vtfIsValid(full));
        EXPECT_EQ(vtfWidth(full, 0), 0);
        EXPECT_EQ(vtfHeight(full, 0), 0);
        EXPECT_EQ(vtfFrameCount(full), 0);
        EXPECT_EQ(vtfMipCount(full), 0);
        EXPECT_TRUE(vtfImageRgba(full, 0, 0, 0, 0).empty());
        EXPECT_EQ(vtfIsValid(parseVtfBytes(file, true, false)), c.headerValid);
    }
}

// Writers differ in how far they pad the header: any size that holds every
// field of its version is taken, and the images follow it.
TEST(Vtf, HeaderSizeMayEndAtTheLastFieldOfItsVersion)
{
    const struct {
        std::uint32_t minor, headerSize;
        bool valid;
    } cases[] = {{0, 63, true}, {1, 63, true}, {1, 65, true},  {1, 62, false},
                 {2, 65, true}, {2, 72, true}, {2, 64, false}, {2, 63, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minor) + "/" + std::to_string(c.headerSize));
        VtfLayout l;
        l.minor = c.minor;
        l.headerSize = c.headerSize;
        l.width = 2;
        l.height = 2;
        l.mips = 2;
        l.frames = 2;
        const Bytes file = test::buildVtf(l);
        const ParsedVtf header = parseVtfBytes(file, true, false);
        const ParsedVtf full = parseVtfBytes(file, false, false);
        EXPECT_EQ(vtfIsValid(header), c.valid);
        EXPECT_EQ(vtfIsValid(full), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(vtfWidth(full, 0), 2);
        EXPECT_EQ(vtfFrameCount(full), 2);
        expectAllPlaces(full, l);
    }
}

TEST(Vtf, DecodesWholeOnlyWhenEveryFrameAndLevelDecodes)
{
    VtfLayout l;
    l.width = 8;
    l.height = 8;
    l.mips = 3;
    l.frames = 2;
    const Bytes file = test::buildVtf(l);
    int framesSeen = 0;
    EXPECT_TRUE(vtfDecodesWhole(parseVtfBytes(file, false, false), [&] { ++framesSeen; }));
    EXPECT_EQ(framesSeen, 2);
    EXPECT_TRUE(vtfDecodesWhole(parseVtfBytes(file, false, false)));

    EXPECT_FALSE(vtfDecodesWhole(parseVtfBytes(file, true, false))) << "a header-only parse holds no images";
    EXPECT_FALSE(vtfDecodesWhole(ParsedVtf{}));
    VtfLayout undecodable = l;
    undecodable.format = format::P8;
    EXPECT_FALSE(vtfDecodesWhole(parseVtfBytes(
        test::buildVtf(undecodable, [&](auto m, auto, auto,
                                        auto) { return Bytes(imageDataLength(format::P8, 8 >> m, 8 >> m, 1), 0); }),
        false, false)));
    EXPECT_THROW(vtfDecodesWhole(parseVtfBytes(file, false, false), [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

TEST(Vtf, OutOfRangePlacesGiveEmptyImages)
{
    VtfLayout l;
    l.mips = 2;
    l.frames = 2;
    const ParsedVtf vtf = parseVtfBytes(test::buildVtf(l), false, false);
    EXPECT_TRUE(vtfImageRgba(vtf, 2, 0, 0, 0).empty());
    EXPECT_TRUE(vtfImageRgba(vtf, 0, 2, 0, 0).empty());
    EXPECT_TRUE(vtfImageRgba(vtf, 0, 0, 1, 0).empty());
    EXPECT_TRUE(vtfImageRgba(vtf, 0, 0, 0, 1).empty());
    EXPECT_TRUE(vtfImageRgba(ParsedVtf{}, 0, 0, 0, 0).empty());
}

TEST(Vtf, LoadsFilesAndThrowsForOnesThatCannotBeRead)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kestrava_kit_test.vtf";
    VtfLayout l;
    l.frames = 2;
    const Bytes file = test::buildVtf(l);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const ParsedVtf vtf = loadVtfFile(path, false);
    EXPECT_EQ(vtfFrameCount(vtf), 2);
    EXPECT_FALSE(vtfImageRgba(vtf, 0, 1, 0, 0).empty());
    std::filesystem::remove(path);
    EXPECT_THROW(loadVtfFile(path, false), std::exception);
}

TEST(Vtf, TrailingBytesAfterTheImagesAreAllowed)
{
    Bytes file = test::buildVtf(VtfLayout{});
    file.resize(file.size() + 100, 0xAB);
    EXPECT_TRUE(vtfIsValid(parseVtfBytes(file, false, false)));
}

} // namespace
} // namespace kit
