// Times kit::resizeImage on the requests the spray encoder makes, beside the
// stb resampler it must match byte for byte, one thread. Figures come from
// the release preset:
//   cmake --preset release && cmake --build --preset release --target resize_bench
//   build/release/bench/kit/resize_bench [repeats]
// ctest runs it once with one repeat, so it keeps building and agreeing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

#include "platform/kit/kit.h"

namespace {

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Gradients with grain and an alpha ramp, so no row or column repeats.
kit::Bytes picture(int w, int h)
{
    kit::Bytes out(std::size_t(w) * h * 4);
    std::uint32_t state = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            std::uint8_t* p = &out[(std::size_t(y) * w + x) * 4];
            const int grain = int(state >> 28) - 8;
            p[0] = std::uint8_t(std::clamp(x * 255 / w + grain, 0, 255));
            p[1] = std::uint8_t(std::clamp(y * 255 / h + grain, 0, 255));
            p[2] = std::uint8_t((x ^ y) & 255);
            p[3] = std::uint8_t(std::clamp((x + y) * 255 / (w + h) + grain, 0, 255));
        }
    return out;
}

// Best of `repeats` runs, in milliseconds.
double bestMs(int repeats, const std::function<void()>& run)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const double start = threadSeconds();
        run();
        best = std::min(best, threadSeconds() - start);
    }
    return best * 1000;
}

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    struct Request {
        const char* name;
        int w, h, nw, nh;
    };
    const Request requests[] = {
        {"1080p still fitted to 512", 1920, 1080, 512, 288},  {"mip 512 -> 256", 512, 512, 256, 256},
        {"animation frame 256 -> 64", 256, 256, 64, 64},      {"16384x2048 fitted to 512", 16384, 2048, 512, 64},
        {"small image fitted up to 512", 300, 200, 512, 341},
    };
    bool allSame = true;
    for (const Request& r : requests) {
        const kit::Bytes in = picture(r.w, r.h);
        kit::Bytes ours, theirs(std::size_t(r.nw) * r.nh * 4);
        const double oursMs = bestMs(repeats, [&] {
            ours = kit::resizeImage(in, kit::format::Rgba8888, std::uint16_t(r.w), std::uint16_t(r.nw),
                                    std::uint16_t(r.h), std::uint16_t(r.nh), false, true, kit::resize_filter::Default,
                                    kit::resize_edge::Clamp);
        });
        const double stbMs = bestMs(repeats, [&] {
            stbir_resize_uint8_generic(in.data(), r.w, r.h, r.w * 4, theirs.data(), r.nw, r.nh, r.nw * 4, 4, 3,
                                       STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                       STBIR_COLORSPACE_LINEAR, nullptr);
        });
        const bool same = ours == theirs;
        allSame = allSame && same;
        std::printf("%-30s %5dx%-5d -> %4dx%-4d | kit %8.2f ms  stb %8.2f ms  %5.2fx | %s\n", r.name, r.w, r.h, r.nw,
                    r.nh, oursMs, stbMs, stbMs / oursMs, same ? "same bytes" : "BYTES DIFFER");
    }
    return allSame ? 0 : 1;
}
