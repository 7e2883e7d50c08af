// The import range and the video plan: the range check, the choice of
// importer by extension and the video's seek, end, frame duration, edge limit
// and output size against models from the rules; then the sampler driven by a
// scripted reader, whose output frames, refusals and buffer locks must match
// a model of "the frame on screen at every sampling time".
#include <cmath>
#include <limits>
#include <stdexcept>

#include "spray/limits.h"
#include "spray/import/import_range.h"
#include "spray/import/video_sample.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using sprayui::ImportRange;
using sprayui::VideoPlan;
using sprayui::VideoSample;

// Timestamps and durations are counted in 100-nanosecond ticks, 10^7 per second.
constexpr double kTicks = 10'000'000.0;

// All three values must be finite, and start and end not negative. End is either 0 (to the end) or
// strictly after start, and speed lies in [0.01, 100]. For example, start 2 with end 2 is refused,
// while start 2 with end 0 is accepted.
bool modelRangeOk(const ImportRange& r)
{
    if (!std::isfinite(r.start) || !std::isfinite(r.end) || !std::isfinite(r.speed)) return false;
    if (r.start < 0 || r.end < 0) return false;
    if (r.end != 0 && !(r.start < r.end)) return false;
    return r.speed >= 0.01 && r.speed <= 100;
}

