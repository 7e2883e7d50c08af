// Builds VTF files for the kit's tests, fuzz seeds and benchmarks.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/kit/kit.h"

namespace kit::test {

struct VtfLayout {
    std::uint32_t minor = 1;
    std::uint16_t width = 4, height = 4, depth = 1, frames = 1, firstFrame = 0;
    std::uint32_t flags = 0;
    ImageFormat format = format::Rgba8888;
    std::uint8_t mips = 1;
    ImageFormat lowFormat = format::None;
    std::uint8_t lowWidth = 0, lowHeight = 0;
    std::uint32_t headerSize = 0; // 0: the usual size, padded to 16 bytes
};

inline std::uint32_t layoutFaces(const VtfLayout& l)
{
    if (!(l.flags & kVtfFlagEnvMap)) return 1;
    return (l.minor < 5 && l.firstFrame != 0xFFFF) ? 7 : 6;
}

inline std::uint32_t levelEdge(std::uint32_t edge, std::uint32_t mip)
{
    const std::uint32_t e = edge >> mip;
    return e ? e : 1;
}

// A solid colour that tells every place of a texture apart.
inline std::uint8_t placeColour(std::uint32_t mip, std::uint32_t frame, std::uint32_t face, std::uint32_t slice,
                                int channel)
{
    // Steps of at least 24 stay apart at 4 bits per channel.
    const std::uint32_t v[3] = {mip * 40 + 8, frame * 24 + 16, (face * 6 + slice) * 24 + 4};
    return static_cast<std::uint8_t>(v[channel] % 256);
}

// The image of one place, in the layout's format: the place colour, opaque.
inline Bytes placeImage(const VtfLayout& l, std::uint32_t mip, std::uint32_t frame, std::uint32_t face,
                        std::uint32_t slice)
{
    const std::uint32_t w = levelEdge(l.width, mip), h = levelEdge(l.height, mip);
    Bytes rgba(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            rgba[i + c] = placeColour(mip, frame, face, slice, c);
        rgba[i + 3] = 255;
    }
    return convertImageFormat(rgba, format::Rgba8888, l.format, static_cast<std::uint16_t>(w),
                              static_cast<std::uint16_t>(h));
}

using ImageSource =
    std::function<Bytes(std::uint32_t mip, std::uint32_t frame, std::uint32_t face, std::uint32_t slice)>;

inline void put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// A whole file: header (with a low- and high-resolution resource from 7.3),
// a zero-filled low-resolution image when the layout has one, then every
// image, smallest level first, then frames, faces and slices.
inline Bytes buildVtf(const VtfLayout& l, const ImageSource& image = {})
{
    const bool hasLow = l.lowFormat != format::None && l.lowWidth && l.lowHeight;
    const std::uint32_t resources = l.minor >= 3 ? (hasLow ? 2 : 1) : 0;
    const std::uint32_t paddedSize = l.minor >= 3 ? 80 + 8 * resources : (l.minor == 2 ? 80 : 64);
    const std::uint32_t headerSize = l.headerSize ? l.headerSize : paddedSize;
    Bytes out(std::max(headerSize, paddedSize), 0);
    std::memcpy(out.data(), "VTF", 4);
    put32(out, 4, 7);
    put32(out, 8, l.minor);
    put32(out, 12, headerSize);
    put16(out, 16, l.width);
    put16(out, 18, l.height);
    put32(out, 20, l.flags);
    put16(out, 24, l.frames);
    put16(out, 26, l.firstFrame);
    put32(out, 52, static_cast<std::uint32_t>(l.format));
    out[56] = l.mips;
    put32(out, 57, static_cast<std::uint32_t>(l.lowFormat));
    out[61] = l.lowWidth;
    out[62] = l.lowHeight;
    if (l.minor >= 2) put16(out, 63, l.depth);
    const std::size_t lowBytes = hasLow ? imageDataLength(l.lowFormat, l.lowWidth, l.lowHeight, 1) : 0;
    if (l.minor >= 3) {
        put32(out, 68, resources);
        std::size_t at = 80;
        if (hasLow) {
            out[at] = 0x01;
            put32(out, at + 4, headerSize);
            at += 8;
        }
        out[at] = 0x30;
        put32(out, at + 4, static_cast<std::uint32_t>(headerSize + lowBytes));
    }
    out.resize(headerSize + lowBytes, 0); // a short header loses the fields past its end
    const ImageSource source =
        image ? image : [&](auto m, auto f, auto c, auto s) { return placeImage(l, m, f, c, s); };
    for (int m = l.mips - 1; m >= 0; --m)
        for (std::uint32_t f = 0; f < l.frames; ++f)
            for (std::uint32_t c = 0; c < layoutFaces(l); ++c)
                for (std::uint32_t s = 0; s < levelEdge(l.depth, m); ++s) {
                    const Bytes img = source(m, f, c, s);
                    out.insert(out.end(), img.begin(), img.end());
                }
    return out;
}

} // namespace kit::test
