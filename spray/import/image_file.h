#pragma once
// TGA and VTF files as frames, and existing sprays loaded for editing.
#include <cstdint>
#include <filesystem>
#include <span>

#include "spray/encode.h"
#include "spray/encode_plan.h"
#include "spray/limits.h"

namespace sprayui {

// An existing spray opened for editing.
struct LoadedSpray {
    EncodedSpray spray;    // the file's bytes unchanged, sizes as the file states them
    FrameList frames;      // mip level 0 of every frame
    CustomMips customMips; // levels 1 and up, every frame; empty with one level
};

// Frames of a TGA image or of mip level 0 of a VTF texture (extension ".tga"
// or ".vtf", any case).
FrameList importImageFile(const std::filesystem::path& path);

// An existing spray VTF with all its mip levels.
LoadedSpray loadSprayVtf(const std::filesystem::path& path);

// Refuses a TGA header whose image type or pixel depth the format does not
// define, or whose size is out of bounds, before anything is decoded.
void sniffImageHeader(std::span<const std::uint8_t> bytes);

} // namespace sprayui
