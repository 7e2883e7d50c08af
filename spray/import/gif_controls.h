#pragma once
// Each frame's graphic control extension, and the number of frames, read
// from a GIF file's own bytes: for decoders that do not report the one, and
// before a decoder reads every frame to tell the other.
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

// One entry per image of the file, in file order: the control extension that
// precedes the image, or none. Only block structure is read (no pixels); the
// list ends early at the first bytes that are no GIF block or at the end of
// the data, so a damaged file yields the images before the damage. Not a
// GIF: empty.
std::vector<std::optional<GifControl>> readGifControls(std::istream& in);

// The number of entries readGifControls would give, counted up to `stopAt`:
// the walk ends there.
std::uint32_t countGifImages(std::istream& in, std::uint32_t stopAt);

// A decoder that reads every frame when it opens the file takes minutes over
// hundreds of thousands of them. Before it does, the range is resolved
// against the file's own count of images, counted only as far as that takes:
// throws "GIF exceeds the 65,535-frame limit" when the range would output more
// frames than one import may, and the range's own text when the file holds
// more images than that and the range does not fit them. A file of fewer
// images is left to the decoder. The range has passed checkImportRange.
void refuseFramesPastTheLimit(std::istream& in, const ImportRange& range);

} // namespace sprayui
