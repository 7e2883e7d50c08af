#pragma once
// Helpers shared by the game-layer tests: a scratch folder, small files and
// VTF textures.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/base/hex.h"
#include "agent/game/game_files.h"
#include "tests/support/vtf_builder.h"

namespace kestrava::test {

// A fresh folder under the temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        path_ = std::filesystem::temp_directory_path() / ("kestrava-test-" + randomHex32());
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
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

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        entries.push_back(e.path().filename());
    return entries;
}

// A VTF 7.1 file of the kit's test builder, as the bytes of a string; the
// images hold a byte pattern that differs per mip level and frame.
inline std::string makeVtf(std::uint16_t width, std::uint16_t height, std::uint16_t frames = 1, std::uint8_t mips = 1,
                           kit::ImageFormat format = kit::format::Rgba8888)
{
    kit::test::VtfLayout layout;
    layout.width = width;
    layout.height = height;
    layout.frames = frames;
    layout.mips = mips;
    layout.format = format;
    const auto pattern = [&](std::uint32_t mip, std::uint32_t frame, std::uint32_t, std::uint32_t) {
        kit::Bytes image(
            kit::imageDataLength(format, kit::test::levelEdge(width, mip), kit::test::levelEdge(height, mip), 1));
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 7 + frame * 13 + mip);
        return image;
    };
    const kit::Bytes bytes = kit::test::buildVtf(layout, pattern);
    return std::string(bytes.begin(), bytes.end());
}

inline std::span<const std::uint8_t> bytesOf(const std::string& s) { return asBytes(s); }

} // namespace kestrava::test
