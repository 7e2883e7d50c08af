#include "spray/vtf_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sprayui {
namespace {

std::uint32_t read32(const std::vector<std::uint8_t>& file, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | file[offset + i];
    return value;
}

std::uint16_t read16(const std::vector<std::uint8_t>& file, std::size_t offset)
{
    return static_cast<std::uint16_t>(file[offset] | (file[offset + 1] << 8));
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& file, std::size_t offset, std::size_t length)
{
    return {file.begin() + offset, file.begin() + offset + length};
}

TEST(WriteVtf, HeaderFieldsAtTheirOffsets)
{
    struct Case {
        std::uint16_t width, height, frames;
        std::uint8_t mips;
        std::int32_t format;
        std::uint32_t flags;
        std::uint32_t storedFormat;
    };
    const Case cases[] = {
        {256, 256, 1, 1, 15, 0x30C, 15},
        {1024, 16, 3, 2, 20, 0x120E, 13}, // DXT1 with one-bit alpha is stored as DXT1
        {4, 8, 65535, 1, 0, 0x2311, 0},
        {2048, 2048, 2, 7, 21, 0xFFFFFFFF, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::vector<std::uint8_t> file = writeVtf(c.width, c.height, c.frames, c.mips, c.format, c.flags, {});
        ASSERT_EQ(file.size(), 64u);
        EXPECT_EQ(slice(file, 0, 4), (std::vector<std::uint8_t>{'V', 'T', 'F', 0}));
        EXPECT_EQ(read32(file, 4), 7u);
        EXPECT_EQ(read32(file, 8), 1u);
        EXPECT_EQ(read32(file, 12), 64u);
        EXPECT_EQ(read16(file, 16), c.width);
        EXPECT_EQ(read16(file, 18), c.height);
        EXPECT_EQ(read32(file, 20), c.flags);
        EXPECT_EQ(read16(file, 24), c.frames);
        EXPECT_EQ(read16(file, 26), 0);
        EXPECT_EQ(read32(file, 28), 0u);
        for (std::size_t offset : {32, 36, 40})
            EXPECT_EQ(slice(file, offset, 4), (std::vector<std::uint8_t>{0xCD, 0xCC, 0x4C, 0x3E}));
        EXPECT_EQ(read32(file, 44), 0u);
        EXPECT_EQ(slice(file, 48, 4), (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
        EXPECT_EQ(read32(file, 52), c.storedFormat);
        EXPECT_EQ(file[56], c.mips);
        EXPECT_EQ(slice(file, 57, 7), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
    }
}

TEST(WriteVtf, WidthIsLittleEndian)
{
    const auto file = writeVtf(1024, 4, 0, 0, 0, 0, {});
    EXPECT_EQ(file[16], 0x00);
    EXPECT_EQ(file[17], 0x04);
}

TEST(WriteVtf, SingleDxt5LevelMakesFileOfHeaderPlusData)
{
    std::vector<std::vector<std::uint8_t>> images{std::vector<std::uint8_t>(65536, 0xAB)};
    const auto file = writeVtf(256, 256, 1, 1, 15, 0x30C, images);
    ASSERT_EQ(file.size(), 65600u);
    EXPECT_EQ(slice(file, 52, 4), (std::vector<std::uint8_t>{0x0F, 0, 0, 0}));
    EXPECT_EQ(slice(file, 64, 65536), images[0]);
}

TEST(WriteVtf, LevelsSmallestFirstAndFramesInOrder)
{
    // images[m * frames + f] is tagged 10 * m + f, with level m holding 3 - m bytes.
    std::vector<std::vector<std::uint8_t>> images;
    for (std::uint8_t m = 0; m < 3; ++m)
        for (std::uint8_t f = 0; f < 2; ++f)
            images.push_back(std::vector<std::uint8_t>(3 - m, static_cast<std::uint8_t>(10 * m + f)));
    const auto file = writeVtf(8, 8, 2, 3, 20, 0, images);
    const std::vector<std::uint8_t> expected{20, 21, 10, 10, 11, 11, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(slice(file, 64, file.size() - 64), expected);
    EXPECT_EQ(slice(file, 52, 4), (std::vector<std::uint8_t>{0x0D, 0, 0, 0}));
}

TEST(WriteVtf, MissingBuffersAreNeverReadPast)
{
    std::vector<std::vector<std::uint8_t>> images{{1, 2}};
    const auto file = writeVtf(4, 4, 2, 2, 0, 0, images);
    EXPECT_EQ(slice(file, 64, file.size() - 64), (std::vector<std::uint8_t>{1, 2}));
}

} // namespace
} // namespace sprayui
