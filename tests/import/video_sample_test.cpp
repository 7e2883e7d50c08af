#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "spray/import/video_sample.h"
#include "tests/support/import_fixtures.h"

namespace sprayui {
namespace {

using test::errorOf;

constexpr std::int64_t kTicks = 10'000'000; // 100-ns units per second

// How a fake sample lays out its BGRx rows.
enum class Layout { PlainTopDown, PlainBottomUp, TwoDimensionalBottomUp };

struct FakeSample {
    VideoSample sample;
    std::uint8_t shade = 0; // written to the blue byte of every pixel (red after conversion)
};

class FakeVideo {
public:
    FakeVideo(std::uint32_t width, std::uint32_t height, std::vector<FakeSample> samples)
        : width_(width), height_(height), samples_(std::move(samples))
    {}

    VideoSampleSource source()
    {
        return {[this] { return readSample(); }, [this] { return lock(); }, [this] { release(); }};
    }

    VideoSample readSample()
    {
        if (onRead) onRead(reads);
        if (reads >= samples_.size()) {
            ++reads;
            VideoSample end;
            end.endOfStream = true;
            return end;
        }
        current_ = reads++;
        return samples_[current_].sample;
    }

    LockedPixels lock()
    {
        ++locks;
        held_ = true;
        const std::int64_t rowBytes = std::int64_t{width_} * 4;
        const std::int64_t pitch = rowBytes + padding;
        buffer_.assign(static_cast<size_t>(pitch) * height_ - shortBy, 0);
        // Image row y (top to bottom): pixel x = B shade, G y, R x, then junk.
        for (std::uint32_t y = 0; y < height_; ++y) {
            const std::uint32_t stored = layout == Layout::PlainTopDown ? y : height_ - 1 - y;
            for (std::uint32_t x = 0; x < width_; ++x) {
                const size_t at = static_cast<size_t>(stored * pitch + x * 4);
                if (at + 4 > buffer_.size()) continue;
                buffer_[at] = samples_[current_].shade;
                buffer_[at + 1] = static_cast<std::uint8_t>(y);
                buffer_[at + 2] = static_cast<std::uint8_t>(x);
                buffer_[at + 3] = 7;
            }
        }
        LockedPixels locked;
        locked.length = buffer_.size();
        switch (layout) {
        case Layout::PlainTopDown:
            locked.data = buffer_.data();
            locked.pitch = pitchOverride.value_or(pitch);
            break;
        case Layout::PlainBottomUp:
            locked.data = buffer_.data();
            locked.pitch = pitchOverride.value_or(-pitch);
            break;
        case Layout::TwoDimensionalBottomUp:
            locked.twoDimensional = true;
            locked.data = buffer_.data() + (height_ - 1) * pitch;
            locked.pitch = -pitch;
            break;
        }
        return locked;
    }

    void release()
    {
        if (held_) ++releases;
        held_ = false;
    }

