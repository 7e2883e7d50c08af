#pragma once
// Each frame's graphic control extension, and where the frames lie, read
// from a GIF file's own bytes: for decoders that do not report the one, and
// before a decoder reads every frame, to give it only those a range needs.
#include <cstdint>
#include <istream>
#include <optional>
#include <vector>

#include "spray/import/import_range.h"

namespace sprayui {

struct GifControl {
    std::uint32_t disposal = 0;
    std::uint32_t transparencyFlag = 0;
    std::uint32_t transparentIndex = 0;

    bool operator==(const GifControl&) const = default;
};

// One entry per image of the file, in file order, up to `stopAt` images: the
// control extension that precedes the image, or none. Only block structure is
// read (no pixels); the list ends early at the first bytes that are no GIF
// block or at the end of the data, so a damaged file yields the images before
// the damage. Not a GIF: empty.
std::vector<std::optional<GifControl>> readGifControls(std::istream& in, std::uint32_t stopAt = UINT32_MAX);

// The byte that ends a GIF.
inline constexpr std::uint8_t kGifTrailer = 0x3B;

// A decoder that reads every frame when it opens the file takes minutes over
// millions of them, and nothing interrupts it. Before it opens the file, the
// range is resolved against the file's own images, walked only as far as
// that takes:
// - throws "GIF range exceeds the 128 MiB decoded limit; shorten its range"
//   when the range would output more frames than one import may, and the
//   range's own text when the file holds more images than that and the range
//   does not fit them; a file of fewer images is left to the decoder;
// - with an end, returns the length of the file's bytes up to and including
//   the image data of the range's last frame: those bytes and the trailer are
//   all that the range's frames, and every frame they are composed on, need.
//   Nothing when the decoder needs the whole file: without an end, or when
//   the logical screen has no width or height (the canvas then takes the
//   extent of every frame).
// The range has passed checkImportRange.
std::optional<std::uint64_t> gifPrefixForRange(std::istream& in, const ImportRange& range);

} // namespace sprayui
