// Compares our BC1 and BC3 encoders at each quality with libsquish and
// stb_dxt on a generated corpus, photographs, flat-colour artwork (logos and
// text, drawn here) and a smooth still, printing speed and RGB PSNR under
// each GPU decoder's rounding, and alpha PSNR; on the images with alpha also
// BC1 with one-bit alpha (BC1a, against libsquish). The artwork is also compared
// with libsquish ClusterFit image by image, and with its blocks of exactly two
// colours apart; random flat colours, one block each, count the colours that
// q0.7 codes worse or better than ClusterFit under each decoder and the worst.
//
// For timings, pin it to one core: taskset -c N kit_bench. Speeds are the
// fastest pass in thread CPU time.
//
// The photographs are the ones scripts/setup puts in
// $KESTRAVA_DEPS/photos (by default ~/.cache/kestrava-deps/photos); the
// artwork's lettering is DejaVu Sans Bold from fonts-dejavu-core.
//
// Figures come from a plain optimised build (the native preset runs with
// sanitizers):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target kit_bench && build/bench/bench/kit/kit_bench
// `kit_bench --tiny` runs the same on tiny images (ctest does that); a
// further argument picks the sets whose name contains it.
#include <squish.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb_dxt.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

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

struct Colour {
    std::uint8_t r, g, b, a = 255;
};

// Flat colours painted by coverage, as a drawing program exports artwork:
// solid fills, antialiased edges (or hard ones), straight alpha.
class Canvas {
public:
    Canvas(int size, Colour background) : m_size(size), m_rgba(std::size_t(size) * size * 4)
    {
        for (std::size_t i = 0; i < m_rgba.size(); i += 4)
            std::memcpy(&m_rgba[i], &background, 4);
    }

    // A shape given by whether a point (in units of the canvas's edge) is
    // inside it; each pixel takes the share of its 4 x 4 samples inside.
    void shape(Colour colour, bool antialiased, const std::function<bool(double, double)>& inside)
    {
        for (int y = 0; y < m_size; ++y)
            for (int x = 0; x < m_size; ++x) {
                int hits = 0;
                for (int s = 0; s < 16; ++s)
                    hits += inside((x + (s % 4 + 0.5) / 4) / m_size, (y + (s / 4 + 0.5) / 4) / m_size);
                paint(x, y, colour, antialiased ? hits * 255 / 16 : (hits >= 8 ? 255 : 0));
            }
    }

    // One line of lettering, centred on `centre` (units of the edge), its
    // capitals `height` high.
    void text(const stbtt_fontinfo& font, const char* line, double centre, double baseline, double height,
              Colour colour, bool antialiased)
    {
        const float scale = stbtt_ScaleForPixelHeight(&font, float(height * m_size / 0.73)); // cap height of the face
        double width = 0;
        for (const char* c = line; *c; ++c) {
            int advance = 0, bearing = 0;
            stbtt_GetCodepointHMetrics(&font, *c, &advance, &bearing);
            width += advance * scale + (c[1] ? stbtt_GetCodepointKernAdvance(&font, c[0], c[1]) * scale : 0);
        }
        double pen = centre * m_size - width / 2;
        for (const char* c = line; *c; ++c) {
            int w = 0, h = 0, left = 0, top = 0;
            unsigned char* glyph = stbtt_GetCodepointBitmapSubpixel(&font, scale, scale, float(pen - std::floor(pen)),
                                                                    0, *c, &w, &h, &left, &top);
            for (int gy = 0; gy < h; ++gy)
                for (int gx = 0; gx < w; ++gx) {
                    const int x = int(std::floor(pen)) + left + gx, y = int(baseline * m_size) + top + gy;
                    const int coverage = glyph[gy * w + gx];
                    if (x >= 0 && y >= 0 && x < m_size && y < m_size)
                        paint(x, y, colour, antialiased ? coverage : (coverage >= 128 ? 255 : 0));
                }
            stbtt_FreeBitmap(glyph, nullptr);
            int advance = 0, bearing = 0;
            stbtt_GetCodepointHMetrics(&font, *c, &advance, &bearing);
            pen += advance * scale + (c[1] ? stbtt_GetCodepointKernAdvance(&font, c[0], c[1]) * scale : 0);
        }
    }

