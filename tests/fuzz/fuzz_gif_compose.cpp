// The GIF compositor driven by a scripted decoder: every output frame, every
// refusal and the order in which frames are taken must match a model that
// composes pixel by pixel from the rules (logical screen or the frames'
// extent, background, transparent index, clipping, disposal 2 and 3, range,
// limits, cancel).
//
// Input: the canvas, the range, when the decoder fails or the user cancels,
// then a script of frames that repeats over the frame indexes.
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "spray/import/gif_compose.h"
#include "spray/limits.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Pixel = std::array<std::uint8_t, 4>;
using sprayui::GifCanvasInfo;
using sprayui::GifFrameInfo;

// One scripted GIF frame: the info the decoder reports, plus a pattern of palette indexes built
// from three chosen indexes and a seed. Both the model and the fake decoder draw from it, so they
// see identical pixels.
struct ScriptFrame {
    GifFrameInfo info;
    std::array<std::uint8_t, 3> indexes; // the palette indexes its pixels use
    std::uint8_t seed;
};

// The palette index of the frame's pixel (x, y).
std::uint8_t indexAt(const ScriptFrame& f, std::uint32_t x, std::uint32_t y)
{
    // Hashes (x, y, seed) to 0..6 and then to 0..2, so slot 0 is picked by three of the seven
    // values and slots 1 and 2 by two each. For example, x 1, y 0, seed 0 gives 31 % 7 = 3, and 3
    // % 3 picks slot 0.
    return f.indexes[(x * 31u + y * 17u + f.seed) % 7 % 3];
}

// Turns a palette entry stored as ARGB into RGBA with alpha forced to 255. An index past the
// palette's end becomes opaque black instead of being read out of range.
Pixel opaque(const std::vector<std::uint32_t>& palette, std::uint32_t index)
{
    const std::uint32_t argb = index < palette.size() ? palette[index] : 0;
    return {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
            static_cast<std::uint8_t>(argb), 255};
}

// Range bounds that sit on the edges around frameCount (one below, equal, one above) and fractions
// that must be refused. Picks 9..199 give small integers 0..7, and the rest give an arbitrary
// real. With frameCount 0, the "one below" value is -1.
double rangeValue(fuzz::Input& in, std::uint32_t frameCount)
{
    const double values[] = {0, 1, 2, 3, frameCount - 1.0, double(frameCount), frameCount + 1.0, 0.5, 2.5};
    const std::uint8_t pick = in.byte();
    return pick < std::size(values) ? values[pick] : pick < 200 ? pick % 8 : in.real();
}

// On an error the frames are dropped, but taken keeps every decoder call made before the failure,
// so the two call orders can still be compared.
struct Outcome {
    sprayui::FrameList frames;
    std::vector<std::uint32_t> taken; // frame indexes asked of the decoder, in order
    std::string error;
};

class Model {
public:
    // Holds references to the canvas and the script, so both must outlive the model.
    Model(const GifCanvasInfo& canvas, const std::vector<ScriptFrame>& script, std::uint32_t failAt,
          std::uint32_t cancelAt)
        : canvas(canvas), script(script), failAt(failAt), cancelAt(cancelAt)
    {}

    // Any runtime_error becomes the error text with no frames, matching how the harness catches
    // errors from composeGif.
    Outcome compose(const sprayui::ImportRange& range)
    {
        try {
            run(range);
        } catch (const std::runtime_error& e) {
            out.frames.clear();
            out.error = e.what();
        }
        return out;
    }

private:
    struct Rect {
        std::uint32_t left, top, width, height;
    };

    // Cancellation is only seen before the next frame is taken. The frame whose index set the flag
    // is still composed, and a cancel on the last frame of the loop never throws.
    void checkCancel() const
    {
        if (cancelled) throw std::runtime_error("Cancelled");
    }

    // Records the index before failing, so taken includes the index that failed. The fail check
    // comes first, so an index equal to both failAt and cancelAt fails. Indexes past the script
    // wrap around it.
    const ScriptFrame& take(std::uint32_t i)
    {
        out.taken.push_back(i);
        if (i == failAt) throw std::runtime_error("Could not decode GIF frame");
        if (i == cancelAt) cancelled = true;
        return script[i % script.size()];
    }

    // Row-major canvas, width pixels per row; callers keep x below width and y below height.
    Pixel& at(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }

    // An all-zero rect, as visible is for a frame starting off the canvas, fills nothing.
    void fill(const Rect& r, const Pixel& colour)
    {
        for (std::uint32_t y = r.top; y < r.top + r.height; ++y)
            for (std::uint32_t x = r.left; x < r.left + r.width; ++x)
                at(x, y) = colour;
    }

