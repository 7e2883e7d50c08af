// The GIF compositor driven by a scripted decoder: every output frame and
// every refusal must match a model that composes pixel by pixel from the
// rules (background, transparency, disposal 2 and 3, range, limits, cancel).
//
// Input: the canvas, the range, when the decoder fails or the user cancels,
// then a script of frames that repeats over the frame indexes.
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "spray/import/gif_compose.h"
#include "spray/import/image_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Pixel = std::array<std::uint8_t, 4>;
using sprayui::GifCanvasInfo;
using sprayui::GifFrameInfo;

struct ScriptFrame {
    GifFrameInfo info;
    std::array<std::uint32_t, 3> colours; // 0xAARRGGBB
    std::uint8_t seed;
};

Pixel pixelOf(const ScriptFrame& f, std::uint64_t index)
{
    const std::uint32_t argb = f.colours[(index * 2654435761u + f.seed) % 7 % 3];
    return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
            static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)};
}

double rangeValue(fuzz::Input& in, std::uint32_t frameCount)
{
    const double values[] = {0, 1, 2, 3, frameCount - 1.0, double(frameCount), frameCount + 1.0, 0.5, 2.5};
    const std::uint8_t pick = in.byte();
    return pick < std::size(values) ? values[pick] : pick < 200 ? pick % 8 : in.real();
}

struct Outcome {
    sprayui::FrameList frames;
    std::string error;
};

class Model {
public:
    Model(const GifCanvasInfo& canvas, const std::vector<ScriptFrame>& script, std::uint32_t failAt,
          std::uint32_t cancelAt)
        : canvas(canvas), script(script), failAt(failAt), cancelAt(cancelAt)
    {}

