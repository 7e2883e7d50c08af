// Compares our BC1 and BC3 encoders at each quality with libsquish and
// stb_dxt on a generated corpus, photographs and a smooth still, printing
// speed and RGB PSNR under each GPU decoder's rounding, and alpha PSNR.
//
// The photographs are the ones scripts/setup puts in
// $KESTRAVA_DEPS/photos (by default ~/.cache/kestrava-deps/photos).
//
// Figures come from a plain optimised build (the native preset runs with
// sanitizers):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target kit_bench && build/bench/bench/kit/kit_bench
// `kit_bench --tiny` runs the same on tiny images (ctest does that); a
// further argument picks the sets whose name contains it.
#include <squish.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb_dxt.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>

#include "platform/kit/block_codec.h"
#include "platform/kit/kit.h"

namespace {

struct Image {
    std::string name;
    int w, h;
    kit::Bytes rgba;
};

std::uint32_t g_seed = 1;
std::uint32_t random32() { return g_seed = g_seed * 1664525u + 1013904223u; }
std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// Smooth value noise in 0..1 with features about `cell` pixels wide.
std::vector<double> valueNoise(int w, int h, int cell)
{
    const int gw = w / cell + 2, gh = h / cell + 2;
    std::vector<double> grid(std::size_t(gw) * gh);
    for (double& g : grid)
        g = (random32() >> 8) / double(1 << 24);
    std::vector<double> out(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = double(x) / cell, fy = double(y) / cell;
            const int ix = int(fx), iy = int(fy);
            const double tx = fx - ix, ty = fy - iy;
            const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
            auto at = [&](int gx, int gy) { return grid[std::size_t(gy) * gw + gx]; };
            const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
            const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
            out[std::size_t(y) * w + x] = top + (bottom - top) * sy;
        }
    return out;
}

std::vector<Image> corpus(int size)
{
    g_seed = 1;
    const int w = size, h = size;
    std::vector<Image> images;
    auto add = [&](const char* name, const std::function<void(int, int, std::uint8_t*)>& pixel) {
        Image img{name, w, h, kit::Bytes(std::size_t(w) * h * 4)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixel(x, y, &img.rgba[(std::size_t(y) * w + x) * 4]);
        images.push_back(std::move(img));
    };
    add("gradient", [&](int x, int y, std::uint8_t* p) {
        p[0] = clamp8(255.0 * x / (w - 1));
        p[1] = clamp8(255.0 * y / (h - 1));
        p[2] = clamp8(128 + 100 * std::sin((x + y) * 0.02));
        p[3] = 255;
    });
    add("noise", [&](int, int, std::uint8_t* p) {
        const std::uint32_t r = random32();
        p[0] = std::uint8_t(r >> 24);
        p[1] = std::uint8_t(r >> 16);
        p[2] = std::uint8_t(r >> 8);
        p[3] = 255;
    });
    static const std::uint8_t palette[6][3] = {{20, 20, 40},  {230, 60, 50},  {250, 220, 80},
                                               {60, 170, 90}, {70, 110, 220}, {245, 245, 245}};
    add("pixel art and text", [&](int x, int y, std::uint8_t* p) {
        const std::uint8_t* c = palette[((x / 6) * 7 + (y / 6) * 3 + (x / 24)) % 6];
        if (y > h / 2) { // black glyph strokes on white
            const bool stroke = (x % 9 == 2) || (y % 11 == 5 && x % 9 < 6) || ((x + y) % 13 == 0 && y % 11 < 7);
            c = stroke ? palette[0] : palette[5];
        }
        std::memcpy(p, c, 3);
        p[3] = 255;
    });
    const std::vector<double> n1 = valueNoise(w, h, 24), n2 = valueNoise(w, h, 7), n3 = valueNoise(w, h, 3);
    add("alpha ramps and cut-outs", [&](int x, int y, std::uint8_t* p) {
        p[0] = clamp8(255 * n1[std::size_t(y) * w + x]);
        p[1] = clamp8(200 * n2[std::size_t(y) * w + x]);
        p[2] = clamp8(90 + 60 * std::cos(x * 0.05));
        if (y < h / 2) {
            p[3] = clamp8(200.0 * x / (w - 1) + 55 * n3[std::size_t(y) * w + x]);
        } else {
            const double dx = x - w / 2.0, dy = y - 3 * h / 4.0;
            p[3] = (dx * dx + dy * dy < (h / 5.0) * (h / 5.0)) || (x / 8 + y / 8) % 5 == 0 ? 255 : 0;
        }
    });
    add("photo-like", [&](int x, int y, std::uint8_t* p) {
        const std::size_t i = std::size_t(y) * w + x;
        const double light = 0.6 * n1[i] + 0.3 * n2[i] + 0.1 * n3[i];
        const bool edge = n1[i] > 0.55;
        p[0] = clamp8((edge ? 210 : 90) * light + 30 * n3[i]);
        p[1] = clamp8((edge ? 170 : 120) * light + 20 * n2[i]);
        p[2] = clamp8((edge ? 90 : 160) * light + 10);
        p[3] = 255;
    });
    return images;
}

// Slow gradients over the whole picture and a soft alpha edge: blocks that are
// nearly flat, where a decoder's rounding shows most.
Image smoothStill(int size)
{
    g_seed = 2;
    const std::vector<double> r = valueNoise(size, size, size / 3), g = valueNoise(size, size, size / 4),
                              b = valueNoise(size, size, size / 2), a = valueNoise(size, size, size / 5);
    Image img{"smooth still", size, size, kit::Bytes(std::size_t(size) * size * 4)};
    for (std::size_t i = 0; i < std::size_t(size) * size; ++i) {
        img.rgba[i * 4 + 0] = clamp8(40 + 180 * r[i]);
        img.rgba[i * 4 + 1] = clamp8(60 + 160 * g[i]);
        img.rgba[i * 4 + 2] = clamp8(30 + 200 * b[i]);
        img.rgba[i * 4 + 3] = clamp8(std::fmin(255.0, 420 * a[i]));
    }
    return img;
}

std::string photoFolder()
{
    if (const char* deps = std::getenv("KESTRAVA_DEPS")) return std::string(deps) + "/photos";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/kestrava-deps/photos";
}

// The photographs, opaque; in tiny runs only their top-left corner.
std::vector<Image> photographs(int tinyEdge)
{
    std::vector<Image> images;
    for (const char* name : {"astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg"}) {
        const std::string path = photoFolder() + "/" + name;
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
        if (!pixels) {
            std::fprintf(stderr, "%s: cannot read (run scripts/setup)\n", path.c_str());
            continue;
        }
        const int cw = tinyEdge ? std::min(w, tinyEdge) : w, ch = tinyEdge ? std::min(h, tinyEdge) : h;
        Image img{name, cw, ch, kit::Bytes(std::size_t(cw) * ch * 4)};
        for (int y = 0; y < ch; ++y)
            std::memcpy(&img.rgba[std::size_t(y) * cw * 4], pixels + std::size_t(y) * w * 4, std::size_t(cw) * 4);
        stbi_image_free(pixels);
        images.push_back(std::move(img));
    }
    return images;
}

using Encoder = std::function<kit::Bytes(const Image&)>;

// Copies one 4 x 4 block, repeating the edge texels of a partial block.
void blockAt(const Image& img, int bx, int by, std::uint8_t out[64])
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int px = std::min(bx * 4 + x, img.w - 1), py = std::min(by * 4 + y, img.h - 1);
            std::memcpy(out + (y * 4 + x) * 4, &img.rgba[(std::size_t(py) * img.w + px) * 4], 4);
        }
}

