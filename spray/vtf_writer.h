// Writer of the one VTF form sprays use: version 7.1, 64-byte header, one
// face, depth 1, no low-resolution image, no resources.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sprayui {

inline constexpr std::size_t kVtfHeaderSize = 64;

// images holds mips * frames buffers already in the output format, the one of
// level m (0 = full size) and frame f at index m * frames + f. The file stores
// levels smallest first, frames in order within a level. Format 20 (DXT1 with
// one-bit alpha) is recorded as 13 (DXT1). Checks nothing: sizes are the
// caller's to get right.
std::vector<std::uint8_t> writeVtf(std::uint16_t width, std::uint16_t height, std::uint16_t frames, std::uint8_t mips,
                                   std::int32_t format, std::uint32_t flags,
                                   std::span<const std::vector<std::uint8_t>> images);

} // namespace sprayui