    Outcome compose(const sprayui::ImportRange& range)
    {
        Outcome out;
        try {
            out.frames = run(range);
        } catch (const std::runtime_error& e) {
            out.error = e.what();
        }
        return out;
    }

private:
    Pixel& at(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * canvas.width + x]; }

    void fill(const GifFrameInfo& r, const Pixel& colour)
    {
        for (std::uint32_t y = r.top; y < r.top + r.height; ++y)
            for (std::uint32_t x = r.left; x < r.left + r.width; ++x)
                at(x, y) = colour;
    }

    sprayui::FrameList run(const sprayui::ImportRange& range)
    {
        const std::uint64_t bytes = std::uint64_t{canvas.width} * canvas.height * 4;
        if (canvas.width == 0 || canvas.height == 0 || canvas.width > sprayui::MAX_INPUT_EDGE ||
            canvas.height > sprayui::MAX_INPUT_EDGE || canvas.frameCount == 0 || bytes > sprayui::DECODED_LIMIT)
            throw std::runtime_error("GIF exceeds the 128 MiB decoded limit");
        pixels.assign(std::size_t{canvas.width} * canvas.height, Pixel{});
        Pixel background{};
        if (canvas.backgroundIndex < canvas.palette.size()) {
            const std::uint32_t argb = canvas.palette[canvas.backgroundIndex];
            background = {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                          static_cast<std::uint8_t>(argb), 255};
        }
        if (canvas.firstFrameTransparency == 0) fill({0, 0, canvas.width, canvas.height, 0, 0, 0}, background);

        const bool whole = std::floor(range.start) == range.start && std::floor(range.end) == range.end;
        if (!whole || !(range.start < canvas.frameCount) || range.end > canvas.frameCount)
            throw std::runtime_error("GIF start and end must be valid whole frame indexes");
        const auto first = static_cast<std::uint32_t>(range.start);
        const std::uint32_t last = range.end > 0 ? static_cast<std::uint32_t>(range.end) : canvas.frameCount;

        sprayui::FrameList frames;
        for (std::uint32_t i = 0; i < last; ++i) {
            if (i > cancelAt) throw std::runtime_error("Cancelled");
            if (i == failAt) throw std::runtime_error("Could not decode GIF frame");
            const ScriptFrame& f = script[i % script.size()];
            const GifFrameInfo& r = f.info;
            if (r.width == 0 || r.height == 0 || std::uint64_t{r.left} + r.width > canvas.width ||
                std::uint64_t{r.top} + r.height > canvas.height)
                throw std::runtime_error("GIF frame lies outside its canvas");
            const std::vector<Pixel> saved = pixels;
            for (std::uint32_t y = 0; y < r.height; ++y)
                for (std::uint32_t x = 0; x < r.width; ++x) {
                    const Pixel p = pixelOf(f, std::uint64_t{y} * r.width + x);
                    if (p[3] != 0) at(r.left + x, r.top + y) = p;
                }
            if (i >= first) {
                if (frames.size() + 1 > 65535 || (frames.size() + 1) * bytes > sprayui::DECODED_LIMIT)
                    throw std::runtime_error("GIF range exceeds the 128 MiB decoded limit; shorten its range");
                sprayui::RgbaFrame frame{
                    static_cast<std::uint16_t>(canvas.width), static_cast<std::uint16_t>(canvas.height), {}};
                for (const Pixel& p : pixels)
                    frame.pixels.insert(frame.pixels.end(), p.begin(), p.end());
                frames.push_back(std::move(frame));
            }
            if (r.disposal == 2)
                fill(r, r.transparencyFlag != 0 && r.transparentIndex == canvas.backgroundIndex ? Pixel{} : background);
            else if (r.disposal == 3)
                pixels = saved;
        }
        if (frames.empty()) throw std::runtime_error("No GIF frames in the selected range");
        return frames;
    }

    const GifCanvasInfo& canvas;
    const std::vector<ScriptFrame>& script;
    std::uint32_t failAt;
    std::uint32_t cancelAt;
    std::vector<Pixel> pixels;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const bool large = in.byte() == 0xFF;
    GifCanvasInfo canvas;
    canvas.width = large ? in.u32() : in.byte() % 33;
    canvas.height = large ? in.u32() : in.byte() % 33;
    canvas.frameCount = large ? in.u32() : in.byte() % 12;
    canvas.backgroundIndex = large ? in.u32() : in.byte() % 8;
    for (int n = in.byte() % 8; n > 0; --n)
        canvas.palette.push_back(in.u32());
    canvas.firstFrameTransparency = in.byte() % 3;
    sprayui::ImportRange range;
    range.start = rangeValue(in, canvas.frameCount);
    range.end = rangeValue(in, canvas.frameCount);
    const std::uint32_t failAt = in.byte();
    const std::uint32_t cancelAt = in.byte();
    std::vector<ScriptFrame> script(in.byte() % 6 + 1);
    for (ScriptFrame& f : script) {
        f.info = {in.byte() % 34u, in.byte() % 34u, in.byte() % 34u, in.byte() % 34u,
                  in.byte() % 8u,  in.byte() % 2u,  in.byte() % 8u};
        for (std::uint32_t& c : f.colours)
            c = in.u32();
        f.seed = in.byte();
    }

    try {
        sprayui::checkImportRange(range);
    } catch (const std::runtime_error&) {
        return 0; // the editor never composes with such a range
    }
    // Keep each run small: no huge canvases or output that only costs time.
    const std::uint64_t canvasBytes = std::uint64_t{canvas.width} * canvas.height * 4;
    const bool canvasAccepted = canvas.width && canvas.height && canvas.width <= sprayui::MAX_INPUT_EDGE &&
                                canvas.height <= sprayui::MAX_INPUT_EDGE && canvas.frameCount &&
                                canvasBytes <= sprayui::DECODED_LIMIT;
    const double last = range.end > 0 ? range.end : canvas.frameCount;
    if (canvasAccepted && (canvasBytes > (1u << 16) || last > 64)) return 0;

    Model model(canvas, script, failAt, cancelAt);
    const Outcome expected = model.compose(range);

    std::atomic<bool> cancel{false};
    const ScriptFrame* current = nullptr;
    std::uint32_t taken = 0;
    sprayui::GifSource source{
        [&](std::uint32_t index) {
            FUZZ_CHECK(index == taken++);
            if (index == failAt) throw std::runtime_error("Could not decode GIF frame");
            if (index == cancelAt) cancel = true;
            current = &script[index % script.size()];
            return current->info;
        },
        [&](std::span<std::uint8_t> rgba) {
            FUZZ_CHECK(current && rgba.size() == std::uint64_t{current->info.width} * current->info.height * 4);
            for (std::size_t i = 0; i < rgba.size(); i += 4) {
                FUZZ_CHECK(rgba[i] == 0 && rgba[i + 1] == 0 && rgba[i + 2] == 0 && rgba[i + 3] == 0);
                const Pixel p = pixelOf(*current, i / 4);
                std::copy(p.begin(), p.end(), rgba.begin() + i);
            }
        }};
    Outcome got;
    try {
        got.frames = sprayui::composeGif(canvas, source, range, cancel);
    } catch (const std::runtime_error& e) {
        got.error = e.what();
    }
    if (got.error != expected.error)
        std::fprintf(stderr, "got \"%s\", expected \"%s\"\n", got.error.c_str(), expected.error.c_str());
    FUZZ_CHECK(got.error == expected.error);
    FUZZ_CHECK(got.frames == expected.frames);
    return 0;
}
