/*
 * Builds a GIF's frames as a viewer shows them on one RGBA canvas. composeGif sizes the canvas
 * from the screen info, or from the frames' extent where an edge is 0, checks it against the
 * limits and fills it with the background unless frame 0 is transparent. Then, for each frame up
 * to the range's end, it calls source.frame and then source.framePixels, since pixels come from
 * the frame last taken. It draws the clipped frame, copies the canvas out when the frame is in
 * range, and applies the frame's disposal. The helpers convert palette entries to colours, clip
 * frames to the canvas and fill rectangles.
 */
#include "spray/import/gif_compose.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "spray/limits.h"

namespace sprayui {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba kTransparentBlack{0, 0, 0, 0};

// A palette entry as an opaque colour: GIF pixels are either transparent,
// by the frame's transparent index, or opaque; the entry's own alpha says
// nothing. An index past the table is black, as in a table padded to 256.
Rgba opaqueColour(const std::vector<std::uint32_t>& palette, std::uint32_t index)
{
    if (index >= palette.size()) return {0, 0, 0, 255};
    const std::uint32_t argb = palette[index];
    // Entries are 0xAARRGGBB. Example: 0x80FF2010 becomes {0xFF, 0x20, 0x10, 255}, with the alpha
    // dropped.
    return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
            static_cast<std::uint8_t>(argb), 255};
}

Rgba backgroundColour(const GifCanvasInfo& canvas)
{
    // An index outside the global palette, including any index when the palette is empty, gives
    // transparent black instead of opaque black.
    if (canvas.backgroundIndex >= canvas.palette.size()) return kTransparentBlack;
    return opaqueColour(canvas.palette, canvas.backgroundIndex);
}

// The part of a frame that lies on the canvas; empty when none does.
struct Visible {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Visible visiblePart(const GifFrameInfo& frame, std::uint32_t canvasWidth, std::uint32_t canvasHeight)
{
    if (frame.left >= canvasWidth || frame.top >= canvasHeight) return {};
    // Example: canvas width 100, frame left 90 and width 30 give a visible width of 10.
    return {frame.left, frame.top, std::min(frame.width, canvasWidth - frame.left),
            std::min(frame.height, canvasHeight - frame.top)};
}

void fillRect(std::vector<std::uint8_t>& canvas, std::uint32_t canvasWidth, const Visible& rect, const Rgba& colour)
{
    for (std::uint32_t y = 0; y < rect.height; ++y) {
        // The offset is computed in 64 bits, so large canvases do not wrap 32-bit arithmetic.
        std::uint8_t* row = canvas.data() + ((std::uint64_t{rect.top} + y) * canvasWidth + rect.left) * 4;
        for (std::uint32_t x = 0; x < rect.width; ++x)
            std::memcpy(row + std::uint64_t{x} * 4, colour.data(), 4);
    }
}

// Pixels of the transparent index keep the canvas; all others replace it.
void drawFrame(std::vector<std::uint8_t>& canvas, std::uint32_t canvasWidth, const GifFrameInfo& frame,
               const Visible& rect, const std::vector<std::uint8_t>& indexes)
{
    // `indexes` holds rect.width * rect.height bytes row by row, the layout framePixels writes, so
    // src advances once per visible pixel.
    const std::uint8_t* src = indexes.data();
    for (std::uint32_t y = 0; y < rect.height; ++y) {
        std::uint8_t* dst = canvas.data() + ((std::uint64_t{rect.top} + y) * canvasWidth + rect.left) * 4;
        for (std::uint32_t x = 0; x < rect.width; ++x, ++src, dst += 4) {
            if (frame.transparencyFlag != 0 && *src == frame.transparentIndex) continue;
            std::memcpy(dst, opaqueColour(frame.palette, *src).data(), 4);
        }
    }
}

// A logical screen edge of 0 takes the extent of all frames.
void takeFramesExtent(GifCanvasInfo& canvas, const GifSource& source, const std::atomic<bool>& cancel)
{
    // The extents are kept in 64 bits because left + width can exceed 32 bits; the clamp below
    // keeps the result rejectable by the kMaxInputEdge check.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    for (std::uint32_t i = 0; i < canvas.frameCount; ++i) {
        throwIfCancelled(cancel);
        const GifFrameInfo frame = source.frame(i);
        width = std::max(width, std::uint64_t{frame.left} + frame.width);
        height = std::max(height, std::uint64_t{frame.top} + frame.height);
    }
    const auto clamp = [](std::uint64_t edge) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(edge, UINT32_MAX));
    };
    // Only an edge that is 0 is replaced; a nonzero edge from the screen is kept.
    if (canvas.width == 0) canvas.width = clamp(width);
    if (canvas.height == 0) canvas.height = clamp(height);
}

} // namespace

