#pragma once
// Turns a photo upright by the orientation its EXIF segment states.
#include <cstdint>
#include <filesystem>
#include <span>

#include "spray/encode_plan.h"

namespace sprayui {

// The orientation (1 to 8) that the first EXIF segment of a JPEG states in
// its first image directory. 1 when the bytes are no JPEG, hold no EXIF
// segment before the image data, or the tag is missing, malformed or out of
// range. `head` may be the beginning of the file only.
std::uint32_t jpegOrientation(std::span<const std::uint8_t> head);

// jpegOrientation of the beginning of a file; 1 when it cannot be read.
std::uint32_t photoOrientation(const std::filesystem::path& path);

// The frame as the EXIF orientation `orientation` says it is shown: 1 as
// stored, 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned
// a quarter clockwise, 7 transversed, 8 turned a quarter anticlockwise.
// Any other value leaves the frame as stored.
RgbaFrame orientFrame(RgbaFrame frame, std::uint32_t orientation);

} // namespace sprayui
