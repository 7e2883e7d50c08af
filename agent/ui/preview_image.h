#pragma once
// The picture both spray previews show: the spray over a checkerboard.
// Windows-free, so the rule is tested natively too.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrava {

// The preview image: a w x h checkerboard of `cell` pixels (light top left),
// with the RGBA image of mw x mh (when given) scaled to fit, centred, nearest
// neighbour, blended over it. Pixels are 0x00RRGGBB, rows top to bottom.
std::vector<std::uint32_t> composePreview(int w, int h, int cell, std::span<const std::uint8_t> rgba, int mw, int mh);

} // namespace kestrava
