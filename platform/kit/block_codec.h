// S3TC block codecs (BC1/DXT1, BC2/DXT3, BC3/DXT5) on 4 x 4 texel blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit::bc {

// A block's texels as RGBA8888, row by row.
using BlockRgba = std::uint8_t[16][4];

// How hard the colour fit works.
enum class Effort { Fast, Refined, Cluster, Exhaustive };

// Effort for a quality from 0.0 to 1.0; a negative quality is the default.
Effort effortForQuality(float quality);

// Decoding. A DXT1 block whose first endpoint is not above the second has
// three colours and transparent black; DXT3 and DXT5 colours always have four.
void decodeBc1(const std::uint8_t* block, BlockRgba& out);
void decodeBc2(const std::uint8_t* block, BlockRgba& out);
void decodeBc3(const std::uint8_t* block, BlockRgba& out);

// How a decoder expands the 565 endpoints and computes the interpolated
// colours of a colour block. GPUs round differently; the kit's decoder (the
// default above) rounds to nearest.
//   Kit:       endpoints (v * 255 + 15) / 31 and (v * 255 + 31) / 63;
//              (2a + b + 1) / 3 and (a + b + 1) / 2 on the 8-bit endpoints.
//   Reference: endpoints by bit replication (v << 3 | v >> 2, v << 2 | v >> 4);
//              (2a + b) / 3 and (a + b) / 2, truncated.
//   Amd:       endpoints by bit replication; (43a + 21b + 32) >> 6 and
//              (a + b + 1) >> 1.
//   Nvidia:    red and blue endpoints (3v * 22) / 8, blends from the 5-bit
//              values, ((2a + b) * 22) / 8 and ((a + b) * 33) / 8; green
//              endpoints by bit replication, blends with d = b - a,
//              (256a + d / 4 + 128 + 80d) / 256, colour 3
//              (256b - d / 4 + 128 - 80d) / 256, the half with 128d.
enum class Decoder { Kit, Reference, Amd, Nvidia };
inline constexpr Decoder kDecoders[] = {Decoder::Kit, Decoder::Reference, Decoder::Amd, Decoder::Nvidia};

void decodeBc1With(const std::uint8_t* block, Decoder decoder, BlockRgba& out);
void decodeBc3With(const std::uint8_t* block, Decoder decoder, BlockRgba& out);

// Encoding. `used` marks the texels inside the image (edge blocks); the
// others do not take part in the fit. punchThrough: texels whose alpha is
// below 128 become transparent (three-colour blocks); otherwise alpha is
// ignored and the block is opaque.
void encodeBc1(const BlockRgba& texels, std::uint16_t used, bool punchThrough, Effort effort, std::uint8_t* out);
void encodeBc2(const BlockRgba& texels, std::uint16_t used, Effort effort, std::uint8_t* out);
void encodeBc3(const BlockRgba& texels, std::uint16_t used, Effort effort, std::uint8_t* out);

enum class BlockFormat { Bc1, Bc1PunchThrough, Bc2, Bc3 };

// Bytes of one block of the format.
std::size_t blockBytes(BlockFormat format);

// Encodes a width x height RGBA8888 image into `out` (whole blocks, row by
// row). Large images spread their rows of blocks over up to `threads`
// threads; the result does not depend on the thread count.
void encodeImage(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, BlockFormat format, Effort effort,
                 unsigned threads, std::uint8_t* out);

// Threads that encodeImage uses by default: the processor count, at most 8,
// and at most the limit set below.
unsigned defaultThreads();

// Caps defaultThreads for the whole process (0 lifts the cap), e.g. to keep
// a fuzzing process on one thread.
void setThreadLimit(unsigned threads);

} // namespace kit::bc
