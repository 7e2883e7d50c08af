#include <algorithm>
#include <cstring>

#include "platform/kit/block_codec.h"
#include "platform/kit/image.h"

namespace kit {
namespace {

// Where a pixel of a byte-per-channel format keeps each of R, G, B, A:
// a byte index, or one of the constants below.
constexpr std::int8_t kZero = -1;   // the channel reads as 0
constexpr std::int8_t kOpaque = -2; // the channel reads as 255

// A 16-bit little-endian packing: shift and bit count of R, G, B, A
// (0 bits: not stored; alpha then reads as 255).
struct Packing {
    std::uint8_t shift[4];
    std::uint8_t bits[4];
};

enum class Kind { Bytes, Packed16, Block, SizeOnly };

struct FormatInfo {
    Kind kind;
    std::uint8_t size; // bytes per pixel, or per 4 x 4 block
    std::int8_t byteOf[4];
    Packing packing;
    bool writable;
};

constexpr FormatInfo bytes(std::uint8_t size, std::int8_t r, std::int8_t g, std::int8_t b, std::int8_t a, bool writable)
{
    return {Kind::Bytes, size, {r, g, b, a}, {}, writable};
}
constexpr FormatInfo packed(Packing p) { return {Kind::Packed16, 2, {}, p, true}; }
constexpr FormatInfo block(std::uint8_t size) { return {Kind::Block, size, {}, {}, true}; }
constexpr FormatInfo sizeOnly(std::uint8_t size) { return {Kind::SizeOnly, size, {}, {}, false}; }

// Indexed by format number. 16-bit formats name their channels from the
// least significant bits up.
constexpr FormatInfo kFormats[] = {
    bytes(4, 0, 1, 2, 3, true),              // RGBA8888
    bytes(4, 3, 2, 1, 0, true),              // ABGR8888
    bytes(3, 0, 1, 2, kOpaque, true),        // RGB888
    bytes(3, 2, 1, 0, kOpaque, true),        // BGR888
    packed({{0, 5, 11, 0}, {5, 6, 5, 0}}),   // RGB565
    bytes(1, 0, 0, 0, kOpaque, false),       // I8
    bytes(2, 0, 0, 0, 1, false),             // IA88
    sizeOnly(1),                             // P8
    bytes(1, kZero, kZero, kZero, 0, false), // A8
    sizeOnly(3),                             // RGB888 bluescreen
    sizeOnly(3),                             // BGR888 bluescreen
    bytes(4, 1, 2, 3, 0, true),              // ARGB8888
    bytes(4, 2, 1, 0, 3, true),              // BGRA8888
    block(8),                                // DXT1
    block(16),                               // DXT3
    block(16),                               // DXT5
    bytes(4, 2, 1, 0, kOpaque, true),        // BGRX8888
    packed({{11, 5, 0, 0}, {5, 6, 5, 0}}),   // BGR565
    packed({{10, 5, 0, 0}, {5, 5, 5, 0}}),   // BGRX5551
    packed({{8, 4, 0, 12}, {4, 4, 4, 4}}),   // BGRA4444
    block(8),                                // DXT1 with one-bit alpha
    packed({{10, 5, 0, 15}, {5, 5, 5, 1}}),  // BGRA5551
    bytes(2, 0, 1, kZero, kOpaque, false),   // UV88
    sizeOnly(4),                             // UVWQ8888
    sizeOnly(8),                             // RGBA16161616F
    sizeOnly(8),                             // RGBA16161616
    sizeOnly(4),                             // UVLX8888
};

const FormatInfo* info(ImageFormat f)
{
    if (f < 0 || f >= static_cast<ImageFormat>(std::size(kFormats))) return nullptr;
    return &kFormats[f];
}

// Level of `bits` bits to 8 bits, and back to the nearest level; the two map
// every level to itself.
int expandLevel(int q, int bits)
{
    const int max = (1 << bits) - 1;
    return (q * 255 + max / 2) / max;
}
int nearestLevel(int v, int bits)
{
    const int max = (1 << bits) - 1;
    return (v * max + 127) / 255;
}

void decodePixel(const FormatInfo& fi, const std::uint8_t* src, std::uint8_t* dst)
{
    if (fi.kind == Kind::Bytes) {
        for (int ch = 0; ch < 4; ++ch) {
            const std::int8_t at = fi.byteOf[ch];
            dst[ch] = at >= 0 ? src[at] : (at == kOpaque ? 255 : 0);
        }
        return;
    }
    const unsigned word = src[0] | (src[1] << 8);
    for (int ch = 0; ch < 4; ++ch) {
        const int bits = fi.packing.bits[ch];
        dst[ch] =
            bits == 0
                ? 255
                : static_cast<std::uint8_t>(expandLevel((word >> fi.packing.shift[ch]) & ((1u << bits) - 1), bits));
    }
}

void encodePixel(const FormatInfo& fi, const std::uint8_t* src, std::uint8_t* dst)
{
    if (fi.kind == Kind::Bytes) {
        for (int ch = 0; ch < 4; ++ch)
            if (fi.byteOf[ch] >= 0) dst[fi.byteOf[ch]] = src[ch];
        return;
    }
    unsigned word = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const int bits = fi.packing.bits[ch];
        if (bits) word |= static_cast<unsigned>(nearestLevel(src[ch], bits)) << fi.packing.shift[ch];
    }
    dst[0] = static_cast<std::uint8_t>(word);
    dst[1] = static_cast<std::uint8_t>(word >> 8);
}

using BlockDecoder = void (*)(const std::uint8_t*, bc::BlockRgba&);

Bytes decodeBlocks(ByteSpan data, ImageFormat from, std::uint32_t w, std::uint32_t h)
{
    const BlockDecoder decode = from == format::Dxt3   ? bc::decodeBc2
                                : from == format::Dxt5 ? bc::decodeBc3
                                                       : bc::decodeBc1;
    const std::size_t blockBytes = info(from)->size;
    const std::uint32_t blocksWide = (w + 3) / 4;
    Bytes out(static_cast<std::size_t>(w) * h * 4);
    bc::BlockRgba texels;
    for (std::uint32_t by = 0; by < (h + 3) / 4; ++by) {
        for (std::uint32_t bx = 0; bx < blocksWide; ++bx) {
            decode(data.data() + (static_cast<std::size_t>(by) * blocksWide + bx) * blockBytes, texels);
            for (std::uint32_t y = 0; y < 4 && by * 4 + y < h; ++y) {
                const std::uint32_t cols = std::min<std::uint32_t>(4, w - bx * 4);
                std::memcpy(&out[((static_cast<std::size_t>(by) * 4 + y) * w + bx * 4) * 4], texels[y * 4], cols * 4);
            }
        }
    }
    return out;
}

Bytes encodeBlocks(ByteSpan rgba, ImageFormat to, std::uint32_t w, std::uint32_t h, float quality)
{
    const bc::BlockFormat block = to == format::Dxt5              ? bc::BlockFormat::Bc3
                                  : to == format::Dxt3            ? bc::BlockFormat::Bc2
                                  : to == format::Dxt1OneBitAlpha ? bc::BlockFormat::Bc1PunchThrough
                                                                  : bc::BlockFormat::Bc1;
    Bytes out(imageDataLength(to, w, h, 1));
    bc::encodeImage(rgba.data(), w, h, block, bc::effortForQuality(quality), bc::defaultThreads(), out.data());
    return out;
}

Bytes toRgba(ByteSpan data, ImageFormat from, std::uint32_t w, std::uint32_t h)
{
    const FormatInfo& fi = *info(from);
    if (fi.kind == Kind::Block) return decodeBlocks(data, from, w, h);
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    Bytes out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i)
        decodePixel(fi, &data[i * fi.size], &out[i * 4]);
    return out;
}

