#include <gtest/gtest.h>

#include <cmath>

#include "platform/kit/kit.h"

namespace kit {
namespace {

Bytes testImage(std::uint32_t w, std::uint32_t h, bool alpha)
{
    Bytes out(std::size_t{w} * h * 4);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < out.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<std::uint8_t>(seed >> 16);
        if (i % 4 == 3 && !alpha) out[i] = 255;
    }
    return out;
}

double psnr(const Bytes& a, const Bytes& b, int firstChannel, int channels)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        for (int c = firstChannel; c < firstChannel + channels; ++c, ++n)
            sum += std::pow(double(a[i + c]) - b[i + c], 2);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

TEST(ImageDataLength, CountsPixelsOrWholeBlocks)
{
    struct Case {
        ImageFormat f;
        std::uint32_t w, h, d;
        std::uint64_t bytes;
    } cases[] = {
        {format::Rgba8888, 3, 5, 1, 60},
        {format::Rgb888, 3, 5, 2, 90},
        {format::Rgb565, 7, 1, 1, 14},
        {format::I8, 9, 9, 1, 81},
        {format::Dxt1, 1, 1, 1, 8},
        {format::Dxt1, 5, 4, 1, 16},
        {format::Dxt1OneBitAlpha, 8, 8, 1, 32},
        {format::Dxt3, 5, 5, 1, 64},
        {format::Dxt5, 4, 4, 3, 48},
        {format::Rgba16161616F, 2, 2, 1, 32},
        {format::Dxt5, 65535, 65535, 65535, 16384ull * 16384 * 65535 * 16},
        {99, 4, 4, 1, 0},
        {format::None, 4, 4, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imageDataLength(c.f, c.w, c.h, c.d), c.bytes) << c.f;
}

// One pixel of each uncompressed format and the RGBA8888 it stands for.
TEST(ConvertImageFormat, DecodesEachPixelLayout)
{
    struct Case {
        ImageFormat f;
        Bytes pixel;
        Bytes rgba;
    } cases[] = {
        {format::Rgba8888, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {format::Abgr8888, {4, 3, 2, 1}, {1, 2, 3, 4}},
        {format::Rgb888, {1, 2, 3}, {1, 2, 3, 255}},
        {format::Bgr888, {3, 2, 1}, {1, 2, 3, 255}},
        {format::Argb8888, {4, 1, 2, 3}, {1, 2, 3, 4}},
        {format::Bgra8888, {3, 2, 1, 4}, {1, 2, 3, 4}},
        {format::Bgrx8888, {3, 2, 1, 0}, {1, 2, 3, 255}},
        {format::I8, {77}, {77, 77, 77, 255}},
        {format::Ia88, {77, 9}, {77, 77, 77, 9}},
        {format::A8, {99}, {0, 0, 0, 99}},
        {format::Uv88, {10, 20}, {10, 20, 0, 255}},
        // 16-bit words, little-endian, channels named from the low bits up.
        {format::Rgb565, {0x1F, 0x00}, {255, 0, 0, 255}},
        {format::Rgb565, {0x00, 0xF8}, {0, 0, 255, 255}},
        {format::Rgb565, {0xE0, 0x07}, {0, 255, 0, 255}},
        {format::Bgr565, {0x00, 0xF8}, {255, 0, 0, 255}},
        {format::Bgr565, {0x1F, 0x00}, {0, 0, 255, 255}},
        {format::Bgrx5551, {0x00, 0x7C}, {255, 0, 0, 255}},
        {format::Bgrx5551, {0x1F, 0x00}, {0, 0, 255, 255}},
        {format::Bgra5551, {0x00, 0xFC}, {255, 0, 0, 255}},
        {format::Bgra5551, {0xE0, 0x03}, {0, 255, 0, 0}},
        {format::Bgra4444, {0x00, 0x1F}, {255, 0, 0, 17}},
        {format::Bgra4444, {0xF1, 0x00}, {0, 255, 17, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertImageFormat(c.pixel, c.f, format::Rgba8888, 1, 1), c.rgba) << c.f;
        if (isWritableFormat(c.f)) {
            EXPECT_EQ(convertImageFormat(c.rgba, format::Rgba8888, c.f, 1, 1), c.pixel) << c.f;
        }
    }
}

// Every level a channel of b bits can take, written as (q * 255 + max / 2) / max,
// packs to q and reads back unchanged.
TEST(ConvertImageFormat, SixteenBitPackingsKeepEveryQuantizedLevel)
{
    struct Case {
        ImageFormat f;
        int bits[4];
    } cases[] = {{format::Rgb565, {5, 6, 5, 0}},
                 {format::Bgr565, {5, 6, 5, 0}},
                 {format::Bgrx5551, {5, 5, 5, 0}},
                 {format::Bgra5551, {5, 5, 5, 1}},
                 {format::Bgra4444, {4, 4, 4, 4}}};
    for (const Case& c : cases) {
        Bytes rgba;
        for (int q = 0; q < 64; ++q) {
            for (int ch = 0; ch < 4; ++ch) {
                const int bits = c.bits[ch];
                const int max = (1 << bits) - 1;
                rgba.push_back(bits ? static_cast<std::uint8_t>(((q % (max + 1)) * 255 + max / 2) / max) : 255);
            }
        }
        const Bytes packed = convertImageFormat(rgba, format::Rgba8888, c.f, 64, 1);
        ASSERT_EQ(packed.size(), 128u);
        EXPECT_EQ(convertImageFormat(packed, c.f, format::Rgba8888, 64, 1), rgba) << c.f;
    }
}

TEST(ConvertImageFormat, RoundTripsThroughEveryWritableFormat)
{
    const std::uint16_t w = 13, h = 7;
    const Bytes source = testImage(w, h, true);
    for (ImageFormat f = 0; f <= format::Uvlx8888; ++f) {
        if (!isWritableFormat(f)) continue;
        SCOPED_TRACE(f);
        const Bytes encoded = convertImageFormat(source, format::Rgba8888, f, w, h, 1.0f);
        ASSERT_EQ(encoded.size(), imageDataLength(f, w, h, 1));
        const Bytes decoded = convertImageFormat(encoded, f, format::Rgba8888, w, h);
        ASSERT_EQ(decoded.size(), source.size());
        // What the format keeps comes back; quantizing once more changes nothing.
        EXPECT_EQ(convertImageFormat(convertImageFormat(decoded, format::Rgba8888, f, w, h), f, format::Rgba8888, w, h),
                  decoded);
        if (f == format::Dxt1 || f == format::Dxt1OneBitAlpha || f == format::Dxt3 || f == format::Dxt5) continue;
        const Bytes clear{0, 0, 0, 0};
        const bool keepsAlpha =
            convertImageFormat(convertImageFormat(clear, format::Rgba8888, f, 1, 1), f, format::Rgba8888, 1, 1)[3] == 0;
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (i % 4 == 3 && !keepsAlpha) {
                ASSERT_EQ(decoded[i], 255);
                continue;
            }
            ASSERT_NEAR(decoded[i], source[i], f == format::Bgra5551 && i % 4 == 3 ? 127 : 9) << i;
        }
    }
}

TEST(ConvertImageFormat, BlockFormatsKeepSmoothImagesClose)
{
    const std::uint16_t w = 32, h = 32;
    Bytes smooth(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &smooth[(y * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 8);
            p[1] = static_cast<std::uint8_t>(y * 8);
            p[2] = static_cast<std::uint8_t>(255 - x * 4);
            p[3] = static_cast<std::uint8_t>(x * 4 + y * 4);
        }
    double previous = 0;
    for (float quality : {0.0f, 0.3f, 0.7f, 1.0f}) {
        SCOPED_TRACE(quality);
        const Bytes dxt5 = convertImageFormat(smooth, format::Rgba8888, format::Dxt5, w, h, quality);
        const Bytes back = convertImageFormat(dxt5, format::Dxt5, format::Rgba8888, w, h);
        EXPECT_GT(psnr(smooth, back, 0, 3), 32.0);
        EXPECT_GE(psnr(smooth, back, 0, 3), previous); // more effort never fits worse here
        previous = psnr(smooth, back, 0, 3);
        EXPECT_GT(psnr(smooth, back, 3, 1), 40.0);
        const Bytes dxt1 = convertImageFormat(smooth, format::Rgba8888, format::Dxt1, w, h, quality);
        const Bytes back1 = convertImageFormat(dxt1, format::Dxt1, format::Rgba8888, w, h);
        EXPECT_GT(psnr(smooth, back1, 0, 3), 32.0);
    }
}

TEST(ConvertImageFormat, RefusesBadArguments)
{
    const Bytes px(16, 1);
    EXPECT_TRUE(convertImageFormat(px, format::Rgba8888, format::Rgb888, 2, 1).empty()); // wrong length
    EXPECT_TRUE(convertImageFormat(px, format::Rgba8888, format::Rgb888, 0, 4).empty());
    EXPECT_TRUE(convertImageFormat(px, 99, format::Rgba8888, 2, 2).empty());
    EXPECT_TRUE(convertImageFormat(px, format::Rgba8888, 99, 2, 2).empty());
    EXPECT_TRUE(convertImageFormat(px, format::Rgba8888, format::I8, 2, 2).empty()); // not writable
    EXPECT_TRUE(convertImageFormat(px, format::Rgba16161616F, format::Rgba8888, 1, 2).empty());
    EXPECT_EQ(convertImageFormat(px, format::Rgba8888, format::Rgba8888, 2, 2), px);
}

TEST(CropImage, CutsTheRectangleAndRefusesOnesOutside)
{
    Bytes image(5 * 4 * 4);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i / 4);
    const Bytes cut = cropImage(image, format::Rgba8888, 5, 2, 3, 4, 3, 1);
    ASSERT_EQ(cut.size(), 2u * 3 * 4);
    const int expected[] = {8, 9, 13, 14, 18, 19};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(cut[i * 4], expected[i]);
    EXPECT_EQ(cropImage(image, format::Rgba8888, 5, 5, 0, 4, 4, 0), image);
    struct Bad {
        std::uint16_t nw, x, nh, y;
    } bad[] = {{3, 3, 1, 0}, {1, 0, 2, 3}, {0, 0, 1, 0}, {1, 0, 0, 0}, {6, 0, 1, 0}};
    for (const Bad& b : bad)
        EXPECT_TRUE(cropImage(image, format::Rgba8888, 5, b.nw, b.x, 4, b.nh, b.y).empty());
    EXPECT_TRUE(cropImage(image, format::Rgba8888, 5, 1, 0, 5, 1, 0).empty()); // wrong length
    EXPECT_TRUE(cropImage(Bytes(16), format::Dxt5, 4, 4, 0, 4, 4, 0).empty());
    const Bytes rgb(6 * 3, 7);
    EXPECT_EQ(cropImage(rgb, format::Rgb888, 3, 2, 1, 2, 1, 1), Bytes(6, 7));
}

} // namespace
} // namespace kit
