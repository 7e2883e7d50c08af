#include "spray/import/orientation.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace sprayui {
namespace {

// EXIF sits in the segments before the image data; phones write it first.
constexpr std::size_t kHeadBytes = 256 * 1024;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

// The orientation entry of the first image directory of a TIFF structure.
std::uint32_t tiffOrientation(std::span<const std::uint8_t> tiff)
{
    if (tiff.size() < 8) return 1;
    const bool bigEndian = tiff[0] == 'M' && tiff[1] == 'M';
    if (!bigEndian && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
    const auto read16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(bigEndian ? (tiff[at] << 8) | tiff[at + 1] : tiff[at] | (tiff[at + 1] << 8));
    };
    const auto read32 = [&](std::size_t at) {
        return bigEndian ? (std::uint32_t{read16(at)} << 16) | read16(at + 2)
                         : read16(at) | (std::uint32_t{read16(at + 2)} << 16);
    };
    if (read16(2) != 42) return 1;
    const std::uint64_t directory = read32(4);
    if (directory + 2 > tiff.size()) return 1;
    const std::uint32_t entries = read16(directory);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = directory + 2 + std::uint64_t{i} * 12;
        if (entry + 12 > tiff.size()) return 1;
        if (read16(entry) != kOrientationTag) continue;
        if (read16(entry + 2) != kTypeShort || read32(entry + 4) != 1) return 1;
        const std::uint32_t value = read16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

} // namespace

std::uint32_t jpegOrientation(std::span<const std::uint8_t> head)
{
    if (head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) return 1;
    std::size_t pos = 2;
    while (pos + 4 <= head.size()) {
        if (head[pos] != 0xFF) return 1;
        const std::uint8_t marker = head[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1; // image data or end: no EXIF before it
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t length = (std::size_t{head[pos + 2]} << 8) | head[pos + 3];
        if (length < 2 || pos + 2 + length > head.size()) return 1;
        const std::span<const std::uint8_t> body = head.subspan(pos + 4, length - 2);
        static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && body.size() >= 6 && std::memcmp(body.data(), kExif, 6) == 0)
            return tiffOrientation(body.subspan(6));
        pos += 2 + length;
    }
    return 1;
}

std::uint32_t photoOrientation(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> head(kHeadBytes);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return jpegOrientation(head);
}

RgbaFrame orientFrame(RgbaFrame frame, std::uint32_t orientation)
{
    if (orientation < 2 || orientation > 8 || !isValidFrame(frame)) return frame;
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;
    const bool turned = orientation >= 5;
    RgbaFrame out{static_cast<std::uint16_t>(turned ? h : w), static_cast<std::uint16_t>(turned ? w : h),
                  std::vector<std::uint8_t>(frame.pixels.size())};
    for (std::uint32_t dy = 0; dy < out.height; ++dy) {
        for (std::uint32_t dx = 0; dx < out.width; ++dx) {
            // The stored pixel shown at (dx, dy).
            std::uint32_t sx = dx;
            std::uint32_t sy = dy;
            switch (orientation) {
            case 2:
                sx = w - 1 - dx;
                break;
            case 3:
                sx = w - 1 - dx;
                sy = h - 1 - dy;
                break;
            case 4:
                sy = h - 1 - dy;
                break;
            case 5:
                sx = dy;
                sy = dx;
                break;
            case 6:
                sx = dy;
                sy = h - 1 - dx;
                break;
            case 7:
                sx = w - 1 - dy;
                sy = h - 1 - dx;
                break;
            case 8:
                sx = w - 1 - dy;
                sy = dx;
                break;
            }
            std::memcpy(&out.pixels[(std::uint64_t{dy} * out.width + dx) * 4],
                        &frame.pixels[(std::uint64_t{sy} * w + sx) * 4], 4);
        }
    }
    return out;
}

} // namespace sprayui
