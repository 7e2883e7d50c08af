/*
 * Builds a spray VTF in memory. It first fills a zeroed 64-byte header field by field in
 * little-endian order, then appends the image buffers after it. put16, put32 and putFloat only
 * overwrite bytes the vector already holds, so writeVtf sizes the vector to the header before any
 * of them run.
 */
#include "spray/vtf_writer.h"

#include <cstring>

#include "platform/kit/image.h"

namespace sprayui {
namespace {

// Written to all three reflectivity floats, at offsets 32, 36 and 40.
constexpr float kReflectivity = 0.2f;
constexpr float kBumpScale = 1.0f;

void put16(std::vector<std::uint8_t>& out, std::size_t offset, std::uint16_t value)
{
    // Low byte first: a width of 512 (0x0200) is stored as 0x00, 0x02.
    out[offset] = static_cast<std::uint8_t>(value);
    out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putFloat(std::vector<std::uint8_t>& out, std::size_t offset, float value)
{
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    // memcpy copies the float's bit pattern into an integer without aliasing the two types, and
    // put32 then writes those bits little-endian.
    std::memcpy(&bits, &value, sizeof bits);
    put32(out, offset, bits);
}

} // namespace

std::vector<std::uint8_t> writeVtf(std::uint16_t width, std::uint16_t height, std::uint16_t frames, std::uint8_t mips,
                                   std::int32_t format, std::uint32_t flags,
                                   std::span<const std::vector<std::uint8_t>> images)
{
    std::size_t dataBytes = 0;
    for (const auto& image : images)
        dataBytes += image.size();
    // Fields never written here, such as the first frame at 26, the reserved bytes at 28 and the
    // padding, stay zero because the header starts all zeros.
    std::vector<std::uint8_t> file(kVtfHeaderSize, 0);
    file.reserve(kVtfHeaderSize + dataBytes);

    file[0] = 'V';
    file[1] = 'T';
    file[2] = 'F';
    put32(file, 4, 7); // version 7.1
    put32(file, 8, 1);
    put32(file, 12, kVtfHeaderSize);
    put16(file, 16, width);
    put16(file, 18, height);
    put32(file, 20, flags);
    put16(file, 24, frames);
    // 26: first frame 0; 28: reserved
    for (std::size_t channel = 0; channel < 3; ++channel)
        putFloat(file, 32 + 4 * channel, kReflectivity);
    putFloat(file, 48, kBumpScale);
    // Readers know DXT1 with one-bit alpha as plain DXT1; the alpha is in the blocks.
    put32(file, 52, static_cast<std::uint32_t>(format == kit::format::Dxt1OneBitAlpha ? kit::format::Dxt1 : format));
    // The mip count is one byte, so the low-resolution format that follows starts at the unaligned
    // offset 57.
    file[56] = mips;
    put32(file, 57, static_cast<std::uint32_t>(kit::format::None)); // no low-resolution image

    // The countdown runs level from mips-1 to 0 and appends nothing when mips is 0. With mips 2
    // and frames 3 it appends indices 3, 4, 5 and then 0, 1, 2.
    for (std::size_t level = mips; level-- > 0;)
        for (std::size_t frame = 0; frame < frames; ++frame) {
            // A short list is the caller's error; never read past it.
            const std::size_t index = level * frames + frame;
            if (index < images.size()) file.insert(file.end(), images[index].begin(), images[index].end());
        }
    return file;
}

} // namespace sprayui
