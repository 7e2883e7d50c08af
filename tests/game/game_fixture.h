#pragma once
// Helpers shared by the game-layer tests: a scratch folder, small files and
// VTF textures built byte by byte.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/game/game_files.h"

namespace kestrava::test {

// A fresh folder under the temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = std::filesystem::temp_directory_path() / ("kestrava-test-" + randomHex32());
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        // Read-only files left by a test would stop the removal.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder)) entries.push_back(e.path().filename());
    return entries;
}

inline constexpr std::uint32_t kFormatRgba8888 = 0;
inline constexpr std::uint32_t kFormatI8 = 5;

// A VTF 7.1 file: 64-byte header, no low-resolution image, mip levels
// smallest first, each holding every frame.
inline std::string makeVtf(std::uint16_t width, std::uint16_t height, std::uint16_t frames = 1, std::uint8_t mips = 1,
                           std::uint32_t format = kFormatRgba8888) {
    std::string v(64, '\0');
    auto put16 = [&v](std::size_t at, std::uint16_t x) {
        v[at] = static_cast<char>(x & 0xff);
        v[at + 1] = static_cast<char>(x >> 8);
    };
    auto put32 = [&v](std::size_t at, std::uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<char>((x >> (8 * i)) & 0xff);
    };
    v.replace(0, 4, std::string("VTF\0", 4));
    put32(4, 7);
    put32(8, 1);
    put32(12, 64);
    put16(16, width);
    put16(18, height);
    put32(20, 0x2000 | 0x0004); // eight-bit alpha, clamp T
    put16(24, frames);
    put32(48, 0x3f800000); // bumpmap scale 1.0
    put32(52, format);
    v[56] = static_cast<char>(mips);
    put32(57, 0xffffffffu); // no low-resolution image
    const std::uint32_t bytesPerPixel = format == kFormatI8 ? 1 : 4;
    for (int mip = mips - 1; mip >= 0; --mip) {
        const std::uint32_t w = std::max(1, width >> mip);
        const std::uint32_t h = std::max(1, height >> mip);
        for (std::uint16_t f = 0; f < frames; ++f)
            for (std::uint32_t i = 0; i < w * h * bytesPerPixel; ++i)
                v.push_back(static_cast<char>((i * 7 + f * 13 + mip) & 0xff));
    }
    return v;
}

inline std::span<const std::uint8_t> bytesOf(const std::string& s) { return asBytes(s); }

} // namespace kestrava::test
