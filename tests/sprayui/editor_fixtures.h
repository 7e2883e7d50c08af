#pragma once
// Input files for the editor tests: PNG, BMP, GIF, AVI and spray VTF.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "spray/encode.h"
#include "tests/support/media_fixtures.h"

namespace sprayui::test {

Bytes pngFile(std::uint32_t width, std::uint32_t height, const Bytes& rgba);

// A 32-bit top-down BMP of one colour, written straight to disk.
std::filesystem::path writeSolidBmp(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                    Pixel colour);

Bytes solidRgba(std::uint32_t width, std::uint32_t height, Pixel colour);

// A GIF of `count` frames, each of one palette colour in turn.
Bytes blinkingGif(std::uint16_t width, std::uint16_t height, std::size_t count);

// A spray VTF as the encoder writes it.
EncodedSpray encodedSpray(const FrameList& frames, const EncodeOptions& options);

} // namespace sprayui::test
