#pragma once
// Input files the importer tests write for themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sprayui::testing {

using Bytes = std::vector<uint8_t>;

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kestrava-import-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path write(const std::string& name, std::span<const uint8_t> bytes) const {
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

inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

inline void put16(Bytes& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

inline void append16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void append32(Bytes& out, uint32_t value) {
    append16(out, value & 0xFFFF);
    append16(out, value >> 16);
}

// A recognisable RGBA test pattern: pixel (x, y) of image `seed`.
inline Bytes patternRgba(uint32_t width, uint32_t height, uint8_t seed, bool opaque = false) {
    Bytes rgba;
    rgba.reserve(uint64_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            rgba.push_back(static_cast<uint8_t>(x * 16 + seed));
            rgba.push_back(static_cast<uint8_t>(y * 16 + seed));
            rgba.push_back(static_cast<uint8_t>(seed * 3 + 1));
            rgba.push_back(opaque ? 255 : static_cast<uint8_t>(255 - x - y));
        }
    }
    return rgba;
}

}  // namespace sprayui::testing