    Image image(const char* name) const { return Image{name, m_size, m_size, m_rgba}; }

private:
    // Straight-alpha "over" with the colour's alpha times the coverage.
    void paint(int x, int y, Colour c, int coverage)
    {
        std::uint8_t* p = &m_rgba[(std::size_t(y) * m_size + x) * 4];
        const double top = c.a / 255.0 * coverage / 255.0, below = p[3] / 255.0 * (1 - top), alpha = top + below;
        if (alpha <= 0) return;
        const std::uint8_t source[3] = {c.r, c.g, c.b};
        for (int ch = 0; ch < 3; ++ch)
            p[ch] = clamp8((source[ch] * top + p[ch] * below) / alpha);
        p[3] = clamp8(255 * alpha);
    }

    int m_size;
    kit::Bytes m_rgba;
};

std::function<bool(double, double)> disc(double cx, double cy, double r)
{
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
}

std::function<bool(double, double)> box(double x0, double y0, double x1, double y1)
{
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

// A five-pointed star (even-odd rule over its outline).
std::function<bool(double, double)> star(double cx, double cy, double outer, double inner)
{
    std::vector<std::array<double, 2>> corners;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer, angle = -M_PI / 2 + i * M_PI / 5;
        corners.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
    return [corners](double x, double y) {
        bool in = false;
        for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
            const auto& a = corners[i];
            const auto& b = corners[j];
            if ((a[1] > y) != (b[1] > y) && x < a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) in = !in;
        }
        return in;
    };
}

