#pragma once
// Samples a video at a fixed time step. The decoder behind VideoSampleSource
// (Media Foundation on Windows, a fake in tests) only hands over samples and
// their pixels; timing, sizing and limits live here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "spray/encode_plan.h"
#include "spray/import/import_range.h"

namespace sprayui {

struct VideoSample {
    bool endOfStream = false;
    bool formatChanged = false;
    bool present = false;       // false: the reader returned no sample this time
    std::int64_t timestamp = 0; // 100-nanosecond units
    std::int64_t duration = 0;  // 100-nanosecond units; 0 or negative = missing
};

struct LockedPixels {
    const std::uint8_t* data = nullptr; // 2D lock: row 0; plain lock: start of the buffer
    std::int64_t pitch = 0;             // bytes from one row to the next; negative = bottom-up
    std::uint64_t length = 0;           // current length of a plain buffer
    bool twoDimensional = false;
};

struct VideoSampleSource {
    std::function<VideoSample()> readSample;
    // Locks the pixels of the sample last read; stays locked until release().
    std::function<LockedPixels()> lock;
    // Unlocks and drops the sample last read; safe to call when nothing is held.
    std::function<void()> release;
};

// Resizes straight RGBA8888 pixels from one size to another.
using RgbaResizer =
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> rgba, std::uint16_t width,
                                            std::uint16_t height, std::uint16_t newWidth, std::uint16_t newHeight)>;

struct VideoPlan {
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
    double start = 0.0;                // seconds
    double step = 0.2;                 // seconds between sampling times
    double end = 0.0;                  // effective end in seconds, 0 = none
    double frameDuration = 1.0 / 30.0; // for samples without a duration
};

// Throws "Video dimensions exceed the decoded limit" for an unusable source size.
void checkVideoSourceSize(std::uint32_t width, std::uint32_t height);

// The seek position in 100-nanosecond units for a start in seconds, clamped
// to the 64-bit range so that a huge start cannot overflow the conversion.
std::int64_t videoSeekPosition(double startSeconds);

// The end to sample up to: the reported duration caps a given end.
double effectiveVideoEnd(double end, std::optional<std::uint64_t> duration100ns);

// Seconds per frame from a frame rate (numerator, denominator); 1/30 s when unknown.
double defaultFrameDuration(std::optional<std::pair<std::uint32_t, std::uint32_t>> rate);

// How many frames the range is expected to give; kept in floating point so
// that any finite range is safe.
double expectedFrameCount(double start, double effectiveEnd, double step);

// The longest output edge for an expected frame count: 1,024 for up to two
// frames, halved for each further factor of four, never below 4.
std::uint32_t videoEdgeLimit(double expectedFrames);

// Sizes, step and end for a source of the given size and a checked range.
VideoPlan planVideo(std::uint32_t sourceWidth, std::uint32_t sourceHeight, const ImportRange& range,
                    double effectiveEnd, double frameDuration);

FrameList sampleVideo(const VideoSampleSource& source, const VideoPlan& plan, const RgbaResizer& resize,
                      const std::atomic<bool>& cancel);

} // namespace sprayui
