#include <gtest/gtest.h>

#include "spray/import/orientation.h"
#include "tests/support/import_fixtures.h"

namespace sprayui {
namespace {

using test::Bytes;
using test::TempFolder;

// SOI, an APP0 segment, then an APP1 EXIF segment holding a TIFF structure
// whose first directory has `entries` (tag, type, count, value) in the given
// byte order, then the start of the image data.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint16_t value;
};

Bytes jpegHead(bool bigEndian, std::initializer_list<Entry> entries)
{
    const std::uint8_t order = bigEndian ? 'M' : 'I';
    // SOI, APP0, then APP1 whose length is filled in below, "Exif", the TIFF header.
    Bytes out{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, order, order};
    const auto put16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(bigEndian ? v >> 8 : v));
        out.push_back(static_cast<std::uint8_t>(bigEndian ? v : v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(bigEndian ? v >> 16 : v & 0xFFFF);
        put16(bigEndian ? v & 0xFFFF : v >> 16);
    };
    put16(42);
    put32(8);
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        put16(e.value);
        put16(0);
    }
    put32(0);
    const size_t length = out.size() - 10;
    out[10] = static_cast<std::uint8_t>(length >> 8);
    out[11] = static_cast<std::uint8_t>(length);
    for (const std::uint8_t b : {0xFF, 0xDA, 0, 2})
        out.push_back(b);
    return out;
}

TEST(PhotoOrientationTest, ReadsTheOrientationOfTheFirstExifSegment)
{
    Bytes sosFirst = jpegHead(false, {{0x0112, 3, 1, 6}});
    sosFirst.insert(sosFirst.begin() + 2, {0xFF, 0xDA, 0, 2});
    Bytes cut = jpegHead(false, {{0x0112, 3, 1, 6}});
    cut.erase(cut.end() - 12, cut.end());
    Bytes notJpeg = jpegHead(false, {{0x0112, 3, 1, 6}});
    notJpeg[1] = 0xD9;
    Bytes badOffset = jpegHead(true, {{0x0112, 3, 1, 6}});
    badOffset[25] = 200; // the first directory lies past the segment
    const struct {
        const char* name;
        Bytes head;
        std::uint32_t orientation;
    } cases[] = {
        {"little-endian 6", jpegHead(false, {{0x0112, 3, 1, 6}}), 6},
        {"big-endian 8", jpegHead(true, {{0x0100, 4, 1, 640}, {0x0112, 3, 1, 8}}), 8},
        {"no orientation tag", jpegHead(false, {{0x0100, 3, 1, 6}}), 1},
        {"out of range", jpegHead(false, {{0x0112, 3, 1, 9}}), 1},
        {"zero", jpegHead(false, {{0x0112, 3, 1, 0}}), 1},
        {"not a SHORT", jpegHead(false, {{0x0112, 4, 1, 6}}), 1},
        {"image data before the segment", sosFirst, 1},
        {"cut short", cut, 1},
        {"not a JPEG", notJpeg, 1},
        {"directory past the end", badOffset, 1},
        {"empty", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jpegOrientation(c.head), c.orientation);
    }

    TempFolder folder;
    EXPECT_EQ(photoOrientation(folder.write("photo.jpg", jpegHead(false, {{0x0112, 3, 1, 5}}))), 5u);
    EXPECT_EQ(photoOrientation(folder.path() / "missing.jpg"), 1u);
}

// A 3 x 2 frame whose pixel (x, y) holds x + 10 * y in every channel.
RgbaFrame numbered()
{
    RgbaFrame frame{3, 2, {}};
    for (std::uint8_t y = 0; y < 2; ++y)
        for (std::uint8_t x = 0; x < 3; ++x)
            frame.pixels.insert(frame.pixels.end(), 4, static_cast<std::uint8_t>(x + 10 * y));
    return frame;
}

TEST(PhotoOrientationTest, TurnsTheFrameAsItsOrientationSays)
{
    const struct {
        std::uint32_t orientation;
        std::uint16_t width, height;
        std::vector<std::uint8_t> shown; // numbers row by row
    } cases[] = {
        {1, 3, 2, {0, 1, 2, 10, 11, 12}}, {2, 3, 2, {2, 1, 0, 12, 11, 10}}, {3, 3, 2, {12, 11, 10, 2, 1, 0}},
        {4, 3, 2, {10, 11, 12, 0, 1, 2}}, {5, 2, 3, {0, 10, 1, 11, 2, 12}}, {6, 2, 3, {10, 0, 11, 1, 12, 2}},
        {7, 2, 3, {12, 2, 11, 1, 10, 0}}, {8, 2, 3, {2, 12, 1, 11, 0, 10}}, {0, 3, 2, {0, 1, 2, 10, 11, 12}},
        {9, 3, 2, {0, 1, 2, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const RgbaFrame out = orientFrame(numbered(), c.orientation);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        std::vector<std::uint8_t> shown;
        for (size_t i = 0; i < out.pixels.size(); i += 4)
            shown.push_back(out.pixels[i]);
        EXPECT_EQ(shown, c.shown);
    }
}

} // namespace
} // namespace sprayui
