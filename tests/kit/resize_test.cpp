#include <gtest/gtest.h>

#include "platform/kit/kit.h"

namespace kit {
namespace {

Bytes gradient(std::uint16_t w, std::uint16_t h)
{
    Bytes out(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((i * 37) % 251);
    return out;
}

Bytes resize(const Bytes& in, std::uint16_t w, std::uint16_t nw, std::uint16_t h, std::uint16_t nh, std::int32_t filter,
             bool premultiplied = true, std::int32_t edge = resize_edge::Clamp)
{
    return resizeImage(in, format::Rgba8888, w, nw, h, nh, false, premultiplied, filter, edge);
}

TEST(ResizeImage, SameSizeGivesTheSamePixels)
{
    const Bytes in = gradient(9, 5);
    for (std::int32_t filter = 0; filter <= resize_filter::Point; ++filter)
        EXPECT_EQ(resize(in, 9, 9, 5, 5, filter), in);
}

TEST(ResizeImage, GivesExactlyTheNewSize)
{
    const Bytes in = gradient(13, 7);
    const std::pair<int, int> sizes[] = {{1, 1}, {26, 14}, {5, 3}, {13, 1}, {100, 2}};
    for (std::int32_t filter = 0; filter <= resize_filter::Point; ++filter)
        for (auto [nw, nh] : sizes)
            EXPECT_EQ(resize(in, 13, std::uint16_t(nw), 7, std::uint16_t(nh), filter).size(), std::size_t(nw * nh * 4));
}

TEST(ResizeImage, PointSamplingPicksNearestPixels)
{
    const Bytes in = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}; // 2 x 2
    const Bytes up = resize(in, 2, 4, 2, 4, resize_filter::Point);
    const int expected[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(up[i * 4], expected[i]) << i;
    const Bytes down = resize(up, 4, 2, 4, 2, resize_filter::Point);
    EXPECT_EQ(down, in);
}

TEST(ResizeImage, SolidImagesStaySolidWithClampedEdges)
{
    Bytes solid(16 * 16 * 4);
    for (std::size_t i = 0; i < solid.size(); i += 4) {
        solid[i] = 200;
        solid[i + 1] = 100;
        solid[i + 2] = 50;
        solid[i + 3] = 128;
    }
    for (std::int32_t filter : {resize_filter::Default, resize_filter::Mitchell, resize_filter::CatmullRom}) {
        const Bytes down = resize(solid, 16, 5, 16, 7, filter);
        const Bytes up = resize(solid, 16, 37, 16, 21, filter);
        for (const Bytes* b : {&down, &up})
            for (std::size_t i = 0; i < b->size(); i += 4) {
                ASSERT_EQ((*b)[i], 200);
                ASSERT_EQ((*b)[i + 3], 128);
            }
    }
}

// With premultiplied data the colour of a transparent pixel still counts;
// otherwise colours are weighted by alpha.
TEST(ResizeImage, PremultipliedResamplesChannelsIndependently)
{
    const Bytes in = {255, 0, 0, 0, 0, 0, 255, 255}; // transparent red, opaque blue
    const Bytes independent = resize(in, 2, 1, 1, 1, resize_filter::Box, true);
    const Bytes weighted = resize(in, 2, 1, 1, 1, resize_filter::Box, false);
    ASSERT_EQ(independent.size(), 4u);
    EXPECT_NEAR(independent[0], 128, 1);
    EXPECT_NEAR(independent[2], 128, 1);
    EXPECT_NEAR(independent[3], 128, 1);
    EXPECT_EQ(weighted[0], 0);
    EXPECT_EQ(weighted[2], 255);
}

TEST(ResizeImage, RefusesBadArguments)
{
    const Bytes in = gradient(4, 4);
    EXPECT_TRUE(resize(in, 4, 2, 4, 2, 7).empty());
    EXPECT_TRUE(resize(in, 4, 2, 4, 2, -1).empty());
    EXPECT_TRUE(resize(in, 4, 4, 4, 4, 7).empty()); // also at the same size
    EXPECT_TRUE(resize(in, 4, 4, 4, 4, 0, true, 4).empty());
    EXPECT_TRUE(resize(in, 4, 2, 4, 2, 0, true, 4).empty());
    EXPECT_TRUE(resize(in, 4, 0, 4, 2, 0).empty());
    EXPECT_TRUE(resize(in, 4, 2, 3, 2, 0).empty());
    EXPECT_TRUE(resizeImage(in, format::Bgra8888, 4, 2, 4, 2, false, true, 0, 0).empty());
    for (std::int32_t edge = resize_edge::Clamp; edge <= resize_edge::Zero; ++edge)
        EXPECT_EQ(resize(in, 4, 3, 4, 3, 0, true, edge).size(), 36u);
}

} // namespace
} // namespace kit
