// Builds TGA files for the kit's tests and fuzz seeds.
#pragma once

#include <cstdint>

#include "platform/kit/image.h"

namespace kit::testing {

// A true-colour TGA of the given RGBA pixels (rows top to bottom), 24 or 32
// bits, raw or run-length encoded, stored from the top or from the bottom.
inline Bytes buildTga(const Bytes& rgba, std::uint16_t w, std::uint16_t h, int bits, bool rle, bool topOrigin) {
  Bytes out(18, 0);
  out[2] = rle ? 10 : 2;
  out[12] = static_cast<std::uint8_t>(w);
  out[13] = static_cast<std::uint8_t>(w >> 8);
  out[14] = static_cast<std::uint8_t>(h);
  out[15] = static_cast<std::uint8_t>(h >> 8);
  out[16] = static_cast<std::uint8_t>(bits);
  out[17] = static_cast<std::uint8_t>((topOrigin ? 0x20 : 0) | (bits == 32 ? 8 : 0));
  const int bytes = bits / 8;
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t row = topOrigin ? y : h - 1 - y;
    const std::uint8_t* p = &rgba[(std::size_t{row} * w + x) * 4];
    Bytes px{p[2], p[1], p[0], p[3]};
    px.resize(bytes);
    return px;
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t x = 0;
    while (x < w) {
      const Bytes px = pixel(x, y);
      if (!rle) {
        out.insert(out.end(), px.begin(), px.end());
        ++x;
        continue;
      }
      std::uint32_t run = 1;
      while (x + run < w && run < 128 && pixel(x + run, y) == px) ++run;
      if (run > 1) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
        out.insert(out.end(), px.begin(), px.end());
      } else {
        out.push_back(0);  // a raw packet of one pixel
        out.insert(out.end(), px.begin(), px.end());
      }
      x += run;
    }
  }
  return out;
}

}  // namespace kit::testing
