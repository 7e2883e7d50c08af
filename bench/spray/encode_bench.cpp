// Times encodeSpray end to end and measures its peak memory. Each scenario
// runs in its own child process, so one scenario's peak does not hide the
// next one's. For block-compressed sprays it also prints the top level's RGB
// PSNR under each GPU decoder's rounding, against the frames as fitted before
// encoding. `--one-thread` first keeps the block encoder on one thread.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kit/block_codec.h"
#include "platform/kit/kit.h"
#include "spray/encode.h"

namespace {

using sprayui::EncodeOptions;
using sprayui::FrameList;
using sprayui::RgbaFrame;
using sprayui::SamplingMode;
using sprayui::SprayFormat;

// Small deterministic generator, so every run encodes the same pixels.
struct Noise {
    std::uint32_t state;
    std::uint8_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint8_t>(state);
    }
};

// Smooth gradients, a few hard edges and a little grain, like a photo.
RgbaFrame photoLike(std::uint16_t width, std::uint16_t height, std::uint32_t seed)
{
    RgbaFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    Noise noise{seed | 1};
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &frame.pixels[(y * width + x) * 4];
            const bool edge = ((x / 97 + y / 61 + seed) % 5) == 0;
            const int grain = (noise.next() & 15) - 8;
            p[0] = static_cast<std::uint8_t>(std::clamp<int>(int(x * 255 / width) + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp<int>(int(y * 255 / height) + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(edge ? 230 : 40 + ((x + y) & 63));
            p[3] = 255;
        }
    return frame;
}

// Built in place: a list initialiser would copy the frame.
FrameList still(std::uint16_t width, std::uint16_t height, std::uint32_t seed)
{
    FrameList frames;
    frames.push_back(photoLike(width, height, seed));
    return frames;
}

FrameList animation(std::size_t count, std::uint16_t edge)
{
    FrameList frames;
    for (std::size_t i = 0; i < count; ++i)
        frames.push_back(photoLike(edge, edge, std::uint32_t(i)));
    return frames;
}

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Scenario {
    const char* name;
    FrameList (*input)();
    EncodeOptions options;
};

EncodeOptions make(SprayFormat format, SamplingMode sampling, std::uint16_t edge)
{
    EncodeOptions options;
    options.format = format;
    options.sampling = sampling;
    options.width = edge;
    options.height = edge;
    return options;
}

// Mean over the frames of the top level's RGB PSNR under each decoder; the
// top level of every frame ends the file.
void printDecoderPsnr(const FrameList& frames, const EncodeOptions& options, const sprayui::EncodedSpray& spray)
{
    const auto format = static_cast<std::int32_t>(options.format);
    const bool bc3 = format == kit::format::Dxt5;
    if ((!bc3 && format != kit::format::Dxt1 && format != kit::format::Dxt1OneBitAlpha) || spray.cropped ||
        options.verticalStrip)
        return;
    const std::size_t frameBytes = kit::imageDataLength(format, spray.width, spray.height, 1);
    const std::uint8_t* top = spray.vtf.data() + spray.vtf.size() - frameBytes * frames.size();
    const int blocksWide = (spray.width + 3) / 4, blocksHigh = (spray.height + 3) / 4;
    std::printf("%44s top level RGB PSNR kit/ref/AMD/NV:", "");
    for (const kit::bc::Decoder decoder : kit::bc::kDecoders) {
        double mean = 0;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const std::vector<std::uint8_t> fitted = sprayui::fitFrame(
                frames[f], spray.width, spray.height, options.scaleToFit,
                options.sampling == SamplingMode::Point ? kit::resize_filter::Point : kit::resize_filter::Default);
            double error = 0;
            for (int by = 0; by < blocksHigh; ++by)
                for (int bx = 0; bx < blocksWide; ++bx) {
                    const std::uint8_t* block =
                        top + f * frameBytes + (std::size_t(by) * blocksWide + bx) * (bc3 ? 16 : 8);
                    kit::bc::BlockRgba out;
                    if (bc3)
                        kit::bc::decodeBc3With(block, decoder, out);
                    else
                        kit::bc::decodeBc1With(block, decoder, out);
                    for (int t = 0; t < 16; ++t) {
                        const int x = bx * 4 + t % 4, y = by * 4 + t / 4;
                        if (x >= spray.width || y >= spray.height) continue;
                        const std::uint8_t* source = &fitted[(std::size_t(y) * spray.width + x) * 4];
                        for (int c = 0; c < 3; ++c)
                            error += (out[t][c] - source[c]) * (out[t][c] - source[c]);
                    }
                }
            const double samples = double(spray.width) * spray.height * 3;
            mean += (error == 0 ? 99.99 : 10 * std::log10(255.0 * 255.0 * samples / error)) / frames.size();
        }
        std::printf(" %.3f", mean);
    }
    std::printf("\n");
}

void run(const Scenario& scenario, int repeats)
{
    const FrameList frames = scenario.input();
    std::size_t inputBytes = 0;
    for (const RgbaFrame& frame : frames)
        inputBytes += frame.pixels.size();
    const std::atomic<bool> cancel{false};

    resetPeak();
    const long baseKiB = statusKiB("VmRSS:");
    std::vector<double> millis;
    sprayui::EncodedSpray spray;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        spray = sprayui::encodeSpray(frames, {}, scenario.options, cancel, {});
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const long peakKiB = statusKiB("VmHWM:");
    std::sort(millis.begin(), millis.end());
    std::printf("%-44s %4ux%-4u %3u fr %u mips %7zu B | best %8.1f ms  median %8.1f ms | "
                "input %7.1f MiB  peak RSS %7.1f MiB (+%6.1f MiB during encode, %.2fx input)\n",
                scenario.name, spray.width, spray.height, spray.frames, unsigned(spray.mips), spray.vtf.size(),
                millis.front(), millis[millis.size() / 2], inputBytes / 1048576.0, peakKiB / 1024.0,
                (peakKiB - baseKiB) / 1024.0, (peakKiB * 1024.0) / double(inputBytes));
    printDecoderPsnr(frames, scenario.options, spray);
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: [--one-thread] [repeats [text a scenario name must contain]]
    if (argc > 1 && std::strcmp(argv[1], "--one-thread") == 0) {
        kit::bc::setThreadLimit(1);
        --argc;
        ++argv;
    }
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* only = argc > 2 ? argv[2] : "";
    const Scenario scenarios[] = {
        {"1920x1080 still, DXT5 512 with mips", [] { return still(1920, 1080, 7); },
         make(SprayFormat::Dxt5, SamplingMode::Default, 512)},
        {"64 frames of 256x256, automatic size", [] { return animation(64, 256); },
         make(SprayFormat::Dxt1OneBitAlpha, SamplingMode::Default, 0)},
        {"100 frames of 256x256, RGBA8888", [] { return animation(100, 256); },
         make(SprayFormat::Rgba8888, SamplingMode::Default, 0)},
        {"16384x2048 still, point sampling", [] { return still(16384, 2048, 3); },
         make(SprayFormat::Dxt1OneBitAlpha, SamplingMode::Point, 0)},
        {"16384x2048 still, default sampling", [] { return still(16384, 2048, 3); },
         make(SprayFormat::Dxt1OneBitAlpha, SamplingMode::Default, 0)},
    };
    for (const Scenario& scenario : scenarios) {
        if (!std::strstr(scenario.name, only)) continue;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            run(scenario, repeats);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%-44s failed\n", scenario.name);
    }
    return 0;
}