    Layout layout = Layout::PlainTopDown;
    std::int64_t padding = 0;
    size_t shortBy = 0;
    std::optional<std::int64_t> pitchOverride;
    std::function<void(size_t)> onRead;
    size_t reads = 0;
    int locks = 0;
    int releases = 0;

private:
    std::uint32_t width_, height_;
    std::vector<FakeSample> samples_;
    std::vector<std::uint8_t> buffer_;
    size_t current_ = 0;
    bool held_ = false;
};

FakeSample sampleAt(double seconds, double duration, std::uint8_t shade)
{
    FakeSample s;
    s.sample.present = true;
    s.sample.timestamp = std::llround(seconds * kTicks);
    s.sample.duration = std::llround(duration * kTicks);
    s.shade = shade;
    return s;
}

VideoPlan planOf(std::uint32_t width, std::uint32_t height, double start, double step, double end)
{
    VideoPlan plan;
    plan.sourceWidth = plan.outputWidth = width;
    plan.sourceHeight = plan.outputHeight = height;
    plan.start = start;
    plan.step = step;
    plan.end = end;
    return plan;
}

std::vector<std::uint8_t> neverResize(std::span<const std::uint8_t>, std::uint16_t, std::uint16_t, std::uint16_t,
                                      std::uint16_t)
{
    ADD_FAILURE() << "resized a frame of the output size";
    return {};
}

FrameList sample(FakeVideo& video, const VideoPlan& plan, const RgbaResizer& resize = neverResize)
{
    std::atomic<bool> cancel{false};
    return sampleVideo(video.source(), plan, resize, cancel);
}

std::vector<std::uint8_t> shades(const FrameList& frames)
{
    std::vector<std::uint8_t> result;
    for (const auto& f : frames)
        result.push_back(f.pixels[2]); // blue byte of pixel 0
    return result;
}

TEST(VideoPlanTest, EdgeLimitShrinksWithTheExpectedFrameCount)
{
    const struct {
        double frames;
        std::uint32_t limit;
    } cases[] = {{0, 1024},  {1, 1024},  {2, 1024},  {3, 512},   {8, 512},  {9, 256},   {32, 256},
                 {33, 128},  {128, 128}, {129, 64},  {512, 64},  {513, 32}, {2048, 32}, {2049, 16},
                 {8192, 16}, {8193, 8},  {32768, 8}, {32769, 4}, {1e9, 4},  {5e302, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(videoEdgeLimit(c.frames), c.limit);
    }
}

TEST(VideoPlanTest, OutputSizeFollowsTheRangeAndNeverEnlarges)
{
    const struct {
        const char* name;
        std::uint32_t width, height;
        ImportRange range;
        double effectiveEnd;
        std::uint32_t outWidth, outHeight;
    } cases[] = {
        {"10 s at speed 1: 50 frames, limit 128", 1920, 1080, {0, 0, 1}, 10.0, 128, 72},
        {"0.4 s: 2 frames keep the source size", 640, 480, {0, 0, 1}, 0.4, 640, 480},
        {"4 s capped end: 20 frames, limit 256", 1920, 1080, {0, 60, 1}, 4.0, 256, 144},
        {"small source is not enlarged", 100, 50, {0, 0, 1}, 10.0, 100, 50},
        {"no end: limit 1024", 2048, 1024, {0, 0, 1}, 0.0, 1024, 512},
        {"start past the end counts no frames", 2048, 1024, {8, 9, 1}, 4.0, 1024, 512},
        {"thin edge stays at least 1", 16384, 1, {0, 0, 100}, 1e6, 4, 1},
        {"halves round away from zero", 1024, 3, {0, 0, 1}, 0.4, 1024, 3},
        {"halves round away from zero when scaled", 2048, 5, {0, 0, 1}, 0.4, 1024, 3},
        {"huge finite range", 1920, 1080, {0, 1e300, 0.01}, 1e300, 4, 2},
        {"speed stretches the step", 1920, 1080, {0, 0, 5}, 10.0, 256, 144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoPlan plan = planVideo(c.width, c.height, c.range, c.effectiveEnd, 0.04);
        EXPECT_EQ(plan.outputWidth, c.outWidth);
        EXPECT_EQ(plan.outputHeight, c.outHeight);
        EXPECT_EQ(plan.sourceWidth, c.width);
        EXPECT_DOUBLE_EQ(plan.step, c.range.speed * 0.2);
        EXPECT_EQ(plan.end, c.effectiveEnd);
        EXPECT_EQ(plan.frameDuration, 0.04);
    }
}

TEST(VideoPlanTest, ExpectedFrameCountIsTheCeilingOverTheStep)
{
    EXPECT_EQ(expectedFrameCount(0, 10, 0.2), 50);
    EXPECT_EQ(expectedFrameCount(0, 0.4, 0.2), 2);
    EXPECT_EQ(expectedFrameCount(1, 2.1, 0.5), 3);
    EXPECT_EQ(expectedFrameCount(5, 5, 0.2), 0);
    EXPECT_EQ(expectedFrameCount(6, 5, 0.2), 0);
    EXPECT_EQ(expectedFrameCount(0, 0, 0.2), 0);
    EXPECT_EQ(videoEdgeLimit(expectedFrameCount(0, 1.7e308, 0.002)), 4u);
}

TEST(VideoPlanTest, EffectiveEndIsCappedByTheReportedDuration)
{
    EXPECT_EQ(effectiveVideoEnd(0, std::nullopt), 0);
    EXPECT_EQ(effectiveVideoEnd(5, std::nullopt), 5);
    EXPECT_EQ(effectiveVideoEnd(0, 10 * kTicks), 10);
    EXPECT_EQ(effectiveVideoEnd(60, 4 * kTicks), 4);
    EXPECT_EQ(effectiveVideoEnd(2, 4 * kTicks), 2);
    EXPECT_EQ(effectiveVideoEnd(1e300, UINT64_MAX), static_cast<double>(UINT64_MAX) / kTicks);
}

TEST(VideoPlanTest, DefaultFrameDurationComesFromTheFrameRate)
{
    EXPECT_DOUBLE_EQ(defaultFrameDuration(std::nullopt), 1.0 / 30);
    EXPECT_DOUBLE_EQ(defaultFrameDuration(std::pair<std::uint32_t, std::uint32_t>{0, 1}), 1.0 / 30);
    EXPECT_DOUBLE_EQ(defaultFrameDuration(std::pair<std::uint32_t, std::uint32_t>{25, 1}), 0.04);
    EXPECT_DOUBLE_EQ(defaultFrameDuration(std::pair<std::uint32_t, std::uint32_t>{30000, 1001}), 1001.0 / 30000);
}

TEST(VideoPlanTest, SeekPositionSaturatesInsteadOfOverflowing)
{
    const struct {
        double start;
        std::int64_t position;
    } cases[] = {{0, 0},
                 {1.5, 15'000'000},
                 {0.00000005, 0},
                 {1e11, 1000000000000000000},
                 {922337203686.0, INT64_MAX},
                 {1e300, INT64_MAX},
                 {1.7976931348623157e308, INT64_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(videoSeekPosition(c.start), c.position);
    }
}

TEST(VideoPlanTest, SourceSizeMustStayWithinTheLimits)
{
    const struct {
        std::uint32_t width, height;
        bool valid;
    } cases[] = {{1, 1, true},   {16384, 2048, true}, {16384, 2049, false}, {0, 10, false},
                 {10, 0, false}, {16385, 1, false},   {1, 16385, false},    {0xFFFFFFFFu, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(errorOf([&] { checkVideoSourceSize(c.width, c.height); }),
                  c.valid ? "(no error)" : "Video dimensions exceed the decoded limit");
    }
}

TEST(VideoSampleTest, TakesTheFrameOnScreenAtEverySamplingTime)
{
    // 30 frames per second for one second, sampled every 0.2 s.
    std::vector<FakeSample> samples;
    for (int i = 0; i < 30; ++i)
        samples.push_back(sampleAt(i / 30.0, 1 / 30.0, std::uint8_t(i)));
    FakeVideo video(2, 2, samples);
    const FrameList frames = sample(video, planOf(2, 2, 0, 0.2, 1.0));
    EXPECT_EQ(shades(frames), (std::vector<std::uint8_t>{0, 6, 12, 18, 24}));
    EXPECT_EQ(video.locks, 5) << "skipped samples are never locked";
    EXPECT_EQ(video.releases, 5);
}

TEST(VideoSampleTest, RepeatsLongSamplesAndDropsShortOnes)
{
    const struct {
        const char* name;
        std::vector<FakeSample> samples;
        VideoPlan plan;
        std::vector<std::uint8_t> shades;
    } cases[] = {
        {"one 2 s sample gives ten frames",
         {sampleAt(0, 2, 1)},
         planOf(1, 1, 0, 0.2, 0),
         std::vector<std::uint8_t>(10, 1)},
        {"the end stops the repeats", {sampleAt(0, 2, 1)}, planOf(1, 1, 0, 0.2, 1.0), std::vector<std::uint8_t>(5, 1)},
        {"missing durations use the frame duration",
         {sampleAt(0, 0, 1), sampleAt(0.5, 0, 2)},
         [] {
             VideoPlan p = planOf(1, 1, 0, 0.2, 0);
             p.frameDuration = 0.5;
             return p;
         }(),
         {1, 1, 1, 2, 2}},
        {"a sample at the end is not used",
         {sampleAt(0, 0.5, 1), sampleAt(0.5, 0.5, 2)},
         planOf(1, 1, 0, 0.2, 0.5),
         {1, 1, 1}},
        {"a start skips earlier samples", {sampleAt(0, 1, 1), sampleAt(1, 1, 2)}, planOf(1, 1, 1.0, 0.5, 0), {2, 2}},
        {"a sample ending just after t is skipped",
         {sampleAt(0, 0.2000005, 1), sampleAt(0.2000005, 1, 2)},
         planOf(1, 1, 0.2, 1, 0),
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVideo video(1, 1, c.samples);
        EXPECT_EQ(shades(sample(video, c.plan)), c.shades);
        EXPECT_EQ(video.locks, video.releases);
    }
}

TEST(VideoSampleTest, StopsAtEndOfStreamAndSkipsMissingSamples)
{
    FakeSample missing;
    FakeSample end;
    end.sample.endOfStream = true;
    FakeVideo video(1, 1, {missing, sampleAt(0, 0.2, 3), end, sampleAt(0.2, 0.2, 4)});
    EXPECT_EQ(shades(sample(video, planOf(1, 1, 0, 0.2, 0))), std::vector<std::uint8_t>{3});
    EXPECT_EQ(video.reads, 3u);
}

TEST(VideoSampleTest, RefusesAFormatChangeAndAnEmptyResult)
{
    FakeSample changed;
    changed.sample.formatChanged = true;
    FakeVideo video(1, 1, {sampleAt(0, 0.2, 3), changed});
    EXPECT_EQ(errorOf([&] { sample(video, planOf(1, 1, 0, 0.2, 0)); }), "Video changes format mid-stream");

    FakeVideo late(1, 1, {sampleAt(0, 1, 3)});
    EXPECT_EQ(errorOf([&] { sample(late, planOf(1, 1, 5, 0.2, 0)); }), "No video frames in the selected range");
    FakeVideo empty(1, 1, {});
    EXPECT_EQ(errorOf([&] { sample(empty, planOf(1, 1, 0, 0.2, 0)); }), "No video frames in the selected range");
}

TEST(VideoSampleTest, ReadsRowsInEveryLayoutAsOpaqueRgba)
{
    const struct {
        Layout layout;
        std::int64_t padding;
    } cases[] = {{Layout::PlainTopDown, 0},
                 {Layout::PlainTopDown, 8},
                 {Layout::PlainBottomUp, 0},
                 {Layout::PlainBottomUp, 4},
                 {Layout::TwoDimensionalBottomUp, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout) * 100 + c.padding);
        FakeVideo video(3, 2, {sampleAt(0, 0.2, 200)});
        video.layout = c.layout;
        video.padding = c.padding;
        const FrameList frames = sample(video, planOf(3, 2, 0, 0.2, 0));
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].pixels.size(), 3u * 2 * 4);
        for (std::uint32_t y = 0; y < 2; ++y) {
            for (std::uint32_t x = 0; x < 3; ++x) {
                const std::uint8_t* p = frames[0].pixels.data() + (y * 3 + x) * 4;
                EXPECT_EQ(p[0], x);
                EXPECT_EQ(p[1], y);
                EXPECT_EQ(p[2], 200);
                EXPECT_EQ(p[3], 255);
            }
        }
    }
}

TEST(VideoSampleTest, RefusesPitchesAndBuffersTooSmallForTheSource)
{
    const struct {
        const char* name;
        Layout layout;
        std::int64_t padding;
        size_t shortBy;
        std::optional<std::int64_t> pitchOverride;
    } cases[] = {
        {"pitch below the row", Layout::PlainTopDown, 0, 0, 8},
        {"negative pitch below the row", Layout::PlainBottomUp, 0, 0, -8},
        {"zero pitch", Layout::PlainTopDown, 0, 0, 0},
        {"buffer one byte short", Layout::PlainTopDown, 0, 1, std::nullopt},
        {"bottom-up buffer one byte short", Layout::PlainBottomUp, 4, 1, std::nullopt},
        {"pitch whose product overflows", Layout::PlainTopDown, 0, 0, INT64_MIN},
        {"large positive pitch", Layout::PlainTopDown, 0, 0, INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVideo video(3, 2, {sampleAt(0, 0.2, 1)});
        video.layout = c.layout;
        video.padding = c.padding;
        video.shortBy = c.shortBy;
        video.pitchOverride = c.pitchOverride;
        EXPECT_EQ(errorOf([&] { sample(video, planOf(3, 2, 0, 0.2, 0)); }), "Incomplete video pixels");
        EXPECT_EQ(video.locks, 1);
        EXPECT_EQ(video.releases, 1) << "the lock is released on the way out";
    }
}

TEST(VideoSampleTest, ResizesToTheOutputSizeAndChecksTheResult)
{
    VideoPlan plan = planOf(4, 2, 0, 0.2, 0);
    plan.outputWidth = 2;
    plan.outputHeight = 1;
    int calls = 0;
    const RgbaResizer halve = [&](std::span<const std::uint8_t> rgba, std::uint16_t w, std::uint16_t h,
                                  std::uint16_t nw, std::uint16_t nh) {
        ++calls;
        EXPECT_EQ(rgba.size(), 4u * 2 * 4);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(nw, 2);
        EXPECT_EQ(nh, 1);
        return std::vector<std::uint8_t>(std::uint64_t{nw} * nh * 4, 9);
    };
    FakeVideo video(4, 2, {sampleAt(0, 0.4, 1)});
    const FrameList frames = sample(video, plan, halve);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(calls, 1) << "a repeated sample is converted once";
    EXPECT_EQ(frames[1].width, 2);
    EXPECT_EQ(frames[1].height, 1);
    EXPECT_EQ(frames[1].pixels, std::vector<std::uint8_t>(8, 9));

    const RgbaResizer wrong = [](std::span<const std::uint8_t>, std::uint16_t, std::uint16_t, std::uint16_t,
                                 std::uint16_t) { return std::vector<std::uint8_t>(7, 0); };
    FakeVideo again(4, 2, {sampleAt(0, 0.4, 1)});
    EXPECT_EQ(errorOf([&] { sample(again, plan, wrong); }), "Could not resize video frame");
}

TEST(VideoSampleTest, StopsAtTheOutputFrameLimit)
{
    // One-second steps: a sample of 65,535 s fills the list exactly.
    FakeVideo exact(1, 1, {sampleAt(0, 65535, 1)});
    EXPECT_EQ(sample(exact, planOf(1, 1, 0, 1.0, 0)).size(), 65535u);

    FakeVideo next(1, 1, {sampleAt(0, 65535, 1), sampleAt(65535, 1, 2)});
    EXPECT_EQ(errorOf([&] { sample(next, planOf(1, 1, 0, 1.0, 0)); }),
              "Video exceeds the 128 MiB decoded limit; shorten its range");
    EXPECT_EQ(next.locks, 1) << "the refused sample is never locked";

    FakeVideo repeated(1, 1, {sampleAt(0, 65536, 1)});
    EXPECT_EQ(errorOf([&] { sample(repeated, planOf(1, 1, 0, 1.0, 0)); }),
              "Video range exceeds the 128 MiB decoded limit");
}

TEST(VideoSampleTest, StopsAtTheDecodedByteLimit)
{
    // Two 4096 x 4096 frames make exactly 128 MiB; the third is refused.
    FakeVideo video(4096, 4096, {sampleAt(0, 0.6, 1)});
    EXPECT_EQ(errorOf([&] { sample(video, planOf(4096, 4096, 0, 0.2, 0)); }),
              "Video range exceeds the 128 MiB decoded limit");
}

TEST(VideoSampleTest, ChecksTheCancelFlagBeforeAndAfterEverySample)
{
    std::atomic<bool> cancel{true};
    FakeVideo before(1, 1, {sampleAt(0, 1, 1)});
    EXPECT_EQ(errorOf([&] { sampleVideo(before.source(), planOf(1, 1, 0, 0.2, 0), neverResize, cancel); }),
              "Cancelled");
    EXPECT_EQ(before.reads, 0u);

    cancel = false;
    FakeSample missing;
    FakeVideo during(1, 1, {sampleAt(0, 0.1, 1), missing, sampleAt(0.2, 0.2, 2)});
    during.onRead = [&](size_t read) {
        if (read == 1) cancel = true;
    };
    EXPECT_EQ(errorOf([&] { sampleVideo(during.source(), planOf(1, 1, 0, 0.2, 0), neverResize, cancel); }),
              "Cancelled");
    EXPECT_EQ(during.reads, 2u) << "a missing sample is followed by the check too";
}

} // namespace
} // namespace sprayui
