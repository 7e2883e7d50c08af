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
