// Image formats (numbered as VTF numbers them) and the operations on image data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kit {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// An image format number; equal to the VTF image format number.
using ImageFormat = std::int32_t;

namespace format {
inline constexpr ImageFormat None = -1;
inline constexpr ImageFormat Rgba8888 = 0;
inline constexpr ImageFormat Abgr8888 = 1;
inline constexpr ImageFormat Rgb888 = 2;
inline constexpr ImageFormat Bgr888 = 3;
inline constexpr ImageFormat Rgb565 = 4;
inline constexpr ImageFormat I8 = 5;
inline constexpr ImageFormat Ia88 = 6;
inline constexpr ImageFormat P8 = 7;
inline constexpr ImageFormat A8 = 8;
inline constexpr ImageFormat Rgb888Bluescreen = 9;
inline constexpr ImageFormat Bgr888Bluescreen = 10;
inline constexpr ImageFormat Argb8888 = 11;
inline constexpr ImageFormat Bgra8888 = 12;
inline constexpr ImageFormat Dxt1 = 13;
inline constexpr ImageFormat Dxt3 = 14;
inline constexpr ImageFormat Dxt5 = 15;
inline constexpr ImageFormat Bgrx8888 = 16;
inline constexpr ImageFormat Bgr565 = 17;
inline constexpr ImageFormat Bgrx5551 = 18;
inline constexpr ImageFormat Bgra4444 = 19;
inline constexpr ImageFormat Dxt1OneBitAlpha = 20;
inline constexpr ImageFormat Bgra5551 = 21;
inline constexpr ImageFormat Uv88 = 22;
inline constexpr ImageFormat Uvwq8888 = 23;
inline constexpr ImageFormat Rgba16161616F = 24;
inline constexpr ImageFormat Rgba16161616 = 25;
inline constexpr ImageFormat Uvlx8888 = 26;
} // namespace format

// Default quality of convertImageFormat.
inline constexpr float kDefaultQuality = -1.0f;

// Byte size of one image of the format: width x height x depth x bytes per
// pixel, or whole 4 x 4 blocks for the block formats. 0 for an unknown format.
std::uint64_t imageDataLength(ImageFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t depth);

// Converts one width x height image between formats. Any decodable format
// converts to RGBA8888; RGBA8888 converts to every format listed in
// isWritableFormat. Quality 0.0 to 1.0 picks the block compressor's effort
// (negative: the default); it matters only for DXT1, DXT3 and DXT5.
// For Dxt1OneBitAlpha a texel whose alpha is below 128 becomes transparent.
// Empty on failure (unknown format, data of the wrong length, zero size).
Bytes convertImageFormat(ByteSpan data, ImageFormat from, ImageFormat to, std::uint16_t width, std::uint16_t height,
                         float quality = kDefaultQuality);

// Whether convertImageFormat can decode the format to RGBA8888.
bool isDecodableFormat(ImageFormat format);
// Whether convertImageFormat can encode RGBA8888 to the format.
bool isWritableFormat(ImageFormat format);

// The newWidth x newHeight sub-rectangle at (xOffset, yOffset) of an image in
// an uncompressed format. Empty when it does not lie inside the image or the
// data has the wrong length.
Bytes cropImage(ByteSpan data, ImageFormat format, std::uint16_t width, std::uint16_t newWidth, std::uint16_t xOffset,
                std::uint16_t height, std::uint16_t newHeight, std::uint16_t yOffset);

// Resize filters and edge modes, numbered as the callers pass them.
namespace resize_filter {
inline constexpr std::int32_t Default = 0; // Catmull-Rom up, Mitchell down
inline constexpr std::int32_t Box = 1;
inline constexpr std::int32_t Triangle = 2;
inline constexpr std::int32_t CubicBSpline = 3;
inline constexpr std::int32_t CatmullRom = 4;
inline constexpr std::int32_t Mitchell = 5;
inline constexpr std::int32_t Point = 6; // nearest neighbour
} // namespace resize_filter
namespace resize_edge {
inline constexpr std::int32_t Clamp = 0;
inline constexpr std::int32_t Reflect = 1;
inline constexpr std::int32_t Wrap = 2;
inline constexpr std::int32_t Zero = 3;
} // namespace resize_edge

// Resamples an RGBA8888 image to newWidth x newHeight (exactly
// newWidth x newHeight x 4 bytes). srgb: the colour channels are sRGB-encoded
// (else linear). premultiplied: the data already carries premultiplied alpha,
// so the four channels are resampled independently (else colours are weighted
// by alpha). The same size gives the same pixels. Reflect mirrors the image
// once at each edge. Empty on failure (other formats, wrong data length, zero
// size, unknown filter or edge mode, or Reflect where the filter would reach
// past the mirrored image: a strong reduction of a small image).
Bytes resizeImage(ByteSpan data, ImageFormat format, std::uint16_t width, std::uint16_t newWidth, std::uint16_t height,
                  std::uint16_t newHeight, bool srgb, bool premultiplied, std::int32_t filter, std::int32_t edge);

// Largest width or height that decodeImageFile accepts.
inline constexpr std::int32_t kMaxDecodedEdge = 16384;

// Decodes a TGA image held in memory (the only image file type taken here):
// colour-mapped (8- or 16-bit indexes), true-colour (15, 16, 24, 32 bits) and
// grey (8 bits, 16 with alpha), raw or run-length encoded, from any origin.
// A 16-bit colour whose header declares one attribute bit takes that bit as
// alpha. Returns the pixels of all frames back to back and sets the format of
// that data (RGBA8888), the width, the height and the frame count (1). A
// failed decode returns empty data and sets all four to 0 (format to None).
Bytes decodeImageFile(ByteSpan bytes, ImageFormat& format, std::int32_t& width, std::int32_t& height,
                      std::int32_t& frameCount);

// False when a TGA header names an image type the format does not define, or
// a pixel depth its type cannot have; fields past the end of `header` are
// not looked at.
bool tgaHeaderCanBeTga(ByteSpan header);

} // namespace kit
