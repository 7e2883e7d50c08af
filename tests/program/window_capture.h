#pragma once
// Reads a window's pixels back and saves them as PNG (through WIC).

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrava::test {

// Pixels as 0xRRGGBB, rows top to bottom.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The client area (or, with wholeWindow, the window rectangle) as drawn now.
Capture captureWindow(HWND window, bool wholeWindow = false);
// Writes the capture as a PNG file; true on success.
bool savePng(const Capture& capture, const std::filesystem::path& file);
// Captures `window` into <screenshot folder>/<name>.png and returns the path.
std::filesystem::path saveScreenshot(HWND window, const std::string& name, bool wholeWindow = false);

} // namespace kestrava::test