Bytes fromRgba(ByteSpan rgba, ImageFormat to, std::uint32_t w, std::uint32_t h, float quality)
{
    const FormatInfo& fi = *info(to);
    if (fi.kind == Kind::Block) return encodeBlocks(rgba, to, w, h, quality);
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    Bytes out(pixels * fi.size);
    for (std::size_t i = 0; i < pixels; ++i)
        encodePixel(fi, &rgba[i * 4], &out[i * fi.size]);
    return out;
}

} // namespace

std::uint64_t imageDataLength(ImageFormat f, std::uint32_t width, std::uint32_t height, std::uint32_t depth)
{
    const FormatInfo* fi = info(f);
    if (!fi) return 0;
    if (fi->kind == Kind::Block)
        return ((static_cast<std::uint64_t>(width) + 3) / 4) * ((static_cast<std::uint64_t>(height) + 3) / 4) * depth *
               fi->size;
    return static_cast<std::uint64_t>(width) * height * depth * fi->size;
}

bool isDecodableFormat(ImageFormat f)
{
    const FormatInfo* fi = info(f);
    return fi && fi->kind != Kind::SizeOnly;
}

bool isWritableFormat(ImageFormat f)
{
    const FormatInfo* fi = info(f);
    return fi && fi->writable;
}

Bytes convertImageFormat(ByteSpan data, ImageFormat from, ImageFormat to, std::uint16_t width, std::uint16_t height,
                         float quality)
{
    if (width == 0 || height == 0 || !isDecodableFormat(from)) return {};
    if (data.size() != imageDataLength(from, width, height, 1)) return {};
    if (from == to) return Bytes(data.begin(), data.end());
    if (to != format::Rgba8888 && !isWritableFormat(to)) return {};
    if (from == format::Rgba8888) return fromRgba(data, to, width, height, quality);
    Bytes rgba = toRgba(data, from, width, height);
    if (to == format::Rgba8888) return rgba;
    return fromRgba(rgba, to, width, height, quality);
}

Bytes cropImage(ByteSpan data, ImageFormat f, std::uint16_t width, std::uint16_t newWidth, std::uint16_t xOffset,
                std::uint16_t height, std::uint16_t newHeight, std::uint16_t yOffset)
{
    const FormatInfo* fi = info(f);
    if (!fi || fi->kind == Kind::Block || newWidth == 0 || newHeight == 0) return {};
    if (data.size() != imageDataLength(f, width, height, 1)) return {};
    if (std::uint32_t{xOffset} + newWidth > width || std::uint32_t{yOffset} + newHeight > height) return {};
    const std::size_t pixelBytes = fi->size, rowBytes = std::size_t{newWidth} * pixelBytes;
    Bytes out(rowBytes * newHeight);
    for (std::size_t y = 0; y < newHeight; ++y)
        std::memcpy(&out[y * rowBytes], &data[((y + yOffset) * width + xOffset) * pixelBytes], rowBytes);
    return out;
}

} // namespace kit
