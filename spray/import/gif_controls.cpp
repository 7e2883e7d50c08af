#include "spray/import/gif_controls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "spray/limits.h"

namespace sprayui {
namespace {

constexpr int kExtension = 0x21;
constexpr int kImage = 0x2C;
constexpr int kControlLabel = 0xF9;
constexpr int kPlainTextLabel = 0x01;

// Fills `out`; false at the end of the data.
template <std::size_t N>
bool readBytes(std::istream& in, std::array<std::uint8_t, N>& out)
{
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), N));
}

bool skip(std::istream& in, std::streamsize count)
{
    in.ignore(count);
    return in.gcount() == count;
}

// A colour table of 2 << (packed & 7) entries follows when bit 7 is set.
bool skipColourTable(std::istream& in, std::uint8_t packed)
{
    return (packed & 0x80) == 0 || skip(in, std::streamsize{3} << ((packed & 7) + 1));
}

// Data sub-blocks up to and including the zero-length terminator.
bool skipSubBlocks(std::istream& in)
{
    for (;;) {
        const int size = in.get();
        if (size == std::char_traits<char>::eof()) return false;
        if (size == 0) return true;
        if (!skip(in, size)) return false;
    }
}

// The first sub-block of a control extension holds packed fields, the delay
// and the transparent index; one shorter than that is no control extension.
bool readControl(std::istream& in, std::optional<GifControl>& control)
{
    const int size = in.get();
    if (size == std::char_traits<char>::eof()) return false;
    if (size == 0) return true;
    std::array<std::uint8_t, 255> block{};
    if (!in.read(reinterpret_cast<char*>(block.data()), size)) return false;
    if (size >= 4) control = GifControl{(block[0] >> 2) & 7u, block[0] & 1u, block[3]};
    return skipSubBlocks(in);
}

struct LogicalScreen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Calls onImage(control) for each image in file order, with the control
// extension that precedes it, and afterImage() once its image data has been
// passed; stops when either returns false or the blocks end. Returns the
// logical screen's size, 0 x 0 for no GIF.
template <typename OnImage, typename AfterImage>
LogicalScreen walkGif(std::istream& in, OnImage&& onImage, AfterImage&& afterImage)
{
    // Signature and version, then the logical screen descriptor.
    std::array<std::uint8_t, 13> header{};
    if (!readBytes(in, header) || std::memcmp(header.data(), "GIF", 3) != 0) return {};
    const LogicalScreen screen{header[6] | std::uint32_t{header[7]} << 8, header[8] | std::uint32_t{header[9]} << 8};
    if (!skipColourTable(in, header[10])) return screen;
    std::optional<GifControl> pending;
    for (;;) {
        const int introducer = in.get();
        if (introducer == kImage) {
            std::array<std::uint8_t, 9> descriptor{};
            if (!readBytes(in, descriptor) || !onImage(std::exchange(pending, std::nullopt))) return screen;
            // The code size byte, then the image data.
            if (!skipColourTable(in, descriptor[8]) || !skip(in, 1) || !skipSubBlocks(in) || !afterImage()) {
                return screen;
            }
        } else if (introducer == kExtension) {
            const int label = in.get();
            if (label == std::char_traits<char>::eof()) return screen;
            // Plain text is drawn too, and takes the control extension before it.
            if (label == kPlainTextLabel) pending.reset();
            if (!(label == kControlLabel ? readControl(in, pending) : skipSubBlocks(in))) return screen;
        } else {
            // The trailer, the end of the data, or bytes that are no block.
            return screen;
        }
    }
}

} // namespace

std::vector<std::optional<GifControl>> readGifControls(std::istream& in, std::uint32_t stopAt)
{
    std::vector<std::optional<GifControl>> images;
    if (stopAt == 0) return images;
    walkGif(
        in,
        [&images, stopAt](const std::optional<GifControl>& control) {
            images.push_back(control);
            return images.size() < stopAt;
        },
        [] { return true; });
    return images;
}

std::optional<std::uint64_t> gifPrefixForRange(std::istream& in, const ImportRange& range)
{
    // With an end, the images up to it; without, enough to tell whether more
    // images follow the start than one import may output.
    const double reach = range.end > 0.0 ? range.end : range.start + kMaxFrames + 1;
    const auto stopAt = static_cast<std::uint32_t>(std::min(reach, double{UINT32_MAX}));
    std::uint32_t count = 0;
    bool reached = false;
    std::uint64_t prefix = 0;
    const LogicalScreen screen = walkGif(
        in,
        [&count](const std::optional<GifControl>&) {
            ++count;
            return true;
        },
        [&] {
            if (count < stopAt) return true;
            reached = true;
            prefix = static_cast<std::uint64_t>(in.tellg());
            return false;
        });
    // The file's images all counted, no more of them than the limit: the
    // decoder tells whether the range fits them.
    if (!reached && count <= kMaxFrames) return std::nullopt;
    if (gifFrameSpan(range, count).size() > kMaxFrames) {
        throw std::runtime_error("GIF range exceeds the 128 MiB decoded limit; shorten its range");
    }
    // A logical screen of no width or height takes the extent of every frame
    // of the file.
    if (reached && range.end > 0.0 && screen.width != 0 && screen.height != 0) return prefix;
    return std::nullopt;
}

} // namespace sprayui
