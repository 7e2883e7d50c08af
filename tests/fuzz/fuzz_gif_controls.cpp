// The reader of GIF control extensions on untrusted bytes. Four checks:
// - any input, cut anywhere, yields a prefix of what the whole input yields
//   (the reader never invents an image, nor changes one, because of what
//   follows it);
// - reading the images up to a limit gives as many as the reader lists, or
//   the limit;
// - the bytes a decoder is given for the range of the first images, and the
//   trailer, hold exactly those images, and are given whenever the input
//   holds them whole and more follows;
// - a GIF written from the input's script of blocks (colour tables of every
//   size, control extensions whole or short, comments, application and plain
//   text extensions, image data in sub-blocks) yields exactly the control
//   extension that the script put before each image.
//
// Input: where to cut, a mode byte, then the script or the bytes themselves.
#include <algorithm>
#include <sstream>

#include "spray/import/gif_controls.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using sprayui::GifControl;
using Controls = std::vector<std::optional<GifControl>>;
using Bytes = std::vector<std::uint8_t>;

Controls controlsOf(std::span<const std::uint8_t> bytes)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    return sprayui::readGifControls(in);
}

std::uint32_t countOf(std::span<const std::uint8_t> bytes, std::uint32_t stopAt)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    return static_cast<std::uint32_t>(sprayui::readGifControls(in, stopAt).size());
}

void checkRangePrefix(std::span<const std::uint8_t> bytes, const Controls& whole, std::uint32_t end)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    const std::optional<std::uint64_t> prefix = sprayui::gifPrefixForRange(in, {0, double(end), 1});
    const bool screen = bytes.size() >= 10 && (bytes[6] | bytes[7]) != 0 && (bytes[8] | bytes[9]) != 0;
    if (whole.size() > end && screen) FUZZ_CHECK(prefix.has_value());
    if (!prefix) return;
    FUZZ_CHECK(whole.size() >= end && *prefix <= bytes.size());
    Bytes given(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*prefix));
    given.push_back(sprayui::kGifTrailer);
    FUZZ_CHECK(controlsOf(given) == Controls(whole.begin(), whole.begin() + end));
}

void subBlocks(Bytes& out, fuzz::Input& in)
{
    for (int n = in.byte() % 4; n > 0; --n) {
        const std::uint8_t size = in.byte() | 1;
        out.push_back(size);
        for (int i = 0; i < size; ++i)
            out.push_back(in.byte());
    }
    out.push_back(0);
}

// A colour table flag and size in the low bits of `packed`, and the table.
void colourTable(Bytes& out, std::uint8_t packed)
{
    if (packed & 0x80) out.insert(out.end(), std::size_t{3} << ((packed & 7) + 1), 0x5A);
}

Bytes scriptedGif(fuzz::Input& in, Controls& expected)
{
    Bytes out{'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0};
    const std::uint8_t screen = in.byte();
    out.insert(out.end(), {screen, 0, 0});
    colourTable(out, screen);
    std::optional<GifControl> pending;
    for (int image = in.byte() % 6; image > 0; --image) {
        for (int extension = in.byte() % 4; extension > 0; --extension) {
            const std::uint8_t kind = in.byte();
            switch (kind % 5) {
            case 0: { // control extension, whole or cut short
                const std::uint8_t size = kind & 0x80 ? in.byte() % 4 : 4;
                const std::uint8_t packed = in.byte();
                const std::uint8_t index = in.byte();
                const Bytes fields{packed, 7, 0, index};
                out.insert(out.end(), {0x21, 0xF9, size});
                out.insert(out.end(), fields.begin(), fields.begin() + size);
                if (size > 0) subBlocks(out, in);
                if (size == 4) pending = GifControl{(packed >> 2) & 7u, packed & 1u, index};
                break;
            }
            case 1: // plain text: drawn, so it takes the control extension
                out.insert(out.end(), {0x21, 0x01});
                subBlocks(out, in);
                pending.reset();
                break;
            default: // comment, application or any other extension
                out.insert(out.end(), {0x21, static_cast<std::uint8_t>(kind % 5 == 2 ? 0xFE : kind | 2)});
                subBlocks(out, in);
                break;
            }
        }
        const std::uint8_t local = in.byte();
        out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, local});
        colourTable(out, local);
        out.push_back(2);
        subBlocks(out, in);
        expected.push_back(pending);
        pending.reset();
    }
    if (in.flag()) out.push_back(0x3B);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint32_t cutAt = in.u32();
    Bytes bytes;
    if (in.flag()) {
        Controls expected;
        bytes = scriptedGif(in, expected);
        FUZZ_CHECK(controlsOf(bytes) == expected);
    } else {
        const std::span<const std::uint8_t> rest = in.rest();
        bytes.assign(rest.begin(), rest.end());
    }
    const Controls whole = controlsOf(bytes);
    const std::uint32_t stopAt = cutAt % 8;
    FUZZ_CHECK(countOf(bytes, stopAt) == std::min<std::size_t>(whole.size(), stopAt));
    if (stopAt > 0) checkRangePrefix(bytes, whole, stopAt);
    const Controls part = controlsOf(std::span(bytes).first(cutAt % (bytes.size() + 1)));
    FUZZ_CHECK(part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin()));
    return 0;
}
