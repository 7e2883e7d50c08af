// Builds TGA files for the kit's tests and fuzz seeds.
#pragma once

#include <cstdint>

#include "platform/kit/image.h"

namespace kit::test {

// A true-colour TGA of the given RGBA pixels (rows top to bottom), 24 or 32
// bits, raw or run-length encoded, stored from the top or from the bottom.
inline Bytes buildTga(const Bytes& rgba, std::uint16_t w, std::uint16_t h, int bits, bool rle, bool topOrigin)
{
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
            while (x + run < w && run < 128 && pixel(x + run, y) == px)
                ++run;
            if (run > 1) {
                out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
                out.insert(out.end(), px.begin(), px.end());
            } else {
                out.push_back(0); // a raw packet of one pixel
                out.insert(out.end(), px.begin(), px.end());
            }
            x += run;
        }
    }
    return out;
}

// Any TGA layout: the header fields, the colour map entries and the pixel
// data exactly as stored.
struct TgaLayout {
    std::uint8_t imageType = 2;
    std::uint8_t depth = 24;
    std::uint8_t descriptor = 0; // attribute bits; 0x10 right to left; 0x20 top to bottom
    std::uint16_t width = 1, height = 1;
    std::uint8_t mapType = 0;
    std::uint16_t mapFirst = 0;
    std::uint8_t mapBits = 0;
    Bytes map; // mapLength entries of mapBits each
    std::uint8_t idLength = 0;
};

inline Bytes buildTgaFile(const TgaLayout& l, const Bytes& pixelData)
{
    const std::size_t entryBytes = (l.mapBits + 7u) / 8;
    const std::size_t mapLength = entryBytes ? l.map.size() / entryBytes : 0;
    Bytes out{l.idLength,
              l.mapType,
              l.imageType,
              static_cast<std::uint8_t>(l.mapFirst),
              static_cast<std::uint8_t>(l.mapFirst >> 8),
              static_cast<std::uint8_t>(mapLength),
              static_cast<std::uint8_t>(mapLength >> 8),
              l.mapBits,
              0,
              0,
              0,
              0,
              static_cast<std::uint8_t>(l.width),
              static_cast<std::uint8_t>(l.width >> 8),
              static_cast<std::uint8_t>(l.height),
              static_cast<std::uint8_t>(l.height >> 8),
              l.depth,
              l.descriptor};
    out.resize(out.size() + l.idLength, 'i');
    out.insert(out.end(), l.map.begin(), l.map.end());
    out.insert(out.end(), pixelData.begin(), pixelData.end());
    return out;
}

} // namespace kit::test
