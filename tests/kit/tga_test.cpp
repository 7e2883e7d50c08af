#include <gtest/gtest.h>

#include "platform/kit/kit.h"
#include "tests/support/tga_builder.h"

namespace kit {
namespace {

Bytes picture(std::uint16_t w, std::uint16_t h)
{
    Bytes out(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x < w / 2 ? 10 : 200); // runs for the RLE packets
            p[1] = static_cast<std::uint8_t>(y * 20);
            p[2] = static_cast<std::uint8_t>(x * y);
            p[3] = static_cast<std::uint8_t>(255 - y);
        }
    return out;
}

struct TgaCase {
    int bits;
    bool rle;
    bool topOrigin;
};

class TgaDecode : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaDecode, GivesRgbaRowsTopToBottom)
{
    const std::uint16_t w = 7, h = 5;
    Bytes expected = picture(w, h);
    if (GetParam().bits == 24)
        for (std::size_t i = 3; i < expected.size(); i += 4)
            expected[i] = 255;
    const Bytes file = test::buildTga(picture(w, h), w, h, GetParam().bits, GetParam().rle, GetParam().topOrigin);
    ImageFormat f = 42;
    std::int32_t width = -1, height = -1, frames = -1;
    const Bytes pixels = decodeImageFile(file, f, width, height, frames);
    EXPECT_EQ(f, format::Rgba8888);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(pixels, expected);
    EXPECT_EQ(imageDataLength(f, width, height, 1) * frames, pixels.size());
}

INSTANTIATE_TEST_SUITE_P(RawAndRleBothOrigins, TgaDecode,
                         ::testing::Values(TgaCase{32, false, false}, TgaCase{32, false, true},
                                           TgaCase{32, true, false}, TgaCase{32, true, true}, TgaCase{24, false, false},
                                           TgaCase{24, true, true}));

Bytes decoded(const Bytes& file)
{
    ImageFormat f;
    std::int32_t w, h, n;
    return decodeImageFile(file, f, w, h, n);
}

// A 2 x 1 colour-mapped TGA: 8-bit indices into two 24-bit entries that
// stand for indexes firstEntry and firstEntry + 1.
Bytes indexedTga(std::uint8_t firstEntry)
{
    test::TgaLayout l;
    l.imageType = 1;
    l.depth = 8;
    l.descriptor = 0x20;
    l.width = 2;
    l.mapType = 1;
    l.mapFirst = firstEntry;
    l.mapBits = 24;
    l.map = {30, 20, 10, 60, 50, 40}; // BGR entries
    return test::buildTgaFile(l, {static_cast<std::uint8_t>(firstEntry + 1), firstEntry});
}

// The colour map holds the entries from its first-entry index on: an index
// names entry index - first.
TEST(TgaDecode, ColourMapStartsAtItsFirstEntryIndex)
{
    for (std::uint8_t firstEntry : {0, 3, 200}) {
        EXPECT_EQ(decoded(indexedTga(firstEntry)), (Bytes{40, 50, 60, 255, 10, 20, 30, 255})) << int(firstEntry);
    }
    Bytes below = indexedTga(3);
    below.back() = 2;
    Bytes past = indexedTga(3);
    past.back() = 5;
    EXPECT_TRUE(decoded(below).empty()) << "an index below the map";
    EXPECT_TRUE(decoded(past).empty()) << "an index past the map";
}

struct LayoutCase {
    const char* name;
    test::TgaLayout layout;
    Bytes pixelData;
    Bytes expected; // RGBA rows top to bottom
};

