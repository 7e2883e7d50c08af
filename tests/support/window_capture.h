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

enum class CaptureSource {
    Client,      // the client area, from the window's own surface (this process's windows)
    WholeWindow, // the window rectangle, from the window's own surface
    Screen,      // the client area as the screen shows it (any process's window)
};

// The window's pixels as drawn now.
Capture captureWindow(HWND window, CaptureSource source = CaptureSource::Client);
// Windows of this process as the screen shows them when they overlap, each
// from its own surface, the first lowest: the smallest rectangle holding them
// all, white where none lies.
Capture captureWindows(const std::vector<HWND>& bottomFirst);
// Writes the capture as a PNG file; true on success.
bool savePng(const Capture& capture, const std::filesystem::path& file);
// build/screenshots/ of the source tree.
std::filesystem::path screenshotFolder();
// Captures `window` into <screenshot folder>/<name>.png and returns the path.
std::filesystem::path saveScreenshot(HWND window, const std::string& name,
                                     CaptureSource source = CaptureSource::Client);
// Saves `capture` as <screenshot folder>/<name>.png and returns the path,
// empty on failure.
std::filesystem::path saveScreenshot(const Capture& capture, const std::string& name);

} // namespace kestrava::test