    // Size checks and the background fill come before the range check, so a bad range on an
    // oversized canvas reports the size error.
    void run(const sprayui::ImportRange& range)
    {
        const std::string tooLarge = "GIF exceeds the 128 MiB decoded limit";
        if (canvas.frameCount == 0) throw std::runtime_error(tooLarge);
        width = canvas.width;
        height = canvas.height;
        // Without a logical width or height, every frame is taken once up front, each after a
        // cancel check, to find the frames' extent. Those takes appear in taken ahead of the
        // compose pass. Frames at left 2 width 5 and at left 10 width 3 give width 13.
        if (width == 0 || height == 0) {
            std::uint64_t right = 0, bottom = 0;
            for (std::uint32_t i = 0; i < canvas.frameCount; ++i) {
                checkCancel();
                const GifFrameInfo& f = take(i).info;
                // Sums in 64 bits so left + width near UINT32_MAX cannot wrap; the result is
                // saturated when stored.
                right = std::max(right, std::uint64_t{f.left} + f.width);
                bottom = std::max(bottom, std::uint64_t{f.top} + f.height);
            }
            if (width == 0) width = static_cast<std::uint32_t>(std::min<std::uint64_t>(right, UINT32_MAX));
            if (height == 0) height = static_cast<std::uint32_t>(std::min<std::uint64_t>(bottom, UINT32_MAX));
        }
        // Bytes of one canvas frame, used both for the canvas limit and for the budget of the
        // output frames.
        const std::uint64_t bytes = std::uint64_t{width} * height * 4;
        if (width == 0 || height == 0 || width > sprayui::kMaxInputEdge || height > sprayui::kMaxInputEdge ||
            bytes > sprayui::kDecodedLimit)
            throw std::runtime_error(tooLarge);
        pixels.assign(std::size_t{width} * height, Pixel{});
        // The background is used only when its index lies inside the global palette; otherwise it
        // is transparent black (all zero).
        const Pixel background =
            canvas.backgroundIndex < canvas.palette.size() ? opaque(canvas.palette, canvas.backgroundIndex) : Pixel{};
        // Only a firstFrameTransparency of 0 starts the canvas in the background; 1 and 2 leave it
        // transparent.
        if (canvas.firstFrameTransparency == 0) fill({0, 0, width, height}, background);

        // Both bounds must be whole, start must lie below frameCount and end must not exceed it.
        // For example, start 0.5 is refused, and start 3 with 3 frames is refused.
        const bool whole = std::floor(range.start) == range.start && std::floor(range.end) == range.end;
        if (!whole || !(range.start < canvas.frameCount) || range.end > canvas.frameCount)
            throw std::runtime_error("GIF start and end must be valid whole frame indexes");
        const auto first = static_cast<std::uint32_t>(range.start);
        // last is exclusive, and an end of 0 means up to the final frame.
        const std::uint32_t last = range.end > 0 ? static_cast<std::uint32_t>(range.end) : canvas.frameCount;

        // Frames before first are still drawn, because later frames build on them; they are only
        // not emitted.
        for (std::uint32_t i = 0; i < last; ++i) {
            checkCancel();
            const ScriptFrame& f = take(i);
            const GifFrameInfo& r = f.info;
            if (r.width == 0 || r.height == 0) throw std::runtime_error("GIF frame lies outside its canvas");
            Rect visible{};
            // A frame starting at or past the canvas edge draws nothing. Otherwise it is clipped:
            // on a canvas 10 wide, left 8 with width 5 leaves 2 visible columns.
            if (r.left < width && r.top < height)
                visible = {r.left, r.top, std::min(r.width, width - r.left), std::min(r.height, height - r.top)};
            // A snapshot taken before drawing, restored when the frame's disposal is 3.
            const std::vector<Pixel> saved = pixels;
            for (std::uint32_t y = 0; y < visible.height; ++y)
                for (std::uint32_t x = 0; x < visible.width; ++x) {
                    // The index uses frame-local coordinates, which is what the fake decoder
                    // writes into its clipped buffer.
                    const std::uint8_t index = indexAt(f, x, y);
                    // Pixels with the transparent index leave the canvas as it is. Other indexes
                    // use only the frame's own palette, and an index past its end is opaque black.
                    if (r.transparencyFlag == 0 || index != r.transparentIndex)
                        at(r.left + x, r.top + y) = opaque(r.palette, index);
                }
            // The frame is captured after drawing and before its disposal, so disposal only
            // affects what the next frame starts from.
            if (i >= first) {
                // Both the frame count and the total bytes are checked before each frame is added.
                if (out.frames.size() + 1 > sprayui::kMaxFrames ||
                    (out.frames.size() + 1) * bytes > sprayui::kDecodedLimit)
                    throw std::runtime_error("GIF range exceeds the 128 MiB decoded limit; shorten its range");
                sprayui::RgbaFrame frame{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), {}};
                for (const Pixel& p : pixels)
                    frame.pixels.insert(frame.pixels.end(), p.begin(), p.end());
                out.frames.push_back(std::move(frame));
            }
            // Disposal 2 clears only the visible part: to transparent when the frame has a
            // transparency flag, otherwise to the background. Any disposal other than 2 or 3 keeps
            // the drawing.
            if (r.disposal == 2)
                fill(visible, r.transparencyFlag != 0 ? Pixel{} : background);
            else if (r.disposal == 3)
                pixels = saved;
        }
        if (out.frames.empty()) throw std::runtime_error("No GIF frames in the selected range");
    }

    const GifCanvasInfo& canvas;
    const std::vector<ScriptFrame>& script;
    std::uint32_t failAt;
    std::uint32_t cancelAt;
    // Set by take, read by checkCancel.
    bool cancelled = false;
    std::uint32_t width = 0, height = 0;
    std::vector<Pixel> pixels;
    Outcome out;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    // A first byte of 0xFF gives full 32-bit canvas fields, which reach the size limits and
    // overflow paths. Otherwise edges stay up to 32 and frame counts up to 11.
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
    // Being bytes, these fire only for indexes 0..255 that are actually taken.
    const std::uint32_t failAt = in.byte();
    const std::uint32_t cancelAt = in.byte();
    // 1 to 6 scripted frames, reused cyclically across the frame indexes.
    std::vector<ScriptFrame> script(in.byte() % 6 + 1);
    for (ScriptFrame& f : script) {
        // Edges and offsets of 0..33 let frames spill past a 32-wide canvas or have zero size.
        f.info.left = in.byte() % 34u;
        f.info.top = in.byte() % 34u;
        f.info.width = in.byte() % 34u;
        f.info.height = in.byte() % 34u;
        f.info.disposal = in.byte() % 8u;
        f.info.transparencyFlag = in.byte() % 2u;
        f.info.transparentIndex = in.byte() % 8u;
        for (int n = in.byte() % 6; n > 0; --n)
            f.info.palette.push_back(in.u32());
        for (std::uint8_t& index : f.indexes)
            index = in.byte() % 8;
        f.seed = in.byte();
    }

    try {
        sprayui::checkImportRange(range);
    } catch (const std::runtime_error&) {
        return 0; // the editor never composes with such a range
    }
    // Keep each run small: no huge canvases, frame counts or output that only cost time.
    if ((canvas.width == 0 || canvas.height == 0) &&
        (canvas.frameCount > 256 || std::max(canvas.width, canvas.height) > 66))
        return 0;
    const double last = range.end > 0 ? range.end : canvas.frameCount;
    // Skips valid canvases that would compose more than 64 frames.
    if (last > 64 && canvas.width && canvas.height && canvas.width <= sprayui::kMaxInputEdge &&
        canvas.height <= sprayui::kMaxInputEdge &&
        std::uint64_t{canvas.width} * canvas.height * 4 <= sprayui::kDecodedLimit)
        return 0;
    // Skips valid canvases whose frame exceeds 65,536 bytes (129 x 128 x 4 = 66,048). Oversized
    // canvases are kept, since they are refused before any pixel work.
    if (canvas.width <= sprayui::kMaxInputEdge && canvas.height <= sprayui::kMaxInputEdge &&
        std::uint64_t{canvas.width} * canvas.height * 4 > (1u << 16) &&
        std::uint64_t{canvas.width} * canvas.height * 4 <= sprayui::kDecodedLimit)
        return 0;

    Model model(canvas, script, failAt, cancelAt);
    const Outcome expected = model.compose(range);

    std::atomic<bool> cancel{false};
    // The frame most recently returned by the info callback; the pixel callback draws it.
    const ScriptFrame* current = nullptr;
    Outcome got;
    // The info callback repeats Model::take exactly: it records the index, fails, then sets the
    // cancel, then wraps over the script.
    sprayui::GifSource source{[&](std::uint32_t index) {
                                  got.taken.push_back(index);
                                  if (index == failAt) throw std::runtime_error("Could not decode GIF frame");
                                  if (index == cancelAt) cancel = true;
                                  current = &script[index % script.size()];
                                  return current->info;
                              },
                              [&](std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> indexes) {
                                  // The compositor may ask only for the clipped region, at least 1
                                  // x 1, with a buffer of exactly width x height zeroed indexes. A
                                  // frame lying wholly off the canvas must therefore not be asked
                                  // for pixels.
                                  FUZZ_CHECK(current && width >= 1 && height >= 1 && width <= current->info.width &&
                                             height <= current->info.height &&
                                             indexes.size() == std::uint64_t{width} * height);
                                  for (std::uint32_t y = 0; y < height; ++y)
                                      for (std::uint32_t x = 0; x < width; ++x) {
                                          FUZZ_CHECK(indexes[std::size_t{y} * width + x] == 0);
                                          indexes[std::size_t{y} * width + x] = indexAt(*current, x, y);
                                      }
                              }};
    try {
        got.frames = sprayui::composeGif(canvas, source, range, cancel);
    } catch (const std::runtime_error& e) {
        got.error = e.what();
    }
    if (got.error != expected.error)
        std::fprintf(stderr, "got \"%s\", expected \"%s\"\n", got.error.c_str(), expected.error.c_str());
    FUZZ_CHECK(got.error == expected.error);
    // Compares the call order too, including the extent pass and the index that failed.
    FUZZ_CHECK(got.taken == expected.taken);
    FUZZ_CHECK(got.frames == expected.frames);
    return 0;
}