// 2 x 2 images from each origin and in the layouts writers use.
TEST(TgaDecode, ReadsEveryLayoutAsTheFormatDefinesIt)
{
    const auto layout = [](std::uint8_t type, std::uint8_t depth, std::uint8_t descriptor) {
        test::TgaLayout l;
        l.imageType = type;
        l.depth = depth;
        l.descriptor = descriptor;
        l.width = 2;
        l.height = 2;
        return l;
    };
    const Bytes a{255, 0, 0, 255}, b{0, 255, 0, 255}, c{0, 0, 255, 255}, d{255, 255, 255, 255};
    const auto rows = [](std::initializer_list<Bytes> pixels) {
        Bytes out;
        for (const Bytes& p : pixels)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Stored pixels in BGR: red, green, blue, white, in file order.
    const Bytes stored{0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
    test::TgaLayout mapped = layout(9, 8, 0x20);
    mapped.mapType = 1;
    mapped.mapFirst = 1;
    mapped.mapBits = 16;
    // 16-bit entries: opaque red, transparent green (attribute bit clear).
    mapped.map = {0x00, 0xFC, 0xE0, 0x03};
    test::TgaLayout mappedWithAlpha = mapped;
    mappedWithAlpha.descriptor = 0x21;
    test::TgaLayout wideIndexes = layout(1, 16, 0x20);
    wideIndexes.mapType = 1;
    wideIndexes.mapFirst = 300;
    wideIndexes.mapBits = 32;
    wideIndexes.map = {1, 2, 3, 4, 5, 6, 7, 8};

    const LayoutCase cases[] = {
        {"bottom left", layout(2, 24, 0x00), stored, rows({c, d, a, b})},
        {"bottom right", layout(2, 24, 0x10), stored, rows({d, c, b, a})},
        {"top left", layout(2, 24, 0x20), stored, rows({a, b, c, d})},
        {"top right", layout(2, 24, 0x30), stored, rows({b, a, d, c})},
        {"right to left, run-length",
         layout(10, 24, 0x30),
         {0x81, 0, 0, 255, 0x01, 255, 0, 0, 255, 255, 255},
         rows({a, a, d, c})},
        // 16 bits: A RRRRR GGGGG BBBBB; the attribute bit is alpha when declared.
        {"16-bit with one attribute bit",
         layout(2, 16, 0x21),
         {0x00, 0xFC, 0x00, 0x7C, 0x1F, 0x80, 0xE0, 0x03},
         rows({a, {255, 0, 0, 0}, c, {0, 255, 0, 0}})},
        {"16-bit without attribute bits",
         layout(2, 16, 0x20),
         {0x00, 0xFC, 0x00, 0x7C, 0x1F, 0x80, 0xE0, 0x03},
         rows({a, a, c, b})},
        {"15-bit", layout(2, 15, 0x21), {0x00, 0x7C, 0x00, 0x7C, 0x1F, 0x00, 0xFF, 0x7F}, rows({a, a, c, d})},
        {"32-bit",
         layout(2, 32, 0x28),
         {0, 0, 255, 9, 0, 255, 0, 255, 255, 0, 0, 0, 1, 2, 3, 4},
         rows({{255, 0, 0, 9}, b, {0, 0, 255, 0}, {3, 2, 1, 4}})},
        {"grey",
         layout(3, 8, 0x20),
         {0, 100, 200, 255},
         rows({{0, 0, 0, 255}, {100, 100, 100, 255}, {200, 200, 200, 255}, d})},
        {"grey with alpha, run-length",
         layout(11, 16, 0x28),
         {0x83, 50, 60},
         rows({{50, 50, 50, 60}, {50, 50, 50, 60}, {50, 50, 50, 60}, {50, 50, 50, 60}})},
        {"colour-mapped, 16-bit entries", mapped, {0x82, 1, 0x00, 2}, rows({a, a, a, {0, 255, 0, 255}})},
        {"colour-mapped, entry alpha", mappedWithAlpha, {0x82, 1, 0x00, 2}, rows({a, a, a, {0, 255, 0, 0}})},
        {"16-bit indexes",
         wideIndexes,
         {0x2C, 0x01, 0x2D, 0x01, 0x2D, 0x01, 0x2C, 0x01},
         rows({{3, 2, 1, 4}, {7, 6, 5, 8}, {7, 6, 5, 8}, {3, 2, 1, 4}})},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFormat f;
        std::int32_t w, h, n;
        EXPECT_EQ(decodeImageFile(test::buildTgaFile(c.layout, c.pixelData), f, w, h, n), c.expected);
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 2);
    }
}

TEST(TgaDecode, HeaderCanBeTgaOnlyWithAKnownTypeAndDepth)
{
    const struct {
        std::uint8_t type, depth;
        bool plausible;
    } cases[] = {{0, 0, true},   {0, 99, true}, {1, 8, true},     {9, 16, true},    {1, 24, false},
                 {2, 15, true},  {2, 16, true}, {10, 24, true},   {2, 32, true},    {2, 8, false},
                 {2, 13, false}, {3, 8, true},  {11, 16, true},   {3, 24, false},   {4, 8, false},
                 {12, 8, false}, {32, 8, true}, {0x4E, 8, false}, {'l', 'o', false}};
    for (const auto& c : cases) {
        Bytes header(18, 0);
        header[2] = c.type;
        header[16] = c.depth;
        EXPECT_EQ(tgaHeaderCanBeTga(header), c.plausible) << int(c.type) << "/" << int(c.depth);
        header.resize(16);
        const bool typeKnown = c.type == 0 || (c.type % 8 >= 1 && c.type % 8 <= 3 && c.type < 12) || c.type == 32;
        EXPECT_EQ(tgaHeaderCanBeTga(header), typeKnown) << "without a depth " << int(c.type);
    }
}

TEST(TgaDecode, RefusesWhatIsNotADecodableTga)
{
    const Bytes good = test::buildTga(picture(4, 4), 4, 4, 32, false, false);
    Bytes tooWide = test::buildTga(picture(1, 1), 1, 1, 32, true, false);
    tooWide[12] = 0x01;
    tooWide[13] = 0x40; // 16,385
    Bytes hugeWithoutPixels = test::buildTga(picture(1, 1), 1, 1, 32, false, false);
    hugeWithoutPixels[13] = hugeWithoutPixels[15] = 0x40; // 16,384 x 16,384 declared, one pixel present
    Bytes zeroHeight = good;
    zeroHeight[14] = 0;
    Bytes truncated = good;
    truncated.resize(truncated.size() - 1);
    Bytes rleTruncated = test::buildTga(picture(4, 4), 4, 4, 32, true, true);
    rleTruncated.resize(rleTruncated.size() - 1);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                 'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 6, 0,  0,   0};
    Bytes badBits = good;
    badBits[16] = 13;
    Bytes indexedTruncated = indexedTga(3);
    indexedTruncated.pop_back();
    test::TgaLayout noMap;
    noMap.imageType = 1;
    noMap.depth = 8;
    test::TgaLayout mapTypeTwo = noMap;
    mapTypeTwo.mapType = 2;
    mapTypeTwo.mapBits = 24;
    mapTypeTwo.map = {1, 2, 3};
    test::TgaLayout huffman = mapTypeTwo;
    huffman.mapType = 1;
    huffman.imageType = 32;
    test::TgaLayout noImage;
    noImage.imageType = 0;
    const Bytes cases[] = {{},
                           Bytes(10, 0),
                           tooWide,
                           hugeWithoutPixels,
                           zeroHeight,
                           truncated,
                           rleTruncated,
                           png,
                           badBits,
                           indexedTruncated,
                           test::buildTgaFile(noMap, {0}),
                           test::buildTgaFile(mapTypeTwo, {0}),
                           test::buildTgaFile(huffman, {0}),
                           test::buildTgaFile(noImage, {0, 0, 0})};
    for (const Bytes& file : cases) {
        ImageFormat f = 0;
        std::int32_t w = 9, h = 9, n = 9;
        EXPECT_TRUE(decodeImageFile(file, f, w, h, n).empty());
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(f, format::None);
    }
}

TEST(TgaDecode, AcceptsTheLargestEdge)
{
    const Bytes row(std::size_t{kMaxDecodedEdge} * 4, 255);
    const Bytes file = test::buildTga(row, kMaxDecodedEdge, 1, 32, true, true);
    ImageFormat f;
    std::int32_t w, h, n;
    EXPECT_EQ(decodeImageFile(file, f, w, h, n).size(), row.size());
    EXPECT_EQ(w, kMaxDecodedEdge);
}

} // namespace
} // namespace kit