FrameList composeGif(const GifCanvasInfo& screen, const GifSource& source, const ImportRange& range,
                     const std::atomic<bool>& cancel)
{
    // A GIF with no frames gets the same message as one that is too large.
    if (screen.frameCount == 0) throw std::runtime_error("GIF exceeds the 128 MiB decoded limit");
    GifCanvasInfo canvas = screen;
    if (canvas.width == 0 || canvas.height == 0) takeFramesExtent(canvas, source, cancel);
    // Example: 500 x 400 gives 800000 bytes, checked in 64 bits before any allocation.
    const std::uint64_t canvasBytes = std::uint64_t{canvas.width} * canvas.height * 4;
    if (canvas.width == 0 || canvas.height == 0 || canvas.width > kMaxInputEdge || canvas.height > kMaxInputEdge ||
        canvasBytes > kDecodedLimit) {
        throw std::runtime_error("GIF exceeds the 128 MiB decoded limit");
    }
    std::vector<std::uint8_t> pixels(canvasBytes, 0);

    const Rgba background = backgroundColour(canvas);
    // When frame 0 is transparent, the canvas keeps its zero fill, which is transparent black.
    if (canvas.firstFrameTransparency == 0)
        fillRect(pixels, canvas.width, {0, 0, canvas.width, canvas.height}, background);

    const GifFrameSpan span = gifFrameSpan(range, canvas.frameCount);

    FrameList frames;
    std::vector<std::uint8_t> indexes;
    std::vector<std::uint8_t> saved;
    // Frames before span.first are drawn too, because the frames in range are composed on top of
    // them.
    for (std::uint32_t i = 0; i < span.last; ++i) {
        throwIfCancelled(cancel);
        const GifFrameInfo frame = source.frame(i);
        if (frame.width == 0 || frame.height == 0) throw std::runtime_error("GIF frame lies outside its canvas");
        // Viewers clip what reaches past the logical screen.
        const Visible visible = visiblePart(frame, canvas.width, canvas.height);
        // Zero-filled to the visible size; a frame entirely off the canvas leaves it empty, and no
        // pixels are requested.
        indexes.assign(std::uint64_t{visible.width} * visible.height, 0);
        if (!indexes.empty()) source.framePixels(visible.width, visible.height, indexes);

        // The canvas is saved before drawing, so that disposal 3 can return to it after this frame
        // is output.
        if (frame.disposal == 3) saved = pixels;
        drawFrame(pixels, canvas.width, frame, visible, indexes);

        if (i >= span.first) {
            const std::uint64_t outputs = frames.size() + 1;
            // Both the frame count and the total copied bytes are checked before each copy, so the
            // output never grows past the limits.
            if (outputs > kMaxFrames || outputs * canvasBytes > kDecodedLimit) {
                throw std::runtime_error("GIF range exceeds the 128 MiB decoded limit; shorten its range");
            }
            frames.push_back(
                RgbaFrame{static_cast<std::uint16_t>(canvas.width), static_cast<std::uint16_t>(canvas.height), pixels});
        }

        if (frame.disposal == 2) {
            // Browsers clear a transparent frame's rectangle whatever its
            // transparent index; only an opaque frame restores the background.
            fillRect(pixels, canvas.width, visible, frame.transparencyFlag != 0 ? kTransparentBlack : background);
        } else if (frame.disposal == 3) {
            // The swap puts back the canvas saved before this frame; saved then holds the drawn
            // one until the next disposal 3 overwrites it.
            pixels.swap(saved);
        }
    }
    // Reached when the span selects no frame that was composed.
    if (frames.empty()) throw std::runtime_error("No GIF frames in the selected range");
    return frames;
}

} // namespace sprayui
