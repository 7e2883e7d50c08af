// The spray limits shared by the importers, the encoder and the export.
#pragma once

#include <cstdint>

namespace sprayui {

// Largest spray VTF file: the planner's target, the encoder's final check,
// and the largest spray the importer and exporter accept.
inline constexpr std::uint64_t kSpraySizeLimit = 524288;
// Largest RGBA8888 data of one frame, and of all frames of a job together.
inline constexpr std::uint64_t kDecodedLimit = 134217728;
// Largest image file importImageFile reads.
inline constexpr std::uint64_t kImageFileLimit = 67108864;
// Largest width or height of a TGA image, still image, GIF canvas or video source.
inline constexpr std::uint32_t kMaxInputEdge = 16384;
// Largest edge of a spray, encoded or loaded.
inline constexpr std::uint16_t kMaxSprayEdge = 2048;
// Largest mip count of a loaded spray (a 2048 edge down to 1).
inline constexpr std::uint8_t kMaxSprayMips = 12;
// Most frames of one import, and of one spray.
inline constexpr std::uint32_t kMaxFrames = 65535;
// Columns a cropped plan loses: the image is laid out this much wider, then
// half of it leaves from each side.
inline constexpr std::uint16_t kCropColumns = 4;

} // namespace sprayui
