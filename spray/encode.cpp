#include "spray/encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>

#include "platform/kit/kit.h"
#include "spray/vtf_writer.h"

namespace sprayui {
namespace {

// Read-only view of RGBA8888 pixels, so strip frames need no copies.
struct ImageView {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::span<const std::uint8_t> pixels;
};

ImageView viewOf(const RgbaFrame& frame) { return {frame.width, frame.height, frame.pixels}; }

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

void requireValidFrame(const RgbaFrame& frame)
{
    if (!isValidFrame(frame)) fail("Invalid or oversized image dimensions");
}

// Frames of frameHeight rows cut from a valid strip, top to bottom.
std::vector<ImageView> stripViews(const RgbaFrame& strip, std::uint16_t frameHeight)
{
    requireValidFrame(strip);
    if (frameHeight == 0 || strip.height % frameHeight != 0)
        fail("Set a frame height that divides the vertical strip's height");
    const std::size_t frameBytes = std::size_t{strip.width} * frameHeight * 4;
    std::vector<ImageView> views;
    for (std::size_t k = 0; k < strip.height / frameHeight; ++k)
        views.push_back({strip.width, frameHeight,
                         std::span<const std::uint8_t>(strip.pixels).subspan(k * frameBytes, frameBytes)});
    return views;
}

std::vector<std::uint8_t> fitImage(const ImageView& image, std::uint16_t width, std::uint16_t height, bool scaleToFit,
                                   std::int32_t filter)
{
    std::int32_t placedWidth = image.width;
    std::int32_t placedHeight = image.height;
    kit::Bytes resized;
    std::span<const std::uint8_t> placed = image.pixels;
    if (scaleToFit) {
        const double scale =
            std::min(static_cast<double>(width) / image.width, static_cast<double>(height) / image.height);
        const auto scaled = [scale](std::uint16_t edge) {
            return static_cast<std::int32_t>(std::clamp<long>(std::lround(edge * scale), 1, 65535));
        };
        placedWidth = scaled(image.width);
        placedHeight = scaled(image.height);
        if (placedWidth != image.width || placedHeight != image.height) {
            resized = resizeRgba(image.pixels, image.width, image.height, static_cast<std::uint16_t>(placedWidth),
                                 static_cast<std::uint16_t>(placedHeight), filter);
            if (resized.size() != std::size_t(placedWidth) * placedHeight * 4) fail("Could not encode VTF image data");
            // A fit that fills the canvas exactly is already the result.
            if (placedWidth == width && placedHeight == height) return resized;
            placed = resized;
        }
    }

    std::vector<std::uint8_t> canvas(std::size_t{width} * height * 4, 0);
    const std::int32_t x0 = (std::int32_t{width} - placedWidth) / 2;
    const std::int32_t y0 = (std::int32_t{height} - placedHeight) / 2;
    const std::int32_t firstColumn = std::max(0, -x0);
    const std::int32_t endColumn = std::min(placedWidth, width - x0);
    const std::int32_t firstRow = std::max(0, -y0);
    const std::int32_t endRow = std::min(placedHeight, height - y0);
    if (firstColumn >= endColumn) return canvas;
    const std::size_t rowBytes = std::size_t(endColumn - firstColumn) * 4;
    for (std::int32_t row = firstRow; row < endRow; ++row) {
        const std::size_t from = (std::size_t(row) * placedWidth + firstColumn) * 4;
        const std::size_t to = (std::size_t(row + y0) * width + (firstColumn + x0)) * 4;
        std::memcpy(canvas.data() + to, placed.data() + from, rowBytes);
    }
    return canvas;
}

// Channel depths of the formats that quantizeFrame reduces; alphaBits 0 means
// alpha becomes opaque.
struct ChannelDepths {
    int red, green, blue, alpha;
};

std::optional<ChannelDepths> depthsOf(std::int32_t format)
{
    switch (format) {
    case kit::format::Rgb565:
        return ChannelDepths{5, 6, 5, 0};
    case kit::format::Bgra5551:
        return ChannelDepths{5, 5, 5, 1};
    case kit::format::Bgra4444:
        return ChannelDepths{4, 4, 4, 4};
    default:
        return std::nullopt;
    }
}

// Reduced 8-bit values of one channel depth, for the 16 dither thresholds
// (index 0..15) and the plain rounding threshold (index 16).
class LevelTable {
public:
    static constexpr std::size_t kPlain = 16;

