/*
 * Turns image files into RGBA frames through kit. importImageFile reads a whole file of at most
 * kImageFileLimit bytes and, by its lower-case extension, decodes it as VTF or else as TGA.
 * loadSprayVtf keeps the raw bytes of a spray VTF and decodes every frame at every mip level. Each
 * path checks sizes against kDecodedLimit from the header before decoding, and checks them again
 * against the decoded data, so that a bad file fails with a message instead of a large allocation.
 */
#include "spray/import/image_file.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "platform/kit/kit.h"
#include "spray/import/import_range.h"

namespace sprayui {
namespace {

// The whole file, refused by its size before anything is read.
std::vector<std::uint8_t> readBoundedFile(const std::filesystem::path& path, std::uint64_t limit,
                                          const char* sizeMessage, const char* readMessage)
{
    // Opening at the end lets tellg report the size without reading anything.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error(sizeMessage);
    const std::streamoff size = file.tellg();
    // An empty file, a failed tellg and an oversized file all fail before any buffer is allocated.
    if (size <= 0 || static_cast<std::uint64_t>(size) > limit) throw std::runtime_error(sizeMessage);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw std::runtime_error(readMessage);
    }
    return bytes;
}

// A frame's pixels must be exactly width x height x 4 bytes, 1 byte to 128 MiB.
void appendCheckedFrame(FrameList& frames, std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t> pixels)
{
    // Computed in 64 bits. Example: 256 x 256 gives 262144, and the pixel vector must be exactly
    // that size.
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    if (bytes == 0 || bytes > kDecodedLimit || pixels.size() != bytes) {
        throw std::runtime_error("Invalid or oversized image dimensions");
    }
    frames.push_back(RgbaFrame{width, height, std::move(pixels)});
}

bool vtfFitsDecodedLimit(const kit::ParsedVtf& vtf)
{
    // The frame count is part of the product, so many small frames cannot exceed the limit
    // together.
    return kit::vtfIsValid(vtf) && kit::vtfWidth(vtf, 0) != 0 && kit::vtfHeight(vtf, 0) != 0 &&
           std::uint64_t{kit::vtfWidth(vtf, 0)} * kit::vtfHeight(vtf, 0) * kit::vtfFrameCount(vtf) * 4 <= kDecodedLimit;
}

FrameList importVtfFrames(std::span<const std::uint8_t> bytes)
{
    // The bytes are parsed once with the second argument true and checked before parsing with
    // false, and the second result is checked again before any pixels are converted.
    if (!vtfFitsDecodedLimit(kit::parseVtfBytes(bytes, true, false))) {
        throw std::runtime_error("Invalid or oversized VTF");
    }
    const kit::ParsedVtf vtf = kit::parseVtfBytes(bytes, false, false);
    if (!vtfFitsDecodedLimit(vtf)) throw std::runtime_error("Invalid or oversized VTF");

    FrameList frames;
    const std::uint16_t width = kit::vtfWidth(vtf, 0);
    const std::uint16_t height = kit::vtfHeight(vtf, 0);
    // Every frame is taken at mip level 0 with the width and height of level 0.
    for (std::uint16_t f = 0; f < kit::vtfFrameCount(vtf); ++f) {
        appendCheckedFrame(frames, width, height, kit::vtfImageRgba(vtf, 0, f, 0, 0));
    }
    return frames;
}

FrameList importTgaFrames(std::span<const std::uint8_t> bytes)
{
    // The header is rejected before kit decodes anything.
    sniffImageHeader(bytes);
    kit::ImageFormat format = kit::format::None;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t frameCount = 0;
    // format, width, height and frameCount are filled through references by the decoder.
    const kit::Bytes data = kit::decodeImageFile(bytes, format, width, height, frameCount);
    // The signed values are checked to be positive before being widened, so a negative size cannot
    // turn into a huge unsigned one.
    if (width <= 0 || height <= 0 || std::uint64_t(width) > kMaxInputEdge || std::uint64_t(height) > kMaxInputEdge ||
        frameCount <= 0 ||
        std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(frameCount) * 4 > kDecodedLimit) {
        throw std::runtime_error("Unsupported image or decoded input exceeds 128 MiB");
    }
    const std::uint64_t frameSize = kit::imageDataLength(format, std::uint32_t(width), std::uint32_t(height), 1);
    // The decoded buffer must hold exactly frameCount frames in the decoded format; anything else
    // means the data was cut short.
    if (std::uint64_t(frameCount) * frameSize != data.size()) {
        throw std::runtime_error("Incomplete image data");
    }

    FrameList frames;
    const std::span<const std::uint8_t> all(data);
    for (std::uint64_t i = 0; i < std::uint64_t(frameCount); ++i) {
        // Each frame's slice is converted to Rgba8888 separately, at offset i * frameSize.
        appendCheckedFrame(frames, std::uint16_t(width), std::uint16_t(height),
                           kit::convertImageFormat(all.subspan(i * frameSize, frameSize), format, kit::format::Rgba8888,
                                                   std::uint16_t(width), std::uint16_t(height), kit::kDefaultQuality));
    }
    return frames;
}

} // namespace

