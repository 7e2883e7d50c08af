// Times encodeSpray end to end and measures its peak memory. Each scenario
// runs in its own child process, so one scenario's peak does not hide the
// next one's.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: [repeats [text a scenario name must contain]]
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