    explicit LevelTable(int bits)
    {
        const int max = (1 << bits) - 1;
        for (std::size_t t = 0; t <= kPlain; ++t) {
            const double threshold = t == kPlain ? 0.5 : (t + 0.5) / 16.0;
            for (int value = 0; value < 256; ++value) {
                const int q = std::clamp(static_cast<int>(std::floor(threshold + value * max / 255.0)), 0, max);
                table_[t][value] = static_cast<std::uint8_t>((q * 255 + max / 2) / max);
            }
        }
    }

    std::uint8_t operator()(std::size_t threshold, std::uint8_t value) const { return table_[threshold][value]; }

private:
    std::uint8_t table_[kPlain + 1][256];
};

bool needsAlphaScan(std::int32_t format) { return format != kit::format::Rgb888 && format != kit::format::Rgb565; }

bool hasNonOpaquePixel(std::span<const std::uint8_t> pixels)
{
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        if (pixels[i] != 255) return true;
    return false;
}

std::uint32_t alphaFlagFor(std::int32_t format)
{
    return format == kit::format::Dxt1OneBitAlpha || format == kit::format::Bgra5551 ? kit::kVtfFlagOneBitAlpha
                                                                                     : kit::kVtfFlagEightBitAlpha;
}

// Adds the used custom mip images to the running total of decoded bytes.
void capCombinedInput(std::uint64_t total, const CustomMips& customMips, std::uint8_t mips)
{
    for (const auto& [level, images] : customMips) {
        if (level >= mips) break;
        for (const RgbaFrame& image : images) {
            requireValidFrame(image);
            total += image.pixels.size();
            if (total > kDecodedLimit) fail("Combined input exceeds 128 MiB");
        }
    }
}

void validate(const std::vector<std::uint8_t>& file, std::uint16_t frames, std::uint8_t mips,
              const std::atomic<bool>& cancel)
{
    const kit::ParsedVtf parsed = kit::parseVtfBytes(file, false, false);
    if (kit::vtfFrameCount(parsed) != frames || kit::vtfMipCount(parsed) != mips ||
        !kit::vtfDecodesWhole(parsed, [&cancel] { throwIfCancelled(cancel); }))
        fail("Encoded VTF validation failed");
}

} // namespace

std::vector<std::uint8_t> resizeRgba(std::span<const std::uint8_t> pixels, std::uint16_t width, std::uint16_t height,
                                     std::uint16_t newWidth, std::uint16_t newHeight, std::int32_t filter)
{
    return kit::resizeImage(pixels, kit::format::Rgba8888, width, newWidth, height, newHeight, false, true, filter,
                            kit::resize_edge::Clamp);
}

std::vector<std::uint8_t> fitFrame(const RgbaFrame& frame, std::uint16_t width, std::uint16_t height, bool scaleToFit,
                                   std::int32_t filter)
{
    requireValidFrame(frame);
    return fitImage(viewOf(frame), width, height, scaleToFit, filter);
}

void quantizeFrame(std::vector<std::uint8_t>& pixels, std::uint16_t width, std::int32_t format, bool dither)
{
    const std::optional<ChannelDepths> depths = depthsOf(format);
    if (!depths || width == 0) return;
    const LevelTable red(depths->red);
    const LevelTable green(depths->green);
    const LevelTable blue(depths->blue);
    const LevelTable alpha(std::max(depths->alpha, 1));
    const std::size_t count = pixels.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t x = i % width;
        const std::size_t y = i / width;
        // The matrix is anchored at the image's top-left corner.
        const std::size_t t = dither ? kDitherMatrix[y % 4][x % 4] : LevelTable::kPlain;
        std::uint8_t* pixel = pixels.data() + i * 4;
        pixel[0] = red(t, pixel[0]);
        pixel[1] = green(t, pixel[1]);
        pixel[2] = blue(t, pixel[2]);
        // Alpha is never dithered: edges must stay crisp.
        pixel[3] = depths->alpha == 0 ? 255 : alpha(LevelTable::kPlain, pixel[3]);
    }
}

