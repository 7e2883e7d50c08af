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

// Calls onImage(control) for each image in file order, with the control
// extension that precedes it, until it returns false or the blocks end.
template <typename OnImage>
void walkGif(std::istream& in, OnImage&& onImage)
{
    // Signature and version, then the logical screen descriptor.
    std::array<std::uint8_t, 13> header{};
    if (!readBytes(in, header) || std::memcmp(header.data(), "GIF", 3) != 0 || !skipColourTable(in, header[10])) {
        return;
    }
    std::optional<GifControl> pending;
    for (;;) {
        const int introducer = in.get();
        if (introducer == kImage) {
            std::array<std::uint8_t, 9> descriptor{};
            if (!readBytes(in, descriptor) || !onImage(std::exchange(pending, std::nullopt))) return;
            // The code size byte, then the image data.
            if (!skipColourTable(in, descriptor[8]) || !skip(in, 1) || !skipSubBlocks(in)) return;
        } else if (introducer == kExtension) {
            const int label = in.get();
            if (label == std::char_traits<char>::eof()) return;
            // Plain text is drawn too, and takes the control extension before it.
            if (label == kPlainTextLabel) pending.reset();
            if (!(label == kControlLabel ? readControl(in, pending) : skipSubBlocks(in))) return;
        } else {
            // The trailer, the end of the data, or bytes that are no block.
            return;
        }
    }
}

} // namespace

std::vector<std::optional<GifControl>> readGifControls(std::istream& in)
{
    std::vector<std::optional<GifControl>> images;
    walkGif(in, [&images](const std::optional<GifControl>& control) {
        images.push_back(control);
        return true;
    });
    return images;
}

std::uint32_t countGifImages(std::istream& in, std::uint32_t stopAt)
{
    std::uint32_t count = 0;
    if (stopAt == 0) return count;
    walkGif(in, [&count, stopAt](const std::optional<GifControl>&) { return ++count < stopAt; });
    return count;
}

void refuseFramesPastTheLimit(std::istream& in, const ImportRange& range)
{
    // Enough images to tell the file from one that no range can take past
    // the limit, and all those the range reaches or, without an end, one more
    // than the limit allows after its start.
    const double reach = range.end > 0.0 ? range.end : range.start + kMaxFrames + 1;
    const auto stopAt = static_cast<std::uint32_t>(std::clamp(reach, double{kMaxFrames + 1}, double{UINT32_MAX}));
    const std::uint32_t count = countGifImages(in, stopAt);
    if (count <= kMaxFrames) return;
    if (gifFrameSpan(range, count).size() > kMaxFrames) throw std::runtime_error("GIF exceeds the 65,535-frame limit");
}

} // namespace sprayui
