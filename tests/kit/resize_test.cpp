#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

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

// Random pixels, with fully transparent and fully opaque ones common.
Bytes noise(std::uint16_t w, std::uint16_t h, std::mt19937& random)
{
    Bytes out(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t r = random();
        out[i] = static_cast<std::uint8_t>(r);
        if (i % 4 == 3 && r % 3 != 0) out[i] = r % 3 == 1 ? 0 : 255;
    }
    return out;
}

struct Case {
    std::uint16_t w, h, nw, nh;
};

// The resampler's own result for the same request.
Bytes reference(const Bytes& in, const Case& c, bool srgb, bool premultiplied, std::int32_t filter, std::int32_t edge)
{
    Bytes out(std::size_t{c.nw} * c.nh * 4);
    const auto stbEdge = static_cast<stbir_edge>(edge + STBIR_EDGE_CLAMP);
    if (!stbir_resize_uint8_generic(in.data(), c.w, c.h, c.w * 4, out.data(), c.nw, c.nh, c.nw * 4, 4, 3,
                                    premultiplied ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, stbEdge,
                                    static_cast<stbir_filter>(filter),
                                    srgb ? STBIR_COLORSPACE_SRGB : STBIR_COLORSPACE_LINEAR, nullptr))
        return {};
    return out;
}

// The resampler mirrors only once at each edge, so with Reflect a strong
// reduction of a small image would take it outside the image.
bool reflectStaysInside(const Case& c)
{
    const auto inside = [](double in, double out) { return in > 2 * in / out + 2; };
    return inside(c.w, c.nw) && inside(c.h, c.nh);
}

void expectSameAsReference(const Case& c, std::mt19937& random, bool srgb, bool premultiplied, std::int32_t filter,
                           std::int32_t edge)
{
    const Bytes in = noise(c.w, c.h, random);
    const Bytes actual = resizeImage(in, format::Rgba8888, c.w, c.nw, c.h, c.nh, srgb, premultiplied, filter, edge);
    // Only a reflection past the image may be refused, and then the
    // resampler is not asked either: it would read outside the input.
    if (actual.empty() && edge == resize_edge::Reflect && !reflectStaysInside(c)) return;
    const Bytes expected = reference(in, c, srgb, premultiplied, filter, edge);
    ASSERT_EQ(expected.size(), std::size_t{c.nw} * c.nh * 4);
    ASSERT_EQ(actual.size(), expected.size());
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    EXPECT_TRUE(a == actual.end()) << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << " filter " << filter
                                   << " edge " << edge << (srgb ? " sRGB" : "")
                                   << (premultiplied ? " premultiplied" : "") << ": byte " << (a - actual.begin())
                                   << " is " << int(*a) << ", not " << int(*e);
}

// Every byte as the resampler itself gives it, for every filter and edge mode.
TEST(ResizeImage, MatchesTheResamplerByteForByte)
{
    const Case cases[] = {
        {1920, 1080, 512, 288}, // the editor's still, down
        {512, 288, 256, 144},   // a mip step
        {256, 256, 64, 64},     // an animation frame
        {4096, 3, 4, 3},        // large ratio across
        {3, 4096, 3, 4},        // large ratio down
        {4096, 16, 4, 1},       {1, 1, 1, 7},       {1, 1, 9, 1},     {1, 9, 1, 1},
        {9, 1, 1, 1},           {2, 2, 7, 5},       {7, 5, 64, 33}, // up both ways
        {33, 17, 8, 40},                                            // down across, up down
        {17, 33, 40, 8},                                            // up across, down down
        {101, 77, 100, 76},     {100, 76, 101, 77}, {640, 480, 3, 2},
    };
    std::mt19937 random(24);
    for (const Case& c : cases)
        for (std::int32_t filter = resize_filter::Default; filter < resize_filter::Point; ++filter)
            for (std::int32_t edge = resize_edge::Clamp; edge <= resize_edge::Zero; ++edge)
                if (edge != resize_edge::Reflect || reflectStaysInside(c))
                    expectSameAsReference(c, random, false, true, filter, edge);
}

TEST(ResizeImage, MatchesTheResamplerOnRandomRequests)
{
    std::mt19937 random(1905);
    const auto edgeLength = [&random] {
        const std::uint32_t r = random();
        return static_cast<std::uint16_t>(r % 4 == 0 ? 1 + r / 4 % 3 : 1 + r / 4 % 300);
    };
    for (int i = 0; i < 400; ++i) {
        const Case c{edgeLength(), edgeLength(), edgeLength(), edgeLength()};
        const auto filter = static_cast<std::int32_t>(random() % resize_filter::Point);
        const auto edge = static_cast<std::int32_t>(random() % 4);
        const bool srgb = random() % 4 == 0;
        const bool premultiplied = random() % 4 != 0;
        expectSameAsReference(c, random, srgb, premultiplied, filter, edge);
        if (HasFailure()) return;
    }
}

// A filter that reaches past a mirrored small image would read outside the
// input (the sanitizers watch): refused, whichever way the channels are taken.
TEST(ResizeImage, RefusesReflectingPastASmallImage)
{
    const Case cases[] = {{2, 2, 1, 1}, {10, 10, 1, 1}, {272, 5, 4, 1}, {30, 1, 167, 157}, {31, 161, 2, 293}};
    std::mt19937 random(30);
    for (const Case& c : cases) {
        const Bytes in = noise(c.w, c.h, random);
        for (bool srgb : {false, true})
            for (bool premultiplied : {false, true})
                EXPECT_TRUE(resizeImage(in, format::Rgba8888, c.w, c.nw, c.h, c.nh, srgb, premultiplied,
                                        resize_filter::CatmullRom, resize_edge::Reflect)
                                .empty())
                    << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << (srgb ? " sRGB" : "")
                    << (premultiplied ? " premultiplied" : "");
    }
}

// The encoder resizes on short-lived threads: whatever the resize keeps
// between requests must survive their ends, and each thread gets the same
// pixels.
TEST(ResizeImage, ThreadsThatEndLeaveTheSamePixelsBehind)
{
    const Bytes in = gradient(64, 48);
    const Bytes expected = resize(in, 64, 16, 48, 12, resize_filter::Default);
    for (int round = 0; round < 20; ++round) {
        std::vector<Bytes> results(4);
        std::vector<std::thread> threads;
        for (Bytes& result : results)
            threads.emplace_back([&] { result = resize(in, 64, 16, 48, 12, resize_filter::Default); });
        for (std::thread& thread : threads)
            thread.join();
        for (const Bytes& result : results)
            ASSERT_EQ(result, expected);
    }
}

} // namespace
} // namespace kit
