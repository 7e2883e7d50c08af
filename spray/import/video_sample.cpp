#include "spray/import/video_sample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "spray/limits.h"

namespace sprayui {
namespace {

constexpr double kTicksPerSecond = 10'000'000.0;
constexpr double kTimeSlack = 0.000001;

bool wouldExceed(size_t frameCount, uint64_t frameBytes) {
    const uint64_t outputs = uint64_t{frameCount} + 1;
    return outputs > kMaxFrames || outputs * frameBytes > kDecodedLimit;
}

// Source pixels (B, G, R, x rows) to straight opaque RGBA.
std::vector<uint8_t> convertRows(const LockedPixels& locked, uint32_t width, uint32_t height) {
    const uint64_t absPitch = locked.pitch < 0 ? uint64_t(0) - uint64_t(locked.pitch)
                                               : uint64_t(locked.pitch);
    const uint64_t rowBytes = uint64_t{width} * 4;
    // absPitch * height > length, without overflowing the product.
    if (absPitch < rowBytes || (!locked.twoDimensional && absPitch > locked.length / height)) {
        throw std::runtime_error("Incomplete video pixels");
    }
    const uint8_t* rowZero = locked.data;
    if (!locked.twoDimensional && locked.pitch < 0) rowZero += (uint64_t{height} - 1) * absPitch;

    std::vector<uint8_t> rgba(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = locked.pitch < 0 ? rowZero - y * absPitch : rowZero + y * absPitch;
        uint8_t* dst = rgba.data() + y * rowBytes;
        for (uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    return rgba;
}

struct ReleaseSample {
    const VideoSampleSource& source;
    ~ReleaseSample() { source.release(); }
};

}  // namespace

void checkVideoSourceSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxInputEdge || height > kMaxInputEdge ||
        uint64_t{width} * height * 4 > kDecodedLimit) {
        throw std::runtime_error("Video dimensions exceed the decoded limit");
    }
}

int64_t videoSeekPosition(double startSeconds) {
    const double ticks = startSeconds * kTicksPerSecond;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (!(ticks < 9223372036854775808.0)) return INT64_MAX;
    if (ticks <= 0.0) return 0;
    return static_cast<int64_t>(ticks);
}

double effectiveVideoEnd(double end, std::optional<uint64_t> duration100ns) {
    if (!duration100ns) return end;
    const double duration = static_cast<double>(*duration100ns) / kTicksPerSecond;
    return end == 0.0 ? duration : std::min(end, duration);
}

double defaultFrameDuration(std::optional<std::pair<uint32_t, uint32_t>> rate) {
    if (!rate || rate->first == 0) return 1.0 / 30.0;
    return static_cast<double>(rate->second) / static_cast<double>(rate->first);
}

double expectedFrameCount(double start, double effectiveEnd, double step) {
    if (!(effectiveEnd > start)) return 0.0;
    return std::ceil((effectiveEnd - start) / step);
}

uint32_t videoEdgeLimit(double expectedFrames) {
    uint32_t limit = 1024;
    double bound = 2.0;
    while (expectedFrames > bound && limit > 4) {
        limit /= 2;
        bound *= 4.0;
    }
    return limit;
}

VideoPlan planVideo(uint32_t sourceWidth, uint32_t sourceHeight, const ImportRange& range,
                    double effectiveEnd, double frameDuration) {
    VideoPlan plan;
    plan.sourceWidth = sourceWidth;
    plan.sourceHeight = sourceHeight;
    plan.start = range.start;
    plan.step = range.speed * 0.2;
    plan.end = effectiveEnd;
    plan.frameDuration = frameDuration;

    const uint32_t limit = videoEdgeLimit(expectedFrameCount(range.start, effectiveEnd, plan.step));
    const double scale =
        std::min(1.0, static_cast<double>(limit) / std::max(sourceWidth, sourceHeight));
    const auto scaled = [scale](uint32_t edge) {
        return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(edge * scale)));
    };
    plan.outputWidth = scaled(sourceWidth);
    plan.outputHeight = scaled(sourceHeight);
    return plan;
}

FrameList sampleVideo(const VideoSampleSource& source, const VideoPlan& plan,
                      const RgbaResizer& resize, const std::atomic<bool>& cancel) {
    const uint64_t frameBytes = uint64_t{plan.outputWidth} * plan.outputHeight * 4;
    const bool hasEnd = plan.end != 0.0;
    const bool resized =
        plan.outputWidth != plan.sourceWidth || plan.outputHeight != plan.sourceHeight;

    FrameList frames;
    double t = plan.start;
    throwIfCancelled(cancel);
    for (;;) {
        const VideoSample sample = source.readSample();
        if (sample.endOfStream) break;
        if (sample.formatChanged) throw std::runtime_error("Video changes format mid-stream");
        if (sample.present) {
            ReleaseSample unlockMediaBuffer{source};
            const double s = static_cast<double>(sample.timestamp) / kTicksPerSecond;
            if (hasEnd && s >= plan.end) break;
            const double e = s + (sample.duration > 0
                                      ? static_cast<double>(sample.duration) / kTicksPerSecond
                                      : plan.frameDuration);
            if (t + kTimeSlack < e) {
                if (wouldExceed(frames.size(), frameBytes)) {
                    throw std::runtime_error(
                        "Video exceeds the 128 MiB decoded limit; shorten its range");
                }
                std::vector<uint8_t> rgba =
                    convertRows(source.lock(), plan.sourceWidth, plan.sourceHeight);
                if (resized) {
                    rgba = resize(rgba, static_cast<uint16_t>(plan.sourceWidth),
                                  static_cast<uint16_t>(plan.sourceHeight),
                                  static_cast<uint16_t>(plan.outputWidth),
                                  static_cast<uint16_t>(plan.outputHeight));
                    if (rgba.size() != frameBytes) {
                        throw std::runtime_error("Could not resize video frame");
                    }
                }
                do {
                    if (wouldExceed(frames.size(), frameBytes)) {
                        throw std::runtime_error("Video range exceeds the 128 MiB decoded limit");
                    }
                    frames.push_back(RgbaFrame{static_cast<uint16_t>(plan.outputWidth),
                                               static_cast<uint16_t>(plan.outputHeight), rgba});
                    t += plan.step;
                } while (!(e <= t + kTimeSlack) && !(hasEnd && t >= plan.end));
            }
        }
        if (hasEnd && t >= plan.end) break;
        throwIfCancelled(cancel);
    }
    if (frames.empty()) throw std::runtime_error("No video frames in the selected range");
    return frames;
}

}  // namespace sprayui