Encoder stbEncoder(bool alpha)
{
    return [alpha](const Image& img) {
        const int bw = (img.w + 3) / 4, bh = (img.h + 3) / 4, size = alpha ? 16 : 8;
        kit::Bytes out(std::size_t(bw) * bh * size);
        std::uint8_t block[64];
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                blockAt(img, bx, by, block);
                stb_compress_dxt_block(&out[(std::size_t(by) * bw + bx) * size], block, alpha, STB_DXT_HIGHQUAL);
            }
        return out;
    };
}

Encoder squishEncoder(int flags)
{
    return [flags](const Image& img) {
        // Block by block: the library's whole-image call may spread over threads.
        const int bw = (img.w + 3) / 4, bh = (img.h + 3) / 4, size = (flags & squish::kDxt5) ? 16 : 8;
        kit::Bytes out(std::size_t(bw) * bh * size);
        float uniform[3] = {1, 1, 1}; // the metric that PSNR measures
        std::uint8_t block[64];
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                blockAt(img, bx, by, block);
                squish::Compress(block, &out[(std::size_t(by) * bw + bx) * size], flags, uniform);
            }
        return out;
    };
}

// One thread, like the others here (the kit's conversion may use several).
Encoder ourEncoder(kit::ImageFormat f, float quality)
{
    return [f, quality](const Image& img) {
        kit::Bytes out(kit::imageDataLength(f, img.w, img.h, 1));
        kit::bc::encodeImage(img.rgba.data(), img.w, img.h,
                             f == kit::format::Dxt5 ? kit::bc::BlockFormat::Bc3 : kit::bc::BlockFormat::Bc1,
                             kit::bc::effortForQuality(quality), 1, out.data());
        return out;
    };
}

