// The encode pipeline: editor frames to a validated spray VTF.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "spray/encode_plan.h"

namespace sprayui {

// A finished spray.
struct EncodedSpray {
    std::vector<std::uint8_t> vtf; // the whole VTF file
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t frames = 0;
    std::uint8_t mips = 0;
    bool cropped = false; // as in EncodePlan

    bool operator==(const EncodedSpray&) const = default;
};

// 4x4 ordered-dither matrix, indexed [y % 4][x % 4].
inline constexpr std::array<std::array<std::uint8_t, 4>, 4> kDitherMatrix{{
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
}};

// Block-compressor quality for EncodeOptions::quality 0..3.
inline constexpr std::array<float, 4> kQualityLevels{0.0f, 0.3f, 0.7f, 1.0f};

using ProgressCallback = std::function<void(std::uint32_t percent)>;

// Plans, builds every level of every frame, converts, writes and re-reads the
// spray. Throws std::runtime_error with a user-facing text, "Cancelled" when
// cancel is seen set. frames and customMips are read in place and must not
// change during the call. An empty progress is never called.
EncodedSpray encodeSpray(const FrameList& frames, const CustomMips& customMips, const EncodeOptions& options,
                         const std::atomic<bool>& cancel, const ProgressCallback& progress);

// The frame placed on a width x height transparent canvas, centred, scaled to fit
// (keeping its aspect ratio) when scaleToFit, else unscaled and clipped.
// filter is a kit::resize_filter value. Result is width * height * 4 RGBA8888
// bytes.
std::vector<std::uint8_t> fitFrame(const RgbaFrame& frame, std::uint16_t width, std::uint16_t height, bool scaleToFit,
                                   std::int32_t filter);

// RGBA8888 pixels resized with clamped edges; filter is a kit::resize_filter
// value. Empty when the kit refuses the resize.
std::vector<std::uint8_t> resizeRgba(std::span<const std::uint8_t> pixels, std::uint16_t width, std::uint16_t height,
                                     std::uint16_t newWidth, std::uint16_t newHeight, std::int32_t filter);

// Rounds RGBA8888 pixels to the channel depths of the 16-bit formats (RGB565,
// BGRA5551, BGRA4444), optionally with ordered dithering of the colour
// channels. Other formats are left untouched.
void quantizeFrame(std::vector<std::uint8_t>& pixels, std::uint16_t width, std::int32_t format, bool dither);

// Cuts a vertical strip into frames frameHeight pixels high, top to bottom.
FrameList splitVerticalStrip(const RgbaFrame& strip, std::uint16_t frameHeight);

// True when any pixel of any frame is not fully opaque.
bool hasTransparency(const FrameList& frames);

} // namespace sprayui
