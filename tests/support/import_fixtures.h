#pragma once
// Input files the importer tests write for themselves.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "spray/encode_plan.h"

namespace sprayui::test {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own for each test run, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kestrava-import-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        // Another build tree may run the same test at the same time.
        name += '-';
        name += std::to_string(std::random_device{}());
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> bytes) const
    {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write fixture " + name);
        return file;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using Pixel = std::array<std::uint8_t, 4>;
inline constexpr Pixel kClear{0, 0, 0, 0};
inline constexpr Pixel kRed{255, 0, 0, 255};
inline constexpr Pixel kGreen{0, 255, 0, 255};
inline constexpr Pixel kBlue{0, 0, 255, 255};

inline Pixel pixelAt(const RgbaFrame& frame, std::uint32_t x, std::uint32_t y)
{
    Pixel p;
    std::memcpy(p.data(), frame.pixels.data() + (std::uint64_t{y} * frame.width + x) * 4, 4);
    return p;
}

inline std::string errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

inline void put16(Bytes& out, size_t at, std::uint32_t value)
{
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void append16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append32(Bytes& out, std::uint32_t value)
{
    append16(out, value & 0xFFFF);
    append16(out, value >> 16);
}

// A recognisable RGBA test pattern: pixel (x, y) of image `seed`.
inline Bytes patternRgba(std::uint32_t width, std::uint32_t height, std::uint8_t seed, bool opaque = false)
{
    Bytes rgba;
    rgba.reserve(std::uint64_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            rgba.push_back(static_cast<std::uint8_t>(x * 16 + seed));
            rgba.push_back(static_cast<std::uint8_t>(y * 16 + seed));
            rgba.push_back(static_cast<std::uint8_t>(seed * 3 + 1));
            rgba.push_back(opaque ? 255 : static_cast<std::uint8_t>(255 - x - y));
        }
    }
    return rgba;
}

// A 32-bit TGA of `rgba`, raw or run-length encoded, stored top-down or bottom-up.
inline Bytes tgaFile(std::uint32_t width, std::uint32_t height, const Bytes& rgba, bool rle, bool topDown)
{
    Bytes out(18, 0);
    out[2] = rle ? 10 : 2;
    put16(out, 12, width);
    put16(out, 14, height);
    out[16] = 32;
    out[17] = static_cast<std::uint8_t>(8 | (topDown ? 0x20 : 0));
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint32_t y = topDown ? row : height - 1 - row;
        std::vector<std::array<std::uint8_t, 4>> pixels;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = rgba.data() + (std::uint64_t{y} * width + x) * 4;
            pixels.push_back({p[2], p[1], p[0], p[3]});
        }
        if (!rle) {
            for (const auto& p : pixels)
                out.insert(out.end(), p.begin(), p.end());
            continue;
        }
        for (size_t i = 0; i < pixels.size();) {
            size_t run = 1;
            while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
                ++run;
            if (run > 1) {
                out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
                out.insert(out.end(), pixels[i].begin(), pixels[i].end());
                i += run;
                continue;
            }
            size_t raw = 1;
            while (i + raw < pixels.size() && raw < 128 &&
                   !(i + raw + 1 < pixels.size() && pixels[i + raw] == pixels[i + raw + 1])) {
                ++raw;
            }
            out.push_back(static_cast<std::uint8_t>(raw - 1));
            for (size_t k = 0; k < raw; ++k)
                out.insert(out.end(), pixels[i + k].begin(), pixels[i + k].end());
            i += raw;
        }
    }
    return out;
}

} // namespace sprayui::test