struct Row {
    std::string name;
    bool bc3;
    Encoder encode;
};

std::vector<Row> encoderRows(bool bc3)
{
    const kit::ImageFormat f = bc3 ? kit::format::Dxt5 : kit::format::Dxt1;
    const std::string kind = bc3 ? " BC3" : " BC1";
    const int squishFormat = bc3 ? squish::kDxt5 : squish::kDxt1;
    std::vector<Row> rows;
    for (float q : {0.0f, 0.3f, 0.7f, 1.0f}) {
        char quality[16];
        std::snprintf(quality, sizeof quality, " q%.1f", q);
        rows.push_back({"kestrava" + kind + quality, bc3, ourEncoder(f, q)});
    }
    rows.push_back({"libsquish" + kind + " ClusterFit", bc3, squishEncoder(squishFormat | squish::kColourClusterFit)});
    rows.push_back({"libsquish" + kind + " IterativeClusterFit", bc3,
                    squishEncoder(squishFormat | squish::kColourIterativeClusterFit)});
    rows.push_back({"stb_dxt" + kind + " high quality", bc3, stbEncoder(bc3)});
    return rows;
}

// BC1 is measured on opaque images: its colour against the source colour.
Image opaque(const Image& img)
{
    Image copy = img;
    for (std::size_t i = 3; i < copy.rgba.size(); i += 4)
        copy.rgba[i] = 255;
    return copy;
}

bool hasAlpha(const Image& img)
{
    for (std::size_t i = 3; i < img.rgba.size(); i += 4)
        if (img.rgba[i] != 255) return true;
    return false;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

double psnr(double squaredError, double samples)
{
    return squaredError == 0 ? 99.99 : 10 * std::log10(255.0 * 255.0 * samples / squaredError);
}

constexpr std::size_t kDecoderCount = std::size(kit::bc::kDecoders);

struct Scores {
    double rgb[kDecoderCount] = {};
    double alpha = 0;
    int withAlpha = 0;
};

// Decodes every block under each decoder and adds the image's PSNRs, each
// divided by `images` so the sums are means.
void score(const Image& img, const kit::Bytes& encoded, bool bc3, std::size_t images, Scores& scores)
{
    const int bw = (img.w + 3) / 4, bh = (img.h + 3) / 4, size = bc3 ? 16 : 8;
    double alphaError = 0;
    for (std::size_t d = 0; d < kDecoderCount; ++d) {
        double rgbError = 0;
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                const std::uint8_t* block = &encoded[(std::size_t(by) * bw + bx) * size];
                kit::bc::BlockRgba out;
                if (bc3)
                    kit::bc::decodeBc3With(block, kit::bc::kDecoders[d], out);
                else
                    kit::bc::decodeBc1With(block, kit::bc::kDecoders[d], out);
                for (int t = 0; t < 16; ++t) {
                    const int x = bx * 4 + t % 4, y = by * 4 + t / 4;
                    if (x >= img.w || y >= img.h) continue;
                    const std::uint8_t* source = &img.rgba[(std::size_t(y) * img.w + x) * 4];
                    for (int c = 0; c < 3; ++c)
                        rgbError += (out[t][c] - source[c]) * (out[t][c] - source[c]);
                    if (d == 0) alphaError += (out[t][3] - source[3]) * (out[t][3] - source[3]);
                }
            }
        scores.rgb[d] += psnr(rgbError, double(img.w) * img.h * 3) / images;
    }
    if (hasAlpha(img)) {
        scores.alpha += psnr(alphaError, double(img.w) * img.h);
        ++scores.withAlpha;
    }
}

