#pragma once
// Composes the frames of a GIF onto its canvas as a viewer shows them. The
// decoder behind GifSource (WIC on Windows, a fake in tests) only reports
// what the file says; every rule and limit lives here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "spray/encode_plan.h"
#include "spray/import/import_range.h"

namespace sprayui {

struct GifCanvasInfo {
    std::uint32_t width = 0; // logical screen size, frame 0's size when absent; 0: the frames' extent
    std::uint32_t height = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t backgroundIndex = 0;
    std::vector<std::uint32_t> palette;       // global palette, 0xAARRGGBB; empty when unreadable
    std::uint32_t firstFrameTransparency = 0; // frame 0's transparency flag
};

struct GifFrameInfo {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t disposal = 0;
    std::uint32_t transparencyFlag = 0;
    std::uint32_t transparentIndex = 0;
    std::vector<std::uint32_t> palette{}; // the frame's colour table (local, else global), 0xAARRGGBB
};

struct GifSource {
    // Takes frame `index` and reports its placement; throws with the
    // decoder's message when the frame or its size cannot be read.
    std::function<GifFrameInfo(std::uint32_t index)> frame;
    // Copies the top-left width x height pixels of the frame last taken, as
    // palette indexes row by row, into `indexes` (width * height bytes).
    std::function<void(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> indexes)> framePixels;
};

// Frames [range.start, end) of the composed animation, each a copy of the
// canvas. The range itself must already have passed checkImportRange.
FrameList composeGif(const GifCanvasInfo& canvas, const GifSource& source, const ImportRange& range,
                     const std::atomic<bool>& cancel);

} // namespace sprayui
