#include "spray/import/video_sample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "spray/limits.h"

namespace sprayui {
namespace {

constexpr double kTicksPerSecond = 10'000'000.0;
constexpr double kTimeSlack = 0.000001;

bool wouldExceed(size_t frameCount, std::uint64_t frameBytes)
{
    const std::uint64_t outputs = std::uint64_t{frameCount} + 1;
    return outputs > kMaxFrames || outputs * frameBytes > kDecodedLimit;
}

// Source pixels (B, G, R, x rows) to straight opaque RGBA.
std::vector<std::uint8_t> convertRows(const LockedPixels& locked, std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t absPitch =
        locked.pitch < 0 ? std::uint64_t(0) - std::uint64_t(locked.pitch) : std::uint64_t(locked.pitch);
    const std::uint64_t rowBytes = std::uint64_t{width} * 4;
    // absPitch * height > length, without overflowing the product.
    if (absPitch < rowBytes || (!locked.twoDimensional && absPitch > locked.length / height)) {
        throw std::runtime_error("Incomplete video pixels");
    }
    const std::uint8_t* rowZero = locked.data;
    if (!locked.twoDimensional && locked.pitch < 0) rowZero += (std::uint64_t{height} - 1) * absPitch;

    std::vector<std::uint8_t> rgba(rowBytes * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = locked.pitch < 0 ? rowZero - y * absPitch : rowZero + y * absPitch;
        std::uint8_t* dst = rgba.data() + y * rowBytes;
        for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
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

double seconds(std::int64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

bool reachedEnd(const VideoPlan& plan, double t) { return plan.end != 0.0 && t >= plan.end; }

// When a sample that starts at `start` leaves the screen; a sample without a
// duration lasts one frame at the stream's rate.
double sampleEnd(const VideoSample& sample, double start, const VideoPlan& plan)
{
    return start + (sample.duration > 0 ? seconds(sample.duration) : plan.frameDuration);
}

// The pixels of the sample last read, as straight RGBA of the output size.
std::vector<std::uint8_t> outputPixels(const VideoSampleSource& source, const VideoPlan& plan,
                                       const RgbaResizer& resize, std::uint64_t frameBytes)
{
    std::vector<std::uint8_t> rgba = convertRows(source.lock(), plan.sourceWidth, plan.sourceHeight);
    if (plan.outputWidth == plan.sourceWidth && plan.outputHeight == plan.sourceHeight) return rgba;
    rgba = resize(rgba, static_cast<std::uint16_t>(plan.sourceWidth), static_cast<std::uint16_t>(plan.sourceHeight),
                  static_cast<std::uint16_t>(plan.outputWidth), static_cast<std::uint16_t>(plan.outputHeight));
    if (rgba.size() != frameBytes) throw std::runtime_error("Could not resize video frame");
    return rgba;
}

// One copy of the frame for each sampling time from `t` on while the sample
// is still on screen and the end is not reached; `t` moves past them.
void appendWhileShown(FrameList& frames, const std::vector<std::uint8_t>& rgba, const VideoPlan& plan,
                      double shownUntil, std::uint64_t frameBytes, double& t)
{
    do {
        if (wouldExceed(frames.size(), frameBytes)) {
            throw std::runtime_error("Video range exceeds the 128 MiB decoded limit");
        }
        frames.push_back(RgbaFrame{static_cast<std::uint16_t>(plan.outputWidth),
                                   static_cast<std::uint16_t>(plan.outputHeight), rgba});
        t += plan.step;
    } while (!(shownUntil <= t + kTimeSlack) && !reachedEnd(plan, t));
}

} // namespace

void checkVideoSourceSize(std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || width > kMaxInputEdge || height > kMaxInputEdge ||
        std::uint64_t{width} * height * 4 > kDecodedLimit) {
        throw std::runtime_error("Video dimensions exceed the decoded limit");
    }
}

std::int64_t videoSeekPosition(double startSeconds)
{
    const double ticks = startSeconds * kTicksPerSecond;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (!(ticks < 9223372036854775808.0)) return INT64_MAX;
    if (ticks <= 0.0) return 0;
    return static_cast<std::int64_t>(ticks);
}

double effectiveVideoEnd(double end, std::optional<std::uint64_t> duration100ns)
{
    if (!duration100ns) return end;
    const double duration = static_cast<double>(*duration100ns) / kTicksPerSecond;
    return end == 0.0 ? duration : std::min(end, duration);
}

double defaultFrameDuration(std::optional<std::pair<std::uint32_t, std::uint32_t>> rate)
{
    if (!rate || rate->first == 0) return 1.0 / 30.0;
    return static_cast<double>(rate->second) / static_cast<double>(rate->first);
}

double expectedFrameCount(double start, double effectiveEnd, double step)
{
    if (!(effectiveEnd > start)) return 0.0;
    return std::ceil((effectiveEnd - start) / step);
}

std::uint32_t videoEdgeLimit(double expectedFrames)
{
    std::uint32_t limit = 1024;
    double bound = 2.0;
    while (expectedFrames > bound && limit > 4) {
        limit /= 2;
        bound *= 4.0;
    }
    return limit;
}

VideoPlan planVideo(std::uint32_t sourceWidth, std::uint32_t sourceHeight, const ImportRange& range,
                    double effectiveEnd, double frameDuration)
{
    VideoPlan plan;
    plan.sourceWidth = sourceWidth;
    plan.sourceHeight = sourceHeight;
    plan.start = range.start;
    plan.step = range.speed * 0.2;
    plan.end = effectiveEnd;
    plan.frameDuration = frameDuration;

    const std::uint32_t limit = videoEdgeLimit(expectedFrameCount(range.start, effectiveEnd, plan.step));
    const double scale = std::min(1.0, static_cast<double>(limit) / std::max(sourceWidth, sourceHeight));
    const auto scaled = [scale](std::uint32_t edge) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(edge * scale)));
    };
    plan.outputWidth = scaled(sourceWidth);
    plan.outputHeight = scaled(sourceHeight);
    return plan;
}

FrameList sampleVideo(const VideoSampleSource& source, const VideoPlan& plan, const RgbaResizer& resize,
                      const std::atomic<bool>& cancel)
{
    const std::uint64_t frameBytes = std::uint64_t{plan.outputWidth} * plan.outputHeight * 4;
    FrameList frames;
    double t = plan.start;
    throwIfCancelled(cancel);
    for (;;) {
        const VideoSample sample = source.readSample();
        if (sample.endOfStream) break;
        if (sample.formatChanged) throw std::runtime_error("Video changes format mid-stream");
        if (sample.present) {
            ReleaseSample unlockMediaBuffer{source};
            const double start = seconds(sample.timestamp);
            if (reachedEnd(plan, start)) break;
            const double end = sampleEnd(sample, start, plan);
            // A sample that ends before the next sampling time is dropped.
            if (t + kTimeSlack < end) {
                if (wouldExceed(frames.size(), frameBytes)) {
                    throw std::runtime_error("Video exceeds the 128 MiB decoded limit; shorten its range");
                }
                appendWhileShown(frames, outputPixels(source, plan, resize, frameBytes), plan, end, frameBytes, t);
            }
        }
        if (reachedEnd(plan, t)) break;
        throwIfCancelled(cancel);
    }
    if (frames.empty()) throw std::runtime_error("No video frames in the selected range");
    return frames;
}

} // namespace sprayui