void sniffImageHeader(std::span<const std::uint8_t> bytes)
{
    // Bytes 12 to 15 are read below, so fewer than 16 bytes cannot be checked.
    if (bytes.size() < 16) throw std::runtime_error("Incomplete image header");
    // A PNG or a text file renamed .tga is no TGA, whatever its bytes 12 to 15 say.
    if (!kit::tgaHeaderCanBeTga(bytes)) throw std::runtime_error("Unsupported image or decoded input exceeds 128 MiB");
    // The width and height are little-endian 16-bit values. Example: bytes 0x00, 0x02 give 512.
    const std::uint32_t width = bytes[12] | (std::uint32_t{bytes[13]} << 8);
    const std::uint32_t height = bytes[14] | (std::uint32_t{bytes[15]} << 8);
    if (width == 0 || height == 0 || width > kMaxInputEdge || height > kMaxInputEdge ||
        std::uint64_t{width} * height * 4 > kDecodedLimit) {
        throw std::runtime_error("Image exceeds the 128 MiB decoded limit");
    }
}

FrameList importImageFile(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes =
        readBoundedFile(path, kImageFileLimit, "Could not read image, or input exceeds 64 MiB", "Could not read image");
    // Any extension other than .vtf takes the TGA path.
    FrameList frames = lowerExtension(path) == ".vtf" ? importVtfFrames(bytes) : importTgaFrames(bytes);
    if (frames.empty()) throw std::runtime_error("No image frames found");
    return frames;
}

LoadedSpray loadSprayVtf(const std::filesystem::path& path)
{
    LoadedSpray loaded;
    // The raw file stays in loaded.spray.vtf, and `bytes` refers to it, so it must stay unmoved
    // while it is parsed.
    loaded.spray.vtf =
        readBoundedFile(path, kSpraySizeLimit, "Could not read VTF, or it exceeds 512 KiB", "Could not read VTF");
    const std::vector<std::uint8_t>& bytes = loaded.spray.vtf;

    const kit::ParsedVtf header = kit::parseVtfBytes(bytes, true, false);
    const std::uint16_t headerWidth = kit::vtfWidth(header, 0);
    const std::uint16_t headerHeight = kit::vtfHeight(header, 0);
    const std::uint16_t headerFrames = kit::vtfFrameCount(header);
    // Besides the size limits, env-map VTFs and VTFs with a depth other than 1 are refused.
    if (!kit::vtfIsValid(header) || headerWidth == 0 || headerHeight == 0 || headerFrames == 0 ||
        headerWidth > kMaxSprayEdge || headerHeight > kMaxSprayEdge ||
        std::uint64_t{headerWidth} * headerHeight * headerFrames * 4 > kDecodedLimit ||
        (kit::vtfFlags(header) & kit::kVtfFlagEnvMap) != 0 || kit::vtfDepth(header, 0) != 1) {
        throw std::runtime_error("Invalid spray VTF");
    }

    const kit::ParsedVtf vtf = kit::parseVtfBytes(bytes, false, false);
    loaded.spray.width = kit::vtfWidth(vtf, 0);
    loaded.spray.height = kit::vtfHeight(vtf, 0);
    loaded.spray.frames = kit::vtfFrameCount(vtf);
    loaded.spray.mips = kit::vtfMipCount(vtf);
    loaded.spray.cropped = false;
    // Both 0 mips and more than kMaxSprayMips are rejected before the loop relies on the count.
    if (loaded.spray.mips == 0 || loaded.spray.mips > kMaxSprayMips) {
        throw std::runtime_error("Invalid VTF mip count");
    }

    std::uint64_t total = 0;
    for (std::uint16_t f = 0; f < loaded.spray.frames; ++f) {
        for (std::uint8_t m = 0; m < loaded.spray.mips; ++m) {
            // Each level halves the size with a floor of 1. Example: 256 at m = 3 gives 32, and 8
            // at m = 4 gives 0, raised to 1.
            const auto width = static_cast<std::uint16_t>(std::max(1, loaded.spray.width >> m));
            const auto height = static_cast<std::uint16_t>(std::max(1, loaded.spray.height >> m));
            const std::uint64_t bytesOfLevel = std::uint64_t{width} * height * 4;
            // The running total covers every frame and level so far and is checked before each
            // level is decoded.
            if (total + bytesOfLevel > kDecodedLimit) {
                throw std::runtime_error("VTF exceeds the 128 MiB decoded limit");
            }
            kit::Bytes pixels = kit::vtfImageRgba(vtf, m, f, 0, 0);
            if (pixels.size() != bytesOfLevel) throw std::runtime_error("Incomplete VTF");
            // Level 0 goes to the main frames and each other level to customMips[m], so frame f of
            // a level sits at index f there.
            FrameList& level = m == 0 ? loaded.frames : loaded.customMips[m];
            level.push_back(RgbaFrame{width, height, std::move(pixels)});
            total += bytesOfLevel;
        }
    }
    return loaded;
}

} // namespace sprayui