// Returns "" when the call does not throw; exceptions other than runtime_error propagate.
template <typename Call>
std::string errorOf(Call call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

double pickReal(fuzz::Input& in)
{
    // The table sits on the range check's boundaries (0.005 against 0.01, 100 against 101) and
    // adds negatives, a huge value, infinity and NaN.
    const double values[] = {0,
                             0.005,
                             0.01,
                             0.2,
                             0.4,
                             1,
                             2.5,
                             4,
                             10,
                             60,
                             100,
                             101,
                             -1,
                             1e300,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    const std::uint8_t pick = in.byte();
    // Picks 16..127 give tenths from 0 to 11.1 (pick 41 gives 2.5); higher picks give an arbitrary
    // real.
    return pick < std::size(values) ? values[pick] : pick < 128 ? (pick - 16) / 10.0 : in.real();
}

void checkDispatch(const std::string& text)
{
    // Only '/' splits the path. The extension is taken from the last dot, unless the name is "."
    // or "..", or the dot leads the name. It is lowercased in ASCII, with bytes of 0x80 and above
    // turned into '?'. "dir/Clip.MP4" gives ".mp4", and ".gif" alone gives no extension.
    const std::string name = text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    std::string ext;
    if (name != "." && name != ".." && dot != std::string::npos && dot != 0) ext = name.substr(dot);
    for (char& c : ext) {
        const auto u = static_cast<unsigned char>(c);
        c = u >= 0x80 ? '?' : u >= 'A' && u <= 'Z' ? static_cast<char>(u - 'A' + 'a') : c;
    }
    FUZZ_CHECK(sprayui::lowerExtension(text) == ext);
    using sprayui::Importer;
    // Anything else, an empty extension included, goes to the video importer.
    const Importer expected = ext == ".gif"                                                       ? Importer::Gif
                              : ext == ".vtf" || ext == ".tga"                                    ? Importer::ImageFile
                              : ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" ? Importer::StillImage
                                                                                                  : Importer::Video;
    FUZZ_CHECK(sprayui::importerFor(text) == expected);
}

// The edge halves each time the frame count passes a bound. Up to 2 frames allow 1024 and up to 8
// allow 512; past 32768 frames the edge is 4, and NaN also gives 4. For example, 100 frames give
// 128.
std::uint32_t modelEdgeLimit(double n)
{
    const double bounds[] = {2, 8, 32, 128, 512, 2048, 8192, 32768};
    std::uint32_t limit = 1024;
    for (const double bound : bounds) {
        if (n <= bound) return limit;
        limit /= 2;
    }
    return 4;
}

// One scripted sample of the reader.
struct Scripted {
    VideoSample sample;
    // A negative pitch means the rows run bottom-up.
    std::int64_t pitch = 0;
    // Not used for two-dimensional locks, whose buffer is sized from the pitch.
    std::uint64_t length = 0; // plain locks: the buffer's length
    bool twoDimensional = false;
};

// One byte per sample index, pixel and channel, with a constant 0x33 in channel 3. The model takes
// channels 2, 1, 0 and alpha 255, so the sampler must reorder BGRA to RGBA as opaque. Sample 1 at
// x 2, y 3 gives RGBA 19, 14, 9, 255.
std::uint8_t sourceByte(std::size_t sample, std::uint32_t x, std::uint32_t y, int channel)
{
    const std::uint8_t b[] = {static_cast<std::uint8_t>(sample * 7 + x), static_cast<std::uint8_t>(sample * 11 + y),
                              static_cast<std::uint8_t>(sample * 13 + x * y), 0x33};
    return b[channel];
}

// A resize whose bytes depend on the input's first byte and whose length is the requested one.
// Harness and model share it, so resized frames compare exactly.
std::vector<std::uint8_t> shrunk(std::span<const std::uint8_t> rgba, std::size_t bytes)
{
    return std::vector<std::uint8_t>(bytes, static_cast<std::uint8_t>(rgba[0] ^ 0x5A));
}

struct Outcome {
    sprayui::FrameList frames;
    std::string error;
};

Outcome modelSample(const std::vector<Scripted>& script, const VideoPlan& plan, std::size_t failAt,
                    std::size_t cancelAt, bool resizeFails)
{
    Outcome out;
    const std::uint64_t frameBytes = std::uint64_t{plan.outputWidth} * plan.outputHeight * 4;
    const bool hasEnd = plan.end != 0;
    double t = plan.start;
    auto exceeds = [&] {
        return out.frames.size() + 1 > 65535 || (out.frames.size() + 1) * frameBytes > sprayui::kDecodedLimit;
    };
    for (std::size_t i = 0;; ++i) {
        // Checked before the script's end, because the real source also fails on a read past the
        // script.
        if (i == failAt) return {{}, "Could not decode video frame"};
        if (i >= script.size()) break;
        const Scripted& sc = script[i];
        // Samples that are not present are skipped but still count as reads for the cancel check.
        if (sc.sample.endOfStream) break;
        if (sc.sample.formatChanged) return {{}, "Video changes format mid-stream"};
        if (sc.sample.present) {
            const double s = sc.sample.timestamp / kTicks;
            if (hasEnd && s >= plan.end) break;
            // A duration of 0 or less falls back to the plan's frame duration.
            const double e = s + (sc.sample.duration > 0 ? sc.sample.duration / kTicks : plan.frameDuration);
            // A one-microsecond tolerance keeps rounding in t, which grows by repeated steps, from
            // adding or dropping a frame at a sample's edge.
            if (t + 0.000001 < e) {
                if (exceeds()) return {{}, "Video exceeds the 128 MiB decoded limit; shorten its range"};
                // 128 bits, so the magnitude of INT64_MIN does not overflow.
                const unsigned __int128 absPitch =
                    sc.pitch < 0 ? -static_cast<__int128>(sc.pitch) : static_cast<__int128>(sc.pitch);
                // The pitch must cover 4 bytes per pixel, and plain locks must hold height rows of
                // it. For example, width 3 needs 12 bytes, so a pitch of 11 is refused.
                // Two-dimensional buffers are not length-checked.
                if (absPitch < std::uint64_t{plan.sourceWidth} * 4 ||
                    (!sc.twoDimensional && absPitch * plan.sourceHeight > sc.length))
                    return {{}, "Incomplete video pixels"};
                sprayui::RgbaFrame frame{
                    static_cast<std::uint16_t>(plan.outputWidth), static_cast<std::uint16_t>(plan.outputHeight), {}};
                for (std::uint32_t y = 0; y < plan.sourceHeight; ++y)
                    for (std::uint32_t x = 0; x < plan.sourceWidth; ++x)
                        frame.pixels.insert(frame.pixels.end(), {sourceByte(i, x, y, 2), sourceByte(i, x, y, 1),
                                                                 sourceByte(i, x, y, 0), 255});
                if (plan.outputWidth != plan.sourceWidth || plan.outputHeight != plan.sourceHeight) {
                    // In the harness the failing resizer returns 4 bytes too many, which must be
                    // refused with this message.
                    if (resizeFails) return {{}, "Could not resize video frame"};
                    frame.pixels = shrunk(frame.pixels, frameBytes);
                }
                // Runs at least once, since t already lies before e.
                do {
                    if (exceeds()) return {{}, "Video range exceeds the 128 MiB decoded limit"};
                    out.frames.push_back(frame);
                    t += plan.step;
                } while (!(e <= t + 0.000001) && !(hasEnd && t >= plan.end));
            }
        }
        // Reaching the end on a read wins over a cancel on that same read. The cancel set by read
        // cancelAt is reported after that read is processed.
        if (hasEnd && t >= plan.end) break;
        if (i >= cancelAt) return {{}, "Cancelled"};
    }
    if (out.frames.empty()) return {{}, "No video frames in the selected range"};
    return out;
}

// Small sources of edge 1..6. The frame duration comes from a rate of byte/30, which gives 30/byte
// seconds, or 1/30 for byte 0.
void checkSampler(fuzz::Input& in, const ImportRange& range)
{
    const std::uint32_t width = in.byte() % 6 + 1, height = in.byte() % 6 + 1;
    const double end = pickReal(in);
    const double frameDuration = sprayui::defaultFrameDuration(std::pair<std::uint32_t, std::uint32_t>(in.byte(), 30));
    // The plan is only made for a finite end that is not negative.
    if (!std::isfinite(end) || end < 0) return;
    const VideoPlan plan = sprayui::planVideo(width, height, range, end, frameDuration);
    const std::size_t failAt = in.byte(), cancelAt = in.byte();
    const bool resizeFails = in.flag();

    std::vector<Scripted> script(in.byte() % 12);
    for (Scripted& s : script) {
        const std::uint8_t kind = in.byte();
        s.sample.endOfStream = kind == 1;
        s.sample.formatChanged = kind == 2;
        s.sample.present = kind >= 8;
        // Either arbitrary 64-bit ticks (negative included) or multiples of 0.1 s. Durations are
        // likewise arbitrary or 0..3.1 s.
        s.sample.timestamp = in.flag() ? static_cast<std::int64_t>(in.u64()) : std::int64_t{in.byte()} * 1'000'000;
        s.sample.duration = in.flag() ? static_cast<std::int64_t>(in.u64()) : std::int64_t{in.byte() % 32} * 1'000'000;
        s.twoDimensional = in.flag();
        const std::int64_t rowBytes = std::int64_t{width} * 4;
        const std::uint8_t pitchKind = in.byte();
        if (s.twoDimensional) {
            // The platform hands over a buffer that matches its own pitch.
            const std::int64_t padded = rowBytes + (pitchKind & 2 ? 4 : 0);
            s.pitch = pitchKind & 1 ? -padded : padded;
        } else {
            const std::int64_t pitches[] = {rowBytes,
                                            rowBytes + 4,
                                            rowBytes - 1,
                                            0,
                                            std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()};
            // Plain pitches are exact, padded, one short, zero, the extremes, or any 64-bit value.
            s.pitch = pitchKind % 8 < 6 ? pitches[pitchKind % 8] : static_cast<std::int64_t>(in.u64());
            // INT64_MIN keeps its sign, because negating it would overflow.
            if (pitchKind & 0x80 && s.pitch != std::numeric_limits<std::int64_t>::min()) s.pitch = -s.pitch;
            const std::uint64_t exact =
                (s.pitch < 0 ? std::uint64_t(0) - std::uint64_t(s.pitch) : std::uint64_t(s.pitch)) * height;
            const std::uint8_t lengthKind = in.byte();
            // The length is exact, one short (wrapping when the exact length is 0) or any 16-bit
            // value. It is then capped below 4096 to keep the buffer small.
            s.length = lengthKind % 3 == 0 ? exact : lengthKind % 3 == 1 ? exact - 1 : in.u16();
            if (s.length > 4096) s.length = in.u16() % 4096;
        }
    }

    const Outcome expected = modelSample(script, plan, failAt, cancelAt, resizeFails);
    if (expected.frames.size() > 2000) return; // long runs only cost time

    std::atomic<bool> cancel{false};
    // reads counts the read calls, and current is the last read, which the lock draws.
    std::size_t reads = 0, current = 0;
    bool held = false;
    std::vector<std::uint8_t> buffer;
    sprayui::VideoSampleSource source{
        [&] {
            // No read may happen while a lock is held.
            FUZZ_CHECK(!held);
            if (reads == failAt) throw std::runtime_error("Could not decode video frame");
            if (reads == cancelAt) cancel = true;
            current = reads++;
            // Reads past the script report end of stream, as the model's loop assumes.
            if (current >= script.size()) {
                VideoSample end;
                end.endOfStream = true;
                return end;
            }
            return script[current].sample;
        },
        [&] {
            // A lock is only taken on a present sample, and never nested.
            FUZZ_CHECK(!held && current < script.size() && script[current].sample.present);
            held = true;
            const Scripted& s = script[current];
            const std::uint64_t absPitch =
                s.pitch < 0 ? std::uint64_t(0) - std::uint64_t(s.pitch) : std::uint64_t(s.pitch);
            sprayui::LockedPixels locked;
            locked.pitch = s.pitch;
            locked.twoDimensional = s.twoDimensional;
            buffer.assign(s.twoDimensional ? absPitch * height : s.length, 0);
            // Row y of the image, where the rules say it starts.
            const std::uint64_t rowZero = s.pitch < 0 ? (height - 1) * absPitch : 0;
            // Rows are written only when the buffer holds height rows of the pitch, and pixels
            // only while the pitch has room. Short buffers therefore stay zero, and no write
            // leaves the buffer.
            for (std::uint32_t y = 0; y < height && absPitch <= buffer.size() / height; ++y) {
                const std::uint64_t row = s.pitch < 0 ? rowZero - y * absPitch : y * absPitch;
                for (std::uint32_t x = 0; x < width && x * 4 + 4 <= absPitch; ++x)
                    for (int c = 0; c < 4; ++c)
                        buffer[row + x * 4 + c] = sourceByte(current, x, y, c);
            }
            // Two-dimensional locks point at row 0; plain locks point at the buffer's start.
            locked.data = buffer.data() + (s.twoDimensional ? rowZero : 0);
            locked.length = s.length;
            return locked;
        },
        [&] { held = false; }};
    // The sampler must pass the source size and ask for the plan's output size.
    const sprayui::RgbaResizer resize = [&](std::span<const std::uint8_t> rgba, std::uint16_t w, std::uint16_t h,
                                            std::uint16_t newWidth, std::uint16_t newHeight) {
        FUZZ_CHECK(w == width && h == height && rgba.size() == std::size_t{w} * h * 4);
        FUZZ_CHECK(newWidth == plan.outputWidth && newHeight == plan.outputHeight);
        return shrunk(rgba, std::size_t{newWidth} * newHeight * 4 + (resizeFails ? 4 : 0));
    };
    Outcome got;
    try {
        got.frames = sprayui::sampleVideo(source, plan, resize, cancel);
    } catch (const std::runtime_error& e) {
        got.error = e.what();
    }
    // Every lock must be released, on error paths too.
    FUZZ_CHECK(!held);
    if (got.error != expected.error)
        std::fprintf(stderr, "got \"%s\", expected \"%s\"\n", got.error.c_str(), expected.error.c_str());
    FUZZ_CHECK(got.error == expected.error && got.frames == expected.frames);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    ImportRange range;
    range.start = pickReal(in);
    range.end = pickReal(in);
    range.speed = pickReal(in);
    const bool ok = modelRangeOk(range);
    // A refused range must give exactly this message, and an accepted one no error.
    FUZZ_CHECK(errorOf([&] { sprayui::checkImportRange(range); }) == (ok ? "" : "Invalid import range or speed"));

    checkDispatch(in.text(in.byte() % 24));

    // Source size.
    const std::uint32_t w = in.flag() ? in.u32() : in.u16(), h = in.flag() ? in.u32() : in.u16();
    const bool sizeOk = w && h && w <= sprayui::kMaxInputEdge && h <= sprayui::kMaxInputEdge &&
                        std::uint64_t{w} * h * 4 <= sprayui::kDecodedLimit;
    FUZZ_CHECK(errorOf([&] { sprayui::checkVideoSourceSize(w, h); }) ==
               (sizeOk ? "" : "Video dimensions exceed the decoded limit"));

    // Seek: the integer part of start x 10^7, never negative, saturated.
    const double start = pickReal(in), later = pickReal(in);
    // Negative and NaN starts must still give a seek of 0 or more.
    const std::int64_t seek = sprayui::videoSeekPosition(start);
    const double ticks = start * kTicks;
    FUZZ_CHECK(seek >= 0);
    if (ticks > 0 && ticks < 9.2e18) FUZZ_CHECK(seek == static_cast<std::int64_t>(ticks));
    // The seek never decreases as the start grows.
    if (start <= later) FUZZ_CHECK(seek <= sprayui::videoSeekPosition(later));

    // End: the reported duration caps a given end.
    const double end = pickReal(in);
    const std::optional<std::uint64_t> duration =
        in.flag() ? std::optional(in.u64() >> (in.byte() % 64)) : std::nullopt;
    const double effective = sprayui::effectiveVideoEnd(end, duration);
    // With no duration, the end passes through bit for bit, NaN included (compared with memcmp
    // since NaN != NaN). An end of 0 takes the whole duration.
    if (!duration)
        FUZZ_CHECK(std::memcmp(&effective, &end, sizeof end) == 0);
    else if (end == 0)
        FUZZ_CHECK(effective == *duration / kTicks);
    else if (!std::isnan(end))
        FUZZ_CHECK(effective == std::min(end, *duration / kTicks));

    // Frame duration from the rate; 1/30 s when unknown.
    const std::uint32_t num = in.u32(), den = in.u32();
    const bool rateKnown = in.flag();
    const double fd = sprayui::defaultFrameDuration(rateKnown ? std::optional(std::pair(num, den)) : std::nullopt);
    // The duration is den/num seconds; a zero numerator falls back to 1/30.
    FUZZ_CHECK(fd == (!rateKnown || num == 0 ? 1.0 / 30.0 : double(den) / double(num)));

    if (ok) {
        // A speed of 1 samples every 0.2 s.
        const double step = range.speed * 0.2;
        const double n = sprayui::expectedFrameCount(range.start, effective, step);
        // Start 1, end 3 and step 0.2 give ceil(10) = 10 frames; an end not after the start gives
        // 0.
        FUZZ_CHECK(n == (effective > range.start ? std::ceil((effective - range.start) / step) : 0.0));
        const std::uint32_t limit = sprayui::videoEdgeLimit(n);
        FUZZ_CHECK(limit == modelEdgeLimit(n));
        if (sizeOk && std::isfinite(effective) && effective >= 0) {
            const VideoPlan plan = sprayui::planVideo(w, h, range, effective, fd);
            // Scales down only, so the longer edge fits the limit. For example, 1920 x 1080 with
            // 100 frames (limit 128) becomes 128 x 72.
            const double scale = std::min(1.0, double(limit) / std::max(w, h));
            FUZZ_CHECK(plan.outputWidth == std::max(1.0, std::round(w * scale)) &&
                       plan.outputHeight == std::max(1.0, std::round(h * scale)));
            FUZZ_CHECK(plan.outputWidth <= w && plan.outputHeight <= h &&
                       std::max(plan.outputWidth, plan.outputHeight) <= std::max(limit, 1u));
            FUZZ_CHECK(plan.start == range.start && plan.step == step && plan.end == effective &&
                       plan.frameDuration == fd);
        }
        // The sampler is only driven with ranges the check accepts.
        checkSampler(in, range);
    }
    return 0;
}