FrameList splitVerticalStrip(const RgbaFrame& strip, std::uint16_t frameHeight)
{
    FrameList frames;
    for (const ImageView& view : stripViews(strip, frameHeight))
        frames.push_back({view.width, view.height, {view.pixels.begin(), view.pixels.end()}});
    return frames;
}

bool hasTransparency(const FrameList& frames)
{
    return std::any_of(frames.begin(), frames.end(),
                       [](const RgbaFrame& frame) { return hasNonOpaquePixel(frame.pixels); });
}

namespace {

// The frames to encode: the frames as given, or the frames of a vertical strip.
std::vector<ImageView> sourceViews(const FrameList& frames, const EncodeOptions& options)
{
    if (options.verticalStrip) return stripViews(frames.front(), options.height);
    std::vector<ImageView> sources;
    for (const RgbaFrame& frame : frames)
        sources.push_back(viewOf(frame));
    return sources;
}

// What every level of every frame is built and encoded with.
struct LevelJob {
    const CustomMips& customMips;
    const EncodeOptions& options;
    const EncodePlan& plan;
    std::int32_t format;
    std::int32_t filter;
    float quality;
    bool quantizes;
};

LevelJob levelJob(const CustomMips& customMips, const EncodeOptions& options, const EncodePlan& plan)
{
    const std::int32_t format = static_cast<std::int32_t>(options.format);
    return {customMips,
            options,
            plan,
            format,
            options.sampling == SamplingMode::Point ? kit::resize_filter::Point : kit::resize_filter::Default,
            kQualityLevels[std::min<std::uint32_t>(static_cast<std::uint32_t>(options.quality), 3)],
            depthsOf(format).has_value()};
}

std::uint32_t baseFlags(const EncodeOptions& options, const EncodePlan& plan)
{
    return static_cast<std::uint32_t>(options.sampling) | kit::kVtfFlagClampS | kit::kVtfFlagClampT |
           kit::kVtfFlagNoLod | (plan.mips == 1 ? kit::kVtfFlagNoMip : 0);
}

// The RGBA8888 pixels of mip level m of frame f: the custom image of that
// level, the fitted (and maybe cropped) source at the top, else the level
// above resized.
std::vector<std::uint8_t> levelPixels(const LevelJob& job, const ImageView& source, std::size_t f, std::uint8_t m,
                                      std::uint16_t w, std::uint16_t h, const std::vector<std::uint8_t>& above,
                                      std::uint16_t aboveWidth, std::uint16_t aboveHeight)
{
    const auto custom = job.customMips.find(m);
    if (custom != job.customMips.end() && !custom->second.empty()) {
        const FrameList& list = custom->second;
        return fitFrame(list[f % list.size()], w, h, job.options.scaleToFit, job.filter);
    }
    if (m > 0) return resizeRgba(above, aboveWidth, aboveHeight, w, h, job.filter);
    const EncodePlan& plan = job.plan;
    const std::uint16_t fitWidth = plan.cropped ? plan.width + kCropColumns : plan.width;
    std::vector<std::uint8_t> level = fitImage(source, fitWidth, h, job.options.scaleToFit, job.filter);
    if (plan.cropped)
        level = kit::cropImage(level, kit::format::Rgba8888, fitWidth, plan.width, kCropColumns / 2, h, h, 0);
    return level;
}

// Encodes every mip level of frame f into images[m * frameCount + f]; sets
// the alpha flag in flags (once) when a level has a pixel that is not opaque.
void encodeFrameLevels(const LevelJob& job, const ImageView& source, std::size_t f, std::size_t frameCount,
                       bool& scanAlpha, std::uint32_t& flags, std::vector<std::vector<std::uint8_t>>& images,
                       const std::atomic<bool>& cancel)
{
    std::uint16_t w = job.plan.width;
    std::uint16_t h = job.plan.height;
    std::uint16_t previousWidth = 0;
    std::uint16_t previousHeight = 0;
    std::vector<std::uint8_t> kept; // previous level, before colour reduction
    for (std::uint8_t m = 0; m < job.plan.mips; ++m) {
        throwIfCancelled(cancel);
        std::vector<std::uint8_t> level = levelPixels(job, source, f, m, w, h, kept, previousWidth, previousHeight);
        const bool lastLevel = m + 1 == job.plan.mips;
        if (job.quantizes) {
            if (!lastLevel) kept = level;
            quantizeFrame(level, w, job.format, job.options.dither);
        }
        if (scanAlpha && hasNonOpaquePixel(level)) {
            flags |= alphaFlagFor(job.format);
            scanAlpha = false; // the flag covers the whole file
        }
        std::vector<std::uint8_t>& image = images[m * frameCount + f];
        image = kit::convertImageFormat(level, kit::format::Rgba8888, job.format, w, h, job.quality);
        if (image.empty()) fail("Could not encode VTF image data");
        if (!job.quantizes && !lastLevel) kept = std::move(level);

        previousWidth = w;
        previousHeight = h;
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
}

// The VTF file of the encoded images, within the spray size limit and read
// back whole.
std::vector<std::uint8_t> writeCheckedVtf(const EncodePlan& plan, std::uint16_t frameCount, std::int32_t format,
                                          std::uint32_t flags, std::vector<std::vector<std::uint8_t>>& images,
                                          const std::atomic<bool>& cancel)
{
    throwIfCancelled(cancel);
    std::vector<std::uint8_t> file = writeVtf(plan.width, plan.height, frameCount, plan.mips, format, flags, images);
    images = {};
    if (file.empty() || file.size() > kSpraySizeLimit) fail("Encoded spray exceeds 512 KiB or encoding failed");
    validate(file, frameCount, plan.mips, cancel);
    return file;
}

} // namespace

EncodedSpray encodeSpray(const FrameList& frames, const CustomMips& customMips, const EncodeOptions& options,
                         const std::atomic<bool>& cancel, const ProgressCallback& progress)
{
    throwIfCancelled(cancel);
    const EncodePlan plan = planSpray(frames, options);

    std::uint64_t inputBytes = 0;
    for (const RgbaFrame& frame : frames)
        inputBytes += frame.pixels.size();
    capCombinedInput(inputBytes, customMips, plan.mips);

    const std::vector<ImageView> sources = sourceViews(frames, options);
    const std::size_t n = sources.size();
    const LevelJob job = levelJob(customMips, options, plan);
    std::uint32_t flags = baseFlags(options, plan);
    bool scanAlpha = needsAlphaScan(job.format);

    std::vector<std::vector<std::uint8_t>> images(n * plan.mips);
    for (std::size_t f = 0; f < n; ++f) {
        encodeFrameLevels(job, sources[f], f, n, scanAlpha, flags, images, cancel);
        if (progress) progress(static_cast<std::uint32_t>((f + 1) * 95 / n));
    }

    EncodedSpray spray;
    spray.vtf = writeCheckedVtf(plan, static_cast<std::uint16_t>(n), job.format, flags, images, cancel);
    if (progress) progress(100);
    spray.width = plan.width;
    spray.height = plan.height;
    spray.frames = static_cast<std::uint16_t>(n);
    spray.mips = plan.mips;
    spray.cropped = plan.cropped;
    return spray;
}

} // namespace sprayui
