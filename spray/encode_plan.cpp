#include "spray/encode_plan.h"

#include <algorithm>
#include <stdexcept>

namespace sprayui {
namespace {

constexpr std::uint16_t kMinEdge = 4;
constexpr std::uint16_t kMaxAutomaticEdge = 1024;

bool isSprayFormat(SprayFormat format)
{
    switch (format) {
    case SprayFormat::Dxt1OneBitAlpha:
    case SprayFormat::Dxt5:
    case SprayFormat::Rgba8888:
    case SprayFormat::Rgb888:
    case SprayFormat::Rgb565:
    case SprayFormat::Bgra5551:
    case SprayFormat::Bgra4444:
        return true;
    }
    return false;
}

bool isSamplingMode(SamplingMode sampling)
{
    switch (sampling) {
    case SamplingMode::Default:
    case SamplingMode::Point:
    case SamplingMode::Trilinear:
    case SamplingMode::Anisotropic:
        return true;
    }
    return false;
}

// Bytes of one level of w x h pixels; formats outside SprayFormat hold none.
std::uint32_t levelBytes(SprayFormat format, std::uint32_t w, std::uint32_t h)
{
    const std::uint32_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    switch (format) {
    case SprayFormat::Dxt1OneBitAlpha:
        return blocks * 8;
    case SprayFormat::Dxt5:
        return blocks * 16;
    case SprayFormat::Rgba8888:
        return w * h * 4;
    case SprayFormat::Rgb888:
        return w * h * 3;
    case SprayFormat::Rgb565:
    case SprayFormat::Bgra5551:
    case SprayFormat::Bgra4444:
        return w * h * 2;
    }
    return 0;
}

bool isValidGivenEdge(std::uint16_t edge) { return edge >= kMinEdge && edge <= kMaxSprayEdge && edge % 4 == 0; }

[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

} // namespace

bool isValidFrame(const RgbaFrame& frame)
{
    const std::uint64_t bytes = std::uint64_t{frame.width} * frame.height * 4;
    return bytes != 0 && bytes <= kDecodedLimit && frame.pixels.size() == bytes;
}

std::uint8_t mipCountFor(std::uint16_t width, std::uint16_t height, const EncodeOptions& options)
{
    if (!options.mipmaps || options.sampling == SamplingMode::Point) return 1;
    std::uint8_t count = 1;
    // Stops at the first odd edge, so the smallest level keeps at least 17 pixels.
    while (width >= 34 && height >= 34 && width % 2 == 0 && height % 2 == 0) {
        width /= 2;
        height /= 2;
        ++count;
    }
    return count;
}

std::uint64_t estimateVtfSize(std::uint16_t width, std::uint16_t height, std::uint64_t frames,
                              const EncodeOptions& options)
{
    const std::uint8_t mips = mipCountFor(width, height, options);
    std::uint64_t size = 64; // header
    std::uint32_t w = width;
    std::uint32_t h = height;
    for (std::uint8_t level = 0; level < mips; ++level) {
        size += frames * levelBytes(options.format, w, h);
        w = std::max<std::uint32_t>(1, w / 2);
        h = std::max<std::uint32_t>(1, h / 2);
    }
    return size;
}

EncodePlan planSpray(const FrameList& frames, const EncodeOptions& options)
{
    if (frames.empty() || frames.size() > kMaxFrames) refuse("Choose at least one image");
    if (!isSprayFormat(options.format)) refuse("Unsupported spray texture format");
    if (!isSamplingMode(options.sampling)) refuse("Unsupported sampling method");

    std::uint64_t total = 0;
    std::uint32_t largestEdge = kMinEdge;
    for (const RgbaFrame& frame : frames) {
        if (!isValidFrame(frame)) refuse("Invalid or oversized image dimensions");
        total += frame.pixels.size();
        if (total > kDecodedLimit) refuse("Decoded input exceeds 128 MiB");
        const std::uint16_t frameHeight = options.verticalStrip ? options.height : frame.height;
        largestEdge = std::max<std::uint32_t>({largestEdge, frame.width, frameHeight});
    }

    std::uint64_t frameCount = frames.size();
    if (options.verticalStrip) {
        if (frames.size() != 1 || options.height == 0 || frames[0].height % options.height != 0)
            refuse("Vertical strip mode requires one image and a frame height that divides its "
                   "height");
        frameCount = frames[0].height / options.height;
    }

    std::uint16_t automaticEdge = kMinEdge;
    while (automaticEdge < largestEdge && automaticEdge < kMaxAutomaticEdge)
        automaticEdge *= 2;
    const bool widthAutomatic = options.width == 0;
    const bool heightAutomatic = options.height == 0;
    std::uint16_t width = widthAutomatic ? automaticEdge : options.width;
    std::uint16_t height = heightAutomatic ? automaticEdge : options.height;
    if (!isValidGivenEdge(width) || !isValidGivenEdge(height))
        refuse("Dimensions must be multiples of 4 between 4 and 2048");

    bool cropped = false;
    for (;;) {
        if (estimateVtfSize(width, height, frameCount, options) <= kSpraySizeLimit) break;
        if (mipCountFor(width, height, options) == 1 && width > kMinEdge &&
            estimateVtfSize(width - kCropColumns, height, frameCount, options) <= kSpraySizeLimit) {
            width -= kCropColumns;
            cropped = true;
            break;
        }
        const bool widthCanShrink = widthAutomatic && width > kMinEdge;
        const bool heightCanShrink = heightAutomatic && height > kMinEdge;
        if (!widthCanShrink && !heightCanShrink)
            refuse("Spray would exceed 512 KiB. Reduce resolution, frames, or switch to DXT "
                   "compression.");
        if (widthCanShrink) width = std::max<std::uint16_t>(kMinEdge, width / 2);
        if (heightCanShrink) height = std::max<std::uint16_t>(kMinEdge, height / 2);
    }

    EncodePlan plan;
    plan.width = width;
    plan.height = height;
    plan.frames = static_cast<std::uint16_t>(frameCount);
    plan.mips = mipCountFor(width, height, options);
    plan.estimatedBytes = estimateVtfSize(width, height, frameCount, options);
    plan.cropped = cropped;
    return plan;
}

void throwIfCancelled(const std::atomic<bool>& cancel)
{
    if (cancel.load()) throw std::runtime_error("Cancelled");
}

} // namespace sprayui