// Logos and lettering in flat colours, the commonest kind of spray: a badge
// with text, text on coloured bands, hard-edged shapes and text, hard-edged
// shapes on a ground of one colour that is most of the picture, a cut-out with
// a soft shadow on a transparent ground, and a hard-edged sprite on one.
std::vector<Image> artwork(int size)
{
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    std::vector<unsigned char> face;
    if (std::FILE* f = std::fopen(path, "rb")) {
        unsigned char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            face.insert(face.end(), chunk, chunk + n);
        std::fclose(f);
    }
    stbtt_fontinfo font;
    if (face.empty() || !stbtt_InitFont(&font, face.data(), 0)) {
        std::fprintf(stderr, "%s: cannot read (run scripts/setup)\n", path);
        return {};
    }
    const Colour white{255, 255, 255}, ink{24, 22, 30}, navy{28, 43, 96}, orange{236, 112, 35}, cream{250, 236, 200},
        red{200, 30, 45}, yellow{250, 204, 21}, green{46, 160, 67}, teal{0, 128, 128}, violet{110, 60, 170};
    std::vector<Image> images;

    Canvas badge(size, navy);
    badge.shape(orange, true, disc(0.5, 0.38, 0.31));
    badge.shape(cream, true, disc(0.5, 0.38, 0.25));
    badge.shape(red, true, star(0.5, 0.39, 0.22, 0.09));
    badge.text(font, "KESTRAVA", 0.5, 0.86, 0.11, white, true);
    badge.text(font, "SPRAY CREW 2024", 0.5, 0.95, 0.045, yellow, true);
    images.push_back(badge.image("logo with text"));

    Canvas bands(size, cream);
    bands.shape(red, true, box(0, 0.5, 1, 1));
    bands.text(font, "Headline", 0.5, 0.14, 0.1, ink, true);
    bands.text(font, "Smaller words, still read", 0.5, 0.27, 0.05, navy, true);
    bands.text(font, "the fine print of a spray, at", 0.5, 0.36, 0.03, ink, true);
    bands.text(font, "sizes where letters blur", 0.5, 0.42, 0.022, teal, true);
    bands.text(font, "GG WP", 0.5, 0.7, 0.14, white, true);
    bands.text(font, "see you on 2fort", 0.5, 0.84, 0.05, yellow, true);
    images.push_back(bands.image("text on flat colours"));

    Canvas hard(size, green);
    hard.shape(yellow, false, box(0.06, 0.06, 0.44, 0.44));
    hard.shape(violet, false, disc(0.72, 0.25, 0.19));
    hard.shape(white, false, star(0.28, 0.7, 0.2, 0.08));
    hard.shape(navy, false, box(0.55, 0.55, 0.94, 0.94));
    hard.text(font, "PIXEL", 0.745, 0.8, 0.07, yellow, false);
    hard.text(font, "NO AA", 0.25, 0.29, 0.08, ink, false);
    images.push_back(hard.image("hard-edged shapes and text"));

    // About two thirds of the pixels are the ground, a colour that 565 cannot hold.
    Canvas ground(size, Colour{214, 229, 240});
    ground.shape(red, false, disc(0.24, 0.24, 0.14));
    ground.shape(orange, false, box(0.55, 0.09, 0.91, 0.37));
    ground.shape(teal, false, star(0.76, 0.66, 0.2, 0.08));
    ground.shape(violet, false, box(0.09, 0.52, 0.19, 0.9));
    ground.text(font, "FLAT", 0.38, 0.74, 0.14, ink, false);
    ground.text(font, "ground colour", 0.42, 0.9, 0.05, navy, false);
    images.push_back(ground.image("hard-edged shapes on a flat ground"));

    Canvas cutout(size, Colour{0, 0, 0, 0});
    cutout.shape(Colour{0, 0, 0, 90}, true, disc(0.53, 0.45, 0.36)); // the shadow
    cutout.shape(teal, true, disc(0.5, 0.42, 0.36));
    cutout.shape(white, true, star(0.5, 0.42, 0.26, 0.11));
    cutout.text(font, "RAGE", 0.5, 0.94, 0.16, orange, true);
    images.push_back(cutout.image("cut-out with alpha"));

    // Pixel art scaled up without smoothing, its cells not aligned to blocks.
    static const char* const kSprite[] = {"....kkkk....", "...kyyyyk...", "..kyykkyyk..", ".kyyyyyyyyk.",
                                          ".kyrkyykrvk.", "kyyyyyyyyyyk", "kyygyyyygyyk", "kyyyggggyyyk",
                                          ".kyyyyyyyyk.", "..kkyyyyvk..", "...kkbbkk...", "..kbbbbbbk.."};
    Canvas sprite(size, Colour{0, 0, 0, 0});
    const std::pair<char, Colour> paints[] = {{'k', ink},   {'y', yellow}, {'r', red},
                                              {'g', green}, {'v', violet}, {'b', navy}};
    for (const auto& [key, paint] : paints)
        sprite.shape(paint, false, [key = key](double x, double y) {
            const int column = int(std::floor((x - 0.05) * 13.3)), row = int(std::floor((y - 0.05) * 13.3));
            return row >= 0 && row < 12 && column >= 0 && column < 12 && kSprite[row][column] == key;
        });
    images.push_back(sprite.image("sprite on a transparent ground"));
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

// What is compared: BC1 on opaque images; on the images with alpha, BC1 with
// one-bit alpha (a texel whose alpha is below 128 becomes transparent) and BC3.
enum class Target { Bc1, Bc1OneBitAlpha, Bc3 };

kit::bc::BlockFormat blockFormat(Target target)
{
    return target == Target::Bc3              ? kit::bc::BlockFormat::Bc3
           : target == Target::Bc1OneBitAlpha ? kit::bc::BlockFormat::Bc1PunchThrough
                                              : kit::bc::BlockFormat::Bc1;
}

const char* targetName(Target target)
{
    return target == Target::Bc3 ? "BC3" : target == Target::Bc1OneBitAlpha ? "BC1a" : "BC1";
}

// One thread, like the others here (the kit's conversion may use several).
Encoder ourEncoder(Target target, float quality)
{
    return [target, quality](const Image& img) {
        const kit::bc::BlockFormat format = blockFormat(target);
        kit::Bytes out(std::size_t((img.w + 3) / 4) * ((img.h + 3) / 4) * kit::bc::blockBytes(format));
        kit::bc::encodeImage(img.rgba.data(), img.w, img.h, format, kit::bc::effortForQuality(quality), 1, out.data());
        return out;
    };
}

struct Row {
    std::string name;
    Encoder encode;
};

// libsquish's DXT1 makes a texel whose alpha is below 128 transparent, as
// one-bit alpha does; stb_dxt has no such mode.
std::vector<Row> encoderRows(Target target)
{
    const std::string kind = std::string(" ") + targetName(target);
    const int squishFormat = target == Target::Bc3 ? squish::kDxt5 : squish::kDxt1;
    std::vector<Row> rows;
    for (float q : {0.0f, 0.3f, 0.7f, 1.0f}) {
        char quality[16];
        std::snprintf(quality, sizeof quality, " q%.1f", q);
        rows.push_back({"kestrava" + kind + quality, ourEncoder(target, q)});
    }
    rows.push_back({"libsquish" + kind + " ClusterFit", squishEncoder(squishFormat | squish::kColourClusterFit)});
    rows.push_back({"libsquish" + kind + " IterativeClusterFit",
                    squishEncoder(squishFormat | squish::kColourIterativeClusterFit)});
    if (target != Target::Bc1OneBitAlpha)
        rows.push_back({"stb_dxt" + kind + " high quality", stbEncoder(target == Target::Bc3)});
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
// divided by `images` so the sums are means. With one-bit alpha the colour
// counts only where the source is opaque (alpha 128 or more), and the alpha
// is measured against the source's alpha made 0 or 255.
void score(const Image& img, const kit::Bytes& encoded, Target target, std::size_t images, Scores& scores)
{
    const int bw = (img.w + 3) / 4, bh = (img.h + 3) / 4;
    const std::size_t size = kit::bc::blockBytes(blockFormat(target));
    const bool oneBit = target == Target::Bc1OneBitAlpha;
    double alphaError = 0, colourTexels = 0;
    for (std::size_t d = 0; d < kDecoderCount; ++d) {
        double rgbError = 0;
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                const std::uint8_t* block = &encoded[(std::size_t(by) * bw + bx) * size];
                kit::bc::BlockRgba out;
                if (target == Target::Bc3)
                    kit::bc::decodeBc3With(block, kit::bc::kDecoders[d], out);
                else
                    kit::bc::decodeBc1With(block, kit::bc::kDecoders[d], out);
                for (int t = 0; t < 16; ++t) {
                    const int x = bx * 4 + t % 4, y = by * 4 + t / 4;
                    if (x >= img.w || y >= img.h) continue;
                    const std::uint8_t* source = &img.rgba[(std::size_t(y) * img.w + x) * 4];
                    const int alpha = oneBit ? (source[3] < 128 ? 0 : 255) : source[3];
                    if (d == 0) alphaError += (out[t][3] - alpha) * (out[t][3] - alpha);
                    if (alpha == 0 && oneBit) continue;
                    if (d == 0) ++colourTexels;
                    for (int c = 0; c < 3; ++c)
                        rgbError += (out[t][c] - source[c]) * (out[t][c] - source[c]);
                }
            }
        scores.rgb[d] += psnr(rgbError, colourTexels * 3) / images;
    }
    if (hasAlpha(img)) {
        scores.alpha += psnr(alphaError, double(img.w) * img.h);
        ++scores.withAlpha;
    }
}

// The fastest of several passes over the images in thread CPU time, so other
// load on the machine counts little.
double fastestSeconds(const Encoder& encode, const std::vector<Image>& images, double minSeconds)
{
    double total = 0, fastest = 1e30;
    do {
        const double start = threadSeconds();
        for (const Image& img : images)
            if (encode(img).empty()) std::exit(1);
        const double seconds = threadSeconds() - start;
        fastest = std::min(fastest, seconds);
        total += seconds;
    } while (total < minSeconds);
    return fastest;
}

// The images a target is measured on: BC1 on opaque copies of them all, BC3
// on them all as they are, BC1 with one-bit alpha on those with alpha.
std::vector<Image> imagesFor(Target target, const std::vector<Image>& source)
{
    std::vector<Image> images;
    for (const Image& img : source) {
        if (target == Target::Bc1)
            images.push_back(opaque(img));
        else if (target == Target::Bc3 || hasAlpha(img))
            images.push_back(img);
    }
    return images;
}

double pixelCount(const std::vector<Image>& images)
{
    double pixels = 0;
    for (const Image& img : images)
        pixels += double(img.w) * img.h;
    return pixels;
}

void runSet(const char* title, const std::vector<Image>& source, bool withBc1, double minSeconds)
{
    if (source.empty()) return;
    std::printf("\n%s: %zu images, %.0f pixels in all; one thread; PSNR is the mean over the images "
                "(alpha: over those with alpha; BC1a: one-bit alpha on the images with alpha, RGB where alpha is "
                "128 or more)\n",
                title, source.size(), pixelCount(source));
    std::printf("%-36s %8s %9s %9s %9s %9s %9s\n", "encoder", "Mpx/s", "RGB kit", "RGB ref", "RGB AMD", "RGB NV",
                "alpha dB");
    for (const Target target : {Target::Bc1, Target::Bc3, Target::Bc1OneBitAlpha}) {
        if (target != Target::Bc3 && !withBc1) continue;
        const std::vector<Image> images = imagesFor(target, source);
        if (images.empty()) continue;
        for (const Row& row : encoderRows(target)) {
            Scores scores;
            for (const Image& img : images) {
                const kit::Bytes encoded = row.encode(img);
                const std::size_t blocks = std::size_t((img.w + 3) / 4) * ((img.h + 3) / 4);
                if (encoded.size() != blocks * kit::bc::blockBytes(blockFormat(target))) {
                    std::fprintf(stderr, "%s: encoding failed\n", row.name.c_str());
                    std::exit(1);
                }
                score(img, encoded, target, images.size(), scores);
            }
            std::printf("%-36s %8.2f", row.name.c_str(),
                        pixelCount(images) / fastestSeconds(row.encode, images, minSeconds) / 1e6);
            for (double rgb : scores.rgb)
                std::printf(" %9.3f", rgb);
            if (target != Target::Bc1 && scores.withAlpha)
                std::printf(" %9.3f\n", scores.alpha / scores.withAlpha);
            else
                std::printf(" %9s\n", "-");
        }
    }
}

// The blocks of exactly two colours (edges between flat fills) of a set of
// images, side by side in one image 64 blocks wide.
Image twoColourBlocks(const std::vector<Image>& images)
{
    std::vector<std::array<std::uint8_t, 64>> blocks;
    for (const Image& img : images)
        for (int by = 0; by < img.h / 4; ++by)
            for (int bx = 0; bx < img.w / 4; ++bx) {
                std::array<std::uint8_t, 64> block;
                blockAt(img, bx, by, block.data());
                std::vector<std::uint32_t> colours;
                for (int t = 0; t < 16; ++t) {
                    std::uint32_t c;
                    std::memcpy(&c, &block[std::size_t(t) * 4], 4);
                    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
                }
                if (colours.size() == 2) blocks.push_back(block);
            }
    const int wide = 64, high = int(blocks.size() + wide - 1) / wide;
    Image out{"two-colour blocks of these", wide * 4, std::max(high, 1) * 4,
              kit::Bytes(std::size_t(wide) * 16 * std::max(high, 1) * 4)};
    for (std::size_t i = 0; i < std::size_t(wide) * std::max(high, 1); ++i) {
        const std::array<std::uint8_t, 64>& block =
            blocks.empty() ? std::array<std::uint8_t, 64>{} : blocks[i % blocks.size()];
        for (int row = 0; row < 4; ++row)
            std::memcpy(&out.rgba[((i / wide * 4 + row) * std::size_t(out.w) + i % wide * 4) * 4],
                        &block[std::size_t(row) * 16], 16);
    }
    return out;
}

// Each image of a set on its own: q0.7's speed against libsquish ClusterFit's
// and the difference of their PSNRs under each decoder.
void compareByImage(const std::vector<Image>& source, double minSeconds)
{
    if (source.empty()) return;
    std::printf("\nq0.7 against libsquish ClusterFit, image by image: Mpx/s, speed ratio, PSNR difference in dB\n");
    std::printf("%-36s %4s %8s %8s %6s %8s %8s %8s %8s\n", "image", "", "q0.7", "Cluster", "ratio", "kit", "ref", "AMD",
                "NV");
    for (const Target target : {Target::Bc1, Target::Bc3, Target::Bc1OneBitAlpha}) {
        const std::vector<Row> rows = encoderRows(target);
        const auto find = [&](const char* name) {
            return *std::find_if(rows.begin(), rows.end(),
                                 [&](const Row& r) { return r.name.find(name) != r.name.npos; });
        };
        const Row ours = find(" q0.7"), theirs = find(" ClusterFit");
        int slower = 0, count = 0;
        for (const Image& original : source) {
            if (target != Target::Bc1 && !hasAlpha(original)) continue;
            const std::vector<Image> image{target == Target::Bc1 ? opaque(original) : original};
            const double pixels = double(original.w) * original.h;
            const double ourSpeed = pixels / fastestSeconds(ours.encode, image, minSeconds) / 1e6;
            const double theirSpeed = pixels / fastestSeconds(theirs.encode, image, minSeconds) / 1e6;
            Scores our, their;
            score(image[0], ours.encode(image[0]), target, 1, our);
            score(image[0], theirs.encode(image[0]), target, 1, their);
            std::printf("%-36s %4s %8.2f %8.2f %6.2f", original.name.c_str(), targetName(target), ourSpeed, theirSpeed,
                        ourSpeed / theirSpeed);
            for (std::size_t d = 0; d < kDecoderCount; ++d)
                std::printf(" %+8.3f", our.rgb[d] - their.rgb[d]);
            std::printf("\n");
            slower += ourSpeed < theirSpeed;
            ++count;
        }
        std::printf("%s: q0.7 slower than ClusterFit on %d of %d images\n", targetName(target), slower, count);
    }
}

// Random flat colours, one block each: the squared RGB error of a texel under
// each decoder and under the colour's worst one, as means over the colours,
// and how many colours each encoder of ours codes worse or better than
// libsquish ClusterFit.
void flatColourSweep(int count)
{
    std::printf("\nflat colours: %d random colours, one 4 x 4 block each; squared RGB error of a texel, mean over "
                "the colours\n",
                count);
    std::printf("%-36s %8s %8s %8s %8s %8s   %s\n", "encoder", "kit", "ref", "AMD", "NV", "worst",
                "colours worse / better than ClusterFit: kit, ref, AMD, NV, worst");
    constexpr std::size_t kMeasures = kDecoderCount + 1; // the decoders, then the worst of them
    for (const Target target : {Target::Bc1, Target::Bc3}) {
        g_seed = 5;
        std::vector<Image> blocks;
        for (int i = 0; i < count; ++i) {
            const std::uint32_t r = random32();
            Image img{"flat", 4, 4, kit::Bytes(64)};
            for (int t = 0; t < 16; ++t) {
                img.rgba[t * 4 + 0] = std::uint8_t(r >> 24);
                img.rgba[t * 4 + 1] = std::uint8_t(r >> 16);
                img.rgba[t * 4 + 2] = std::uint8_t(r >> 8);
                img.rgba[t * 4 + 3] = 255;
            }
            blocks.push_back(std::move(img));
        }
        // errors[row][colour][measure]
        const std::vector<Row> rows = encoderRows(target);
        std::vector<std::vector<std::array<long, kMeasures>>> errors(rows.size());
        std::size_t clusterFit = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].name.find(" ClusterFit") != std::string::npos) clusterFit = r;
            for (const Image& img : blocks) {
                const kit::Bytes block = rows[r].encode(img);
                std::array<long, kMeasures> e{};
                for (std::size_t d = 0; d < kDecoderCount; ++d) {
                    kit::bc::BlockRgba out;
                    if (target == Target::Bc3)
                        kit::bc::decodeBc3With(block.data(), kit::bc::kDecoders[d], out);
                    else
                        kit::bc::decodeBc1With(block.data(), kit::bc::kDecoders[d], out);
                    for (int c = 0; c < 3; ++c)
                        e[d] += (out[0][c] - img.rgba[c]) * (out[0][c] - img.rgba[c]);
                    e[kDecoderCount] = std::max(e[kDecoderCount], e[d]);
                }
                errors[r].push_back(e);
            }
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::printf("%-36s", rows[r].name.c_str());
            for (std::size_t m = 0; m < kMeasures; ++m) {
                double sum = 0;
                for (const auto& e : errors[r])
                    sum += double(e[m]);
                std::printf(" %8.3f", sum / count);
            }
            if (rows[r].name.rfind("kestrava", 0) == 0) {
                std::printf("  ");
                for (std::size_t m = 0; m < kMeasures; ++m) {
                    int worse = 0, better = 0;
                    for (int i = 0; i < count; ++i) {
                        worse += errors[r][i][m] > errors[clusterFit][i][m];
                        better += errors[r][i][m] < errors[clusterFit][i][m];
                    }
                    std::printf(" %5d/%-5d", worse, better);
                }
            }
            std::printf("\n");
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
    if (wanted("logos and text")) {
        const std::vector<Image> logos = artwork(tiny ? 16 : 512);
        runSet("logos and text", logos, true, minSeconds);
        std::vector<Image> byImage = logos;
        byImage.push_back(twoColourBlocks(logos));
        compareByImage(byImage, tiny ? 0 : 0.3);
    }
    if (wanted("flat colours")) flatColourSweep(tiny ? 100 : 20000);
    if (wanted("smooth still")) runSet("smooth still", {smoothStill(tiny ? 16 : 512)}, false, minSeconds);
    return 0;
}
