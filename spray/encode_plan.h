// Records shared by the spray importers, the editor and the encoder, and the
// plan that fixes a spray's size before encoding.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/kit/vtf.h"
#include "spray/limits.h"

namespace sprayui {

// One decoded image: RGBA8888, rows top to bottom, 255 alpha is opaque.
// pixels.size() must equal width * height * 4, between 1 and kDecodedLimit.
struct RgbaFrame {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const RgbaFrame&) const = default;
};

// Whether the frame keeps the RgbaFrame rule: a nonzero size of at most
// kDecodedLimit bytes, and exactly that many pixel bytes.
bool isValidFrame(const RgbaFrame& frame);

// Frames of an animation in display order (one element for a still image).
using FrameList = std::vector<RgbaFrame>;

// Images supplied for particular mip levels (0 is the full size). An entry's
// frames need not match the main frames in number or size.
using CustomMips = std::map<std::uint32_t, FrameList>;

// Output image format; the value is the VTF image format number.
// Enumerators are in the order of the editor's Format list.
enum class SprayFormat : std::int32_t {
    Dxt1OneBitAlpha = kit::format::Dxt1OneBitAlpha,
    Dxt5 = kit::format::Dxt5,
    Rgba8888 = kit::format::Rgba8888,
    Rgb888 = kit::format::Rgb888,
    Rgb565 = kit::format::Rgb565,
    Bgra5551 = kit::format::Bgra5551,
    Bgra4444 = kit::format::Bgra4444,
};

// Sampling; the value is the VTF texture flag bits it sets.
enum class SamplingMode : std::int32_t {
    Default = 0,
    Point = kit::kVtfFlagPointSample, // also: no mip levels, point-filtered resizing
    Trilinear = kit::kVtfFlagTrilinear,
    Anisotropic = kit::kVtfFlagAnisotropic,
};

// What the user chose. Defaults are those of a fresh editor.
struct EncodeOptions {
    std::uint16_t width = 0;  // 0 = automatic
    std::uint16_t height = 0; // 0 = automatic; in strip mode the height of one frame
    SprayFormat format = SprayFormat::Dxt1OneBitAlpha;
    SamplingMode sampling = SamplingMode::Default;
    std::int32_t quality = 2; // 0..3; anything else counts as 3
    bool mipmaps = true;
    bool scaleToFit = true;
    bool verticalStrip = false;
    bool dither = true;

    bool operator==(const EncodeOptions&) const = default;
};

// What planSpray decided.
struct EncodePlan {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t frames = 0;
    std::uint8_t mips = 0;
    std::uint64_t estimatedBytes = 0; // exact size of the VTF file to be written
    // Width reduced by 4: images are laid out 4 pixels wider, then lose 2
    // columns on each side.
    bool cropped = false;

    bool operator==(const EncodePlan&) const = default;
};

// Chooses output size, frame count and mip count so that the file stays
// within kSpraySizeLimit. Throws std::runtime_error with a user-facing text.
EncodePlan planSpray(const FrameList& frames, const EncodeOptions& options);

// Mip levels for an output of width x height: 1 without mipmaps or with point
// sampling, else halving while both edges are even and at least 34.
std::uint8_t mipCountFor(std::uint16_t width, std::uint16_t height, const EncodeOptions& options);

// Exact length of the VTF file written for this size, frame count and options.
std::uint64_t estimateVtfSize(std::uint16_t width, std::uint16_t height, std::uint64_t frames,
                              const EncodeOptions& options);

// Throws "Cancelled" when the editor has asked the job to stop; import and
// encode jobs check it at their cancel points.
void throwIfCancelled(const std::atomic<bool>& cancel);

} // namespace sprayui