void runSet(const char* title, const std::vector<Image>& source, bool withBc1, double minSeconds)
{
    if (source.empty()) return;
    double pixels = 0;
    for (const Image& img : source)
        pixels += double(img.w) * img.h;
    std::printf("\n%s: %zu images, %.0f pixels in all; one thread; PSNR is the mean over the images "
                "(alpha: over those with alpha)\n",
                title, source.size(), pixels);
    std::printf("%-36s %8s %9s %9s %9s %9s %9s\n", "encoder", "Mpx/s", "RGB kit", "RGB ref", "RGB AMD", "RGB NV",
                "alpha dB");
    std::vector<Image> opaqueImages;
    for (const Image& img : source)
        opaqueImages.push_back(opaque(img));
    for (const bool bc3 : {false, true}) {
        if (!bc3 && !withBc1) continue;
        const std::vector<Image>& images = bc3 ? source : opaqueImages;
        for (const Row& row : encoderRows(bc3)) {
            Scores scores;
            for (const Image& img : images) {
                const kit::Bytes encoded = row.encode(img);
                if (encoded.size() != std::size_t((img.w + 3) / 4) * ((img.h + 3) / 4) * (bc3 ? 16 : 8)) {
                    std::fprintf(stderr, "%s: encoding failed\n", row.name.c_str());
                    std::exit(1);
                }
                score(img, encoded, bc3, images.size(), scores);
            }
            // The fastest of several passes in thread CPU time, so other load on the
            // machine counts little.
            double total = 0, fastest = 1e30;
            do {
                const double start = threadSeconds();
                for (const Image& img : images)
                    if (row.encode(img).empty()) std::exit(1);
                const double seconds = threadSeconds() - start;
                fastest = std::min(fastest, seconds);
                total += seconds;
            } while (total < minSeconds);
            std::printf("%-36s %8.2f", row.name.c_str(), pixels / fastest / 1e6);
            for (double rgb : scores.rgb)
                std::printf(" %9.3f", rgb);
            if (bc3 && scores.withAlpha)
                std::printf(" %9.3f\n", scores.alpha / scores.withAlpha);
            else
                std::printf(" %9s\n", "-");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool tiny = argc > 1 && std::strcmp(argv[1], "--tiny") == 0;
    const char* only = argc > (tiny ? 2 : 1) ? argv[tiny ? 2 : 1] : "";
    const double minSeconds = tiny ? 0 : 1.0;
    auto wanted = [&](const char* title) { return std::strstr(title, only) != nullptr; };
    if (wanted("generated")) runSet("generated", corpus(tiny ? 16 : 256), true, minSeconds);
    if (wanted("photographs")) runSet("photographs", photographs(tiny ? 16 : 0), true, minSeconds);
    if (wanted("smooth still")) runSet("smooth still", {smoothStill(tiny ? 16 : 512)}, false, minSeconds);
    return 0;
}
