#include "spray/import/gif_compose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "spray/limits.h"

namespace sprayui {
namespace {

using Rgba = std::array<uint8_t, 4>;

Rgba backgroundColour(const GifCanvasInfo& canvas) {
    if (canvas.backgroundIndex >= canvas.palette.size()) return {0, 0, 0, 0};
    const uint32_t argb = canvas.palette[canvas.backgroundIndex];
    // The palette entry's own alpha is ignored: the background is opaque.
    return {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
            static_cast<uint8_t>(argb), 255};
}

void fillRect(std::vector<uint8_t>& canvas, uint32_t canvasWidth, const GifFrameInfo& rect,
              const Rgba& colour) {
    for (uint32_t y = 0; y < rect.height; ++y) {
        uint8_t* row = canvas.data() + ((uint64_t{rect.top} + y) * canvasWidth + rect.left) * 4;
        for (uint32_t x = 0; x < rect.width; ++x) std::memcpy(row + uint64_t{x} * 4, colour.data(), 4);
    }
}

void drawFrame(std::vector<uint8_t>& canvas, uint32_t canvasWidth, const GifFrameInfo& frame,
               const std::vector<uint8_t>& pixels) {
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint8_t* src = pixels.data() + uint64_t{y} * frame.width * 4;
        uint8_t* dst = canvas.data() + ((uint64_t{frame.top} + y) * canvasWidth + frame.left) * 4;
        for (uint32_t x = 0; x < frame.width; ++x, src += 4, dst += 4) {
            if (src[3] != 0) std::memcpy(dst, src, 4);
        }
    }
}

}  // namespace

FrameList composeGif(const GifCanvasInfo& canvas, const GifSource& source,
                     const ImportRange& range, const std::atomic<bool>& cancel) {
    const uint64_t canvasBytes = uint64_t{canvas.width} * canvas.height * 4;
    if (canvas.width == 0 || canvas.height == 0 || canvas.width > kMaxInputEdge ||
        canvas.height > kMaxInputEdge || canvas.frameCount == 0 || canvasBytes > kDecodedLimit) {
        throw std::runtime_error("GIF exceeds the 128 MiB decoded limit");
    }
    std::vector<uint8_t> pixels(canvasBytes, 0);

    const Rgba background = backgroundColour(canvas);
    if (canvas.firstFrameTransparency == 0) {
        fillRect(pixels, canvas.width, GifFrameInfo{0, 0, canvas.width, canvas.height, 0, 0, 0},
                 background);
    }

    const double frameCount = canvas.frameCount;
    if (std::floor(range.start) != range.start || std::floor(range.end) != range.end ||
        !(range.start < frameCount) || range.end > frameCount) {
        throw std::runtime_error("GIF start and end must be valid whole frame indexes");
    }
    const auto first = static_cast<uint32_t>(range.start);
    const uint32_t last = range.end > 0.0 ? static_cast<uint32_t>(range.end) : canvas.frameCount;

    FrameList frames;
    std::vector<uint8_t> framePixels;
    std::vector<uint8_t> saved;
    for (uint32_t i = 0; i < last; ++i) {
        throwIfCancelled(cancel);
        const GifFrameInfo frame = source.frame(i);
        if (frame.width == 0 || frame.height == 0 ||
            uint64_t{frame.left} + frame.width > canvas.width ||
            uint64_t{frame.top} + frame.height > canvas.height) {
            throw std::runtime_error("GIF frame lies outside its canvas");
        }
        framePixels.assign(uint64_t{frame.width} * frame.height * 4, 0);
        source.framePixels(framePixels);

        if (frame.disposal == 3) saved = pixels;
        drawFrame(pixels, canvas.width, frame, framePixels);

        if (i >= first) {
            const uint64_t outputs = frames.size() + 1;
            if (outputs > kMaxFrames || outputs * canvasBytes > kDecodedLimit) {
                throw std::runtime_error(
                    "GIF range exceeds the 128 MiB decoded limit; shorten its range");
            }
            frames.push_back(RgbaFrame{static_cast<uint16_t>(canvas.width),
                                       static_cast<uint16_t>(canvas.height), pixels});
        }

        if (frame.disposal == 2) {
            const bool clearToTransparent =
                frame.transparencyFlag != 0 && frame.transparentIndex == canvas.backgroundIndex;
            fillRect(pixels, canvas.width, frame, clearToTransparent ? Rgba{0, 0, 0, 0} : background);
        } else if (frame.disposal == 3) {
            pixels.swap(saved);
        }
    }
    if (frames.empty()) throw std::runtime_error("No GIF frames in the selected range");
    return frames;
}

}  // namespace sprayui
