// VTF texture reading, versions 7.0 to 7.5.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/kit/image.h"

namespace kit {

// A parsed VTF texture. A failed parse is invalid: its accessors give 0 and
// no images. A full parse owns a copy of the image data; a header-only parse holds
// the header fields only.
class ParsedVtf {
public:
    ParsedVtf() = default;

private:
    friend ParsedVtf parseVtfBytes(ByteSpan bytes, bool headerOnly, bool hdr);
    friend bool vtfIsValid(const ParsedVtf& vtf);
    friend std::uint16_t vtfWidth(const ParsedVtf& vtf, std::uint8_t mip);
    friend std::uint16_t vtfHeight(const ParsedVtf& vtf, std::uint8_t mip);
    friend std::uint16_t vtfDepth(const ParsedVtf& vtf, std::uint8_t mip);
    friend std::uint32_t vtfFlags(const ParsedVtf& vtf);
    friend ImageFormat vtfFormat(const ParsedVtf& vtf);
    friend std::uint16_t vtfFrameCount(const ParsedVtf& vtf);
    friend std::uint8_t vtfMipCount(const ParsedVtf& vtf);
    friend bool vtfDecodesWhole(const ParsedVtf& vtf, const std::function<void()>& beforeFrame);
    friend Bytes vtfImageRgba(const ParsedVtf& vtf, std::uint8_t mip, std::uint16_t frame, std::uint8_t face,
                              std::uint16_t slice);

    bool valid_ = false;
    bool headerOnly_ = true;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::uint16_t depth_ = 0;
    std::uint32_t flags_ = 0;
    ImageFormat format_ = format::None;
    std::uint16_t frames_ = 0;
    std::uint8_t faces_ = 0;
    std::uint8_t mips_ = 0;
    Bytes imageData_; // the high-resolution images, smallest mip level first
};

// VTF texture flags.
inline constexpr std::uint32_t kVtfFlagPointSample = 0x1;
inline constexpr std::uint32_t kVtfFlagTrilinear = 0x2;
inline constexpr std::uint32_t kVtfFlagClampS = 0x4;
inline constexpr std::uint32_t kVtfFlagClampT = 0x8;
inline constexpr std::uint32_t kVtfFlagAnisotropic = 0x10;
inline constexpr std::uint32_t kVtfFlagNoMip = 0x100;
inline constexpr std::uint32_t kVtfFlagNoLod = 0x200;
inline constexpr std::uint32_t kVtfFlagOneBitAlpha = 0x1000;
inline constexpr std::uint32_t kVtfFlagEightBitAlpha = 0x2000;
inline constexpr std::uint32_t kVtfFlagEnvMap = 0x4000; // a cube map

// Parses a VTF file held in memory. headerOnly: read the header fields and no
// image data. hdr is accepted for the callers' sake and changes nothing: the
// images are always decoded to 8-bit RGBA. Never throws for malformed data;
// the result is then invalid.
ParsedVtf parseVtfBytes(ByteSpan bytes, bool headerOnly, bool hdr = false);

// Reads the whole file and parses it. Throws std::runtime_error when the file
// cannot be read; a file that is not a VTF gives an invalid result.
ParsedVtf loadVtfFile(const std::filesystem::path& path, bool headerOnly);

bool vtfIsValid(const ParsedVtf& vtf);
// Edges and slice count at a mip level (level 0 is the full size; each
// halves per level and stops at 1). 0 for an invalid texture.
std::uint16_t vtfWidth(const ParsedVtf& vtf, std::uint8_t mip = 0);
std::uint16_t vtfHeight(const ParsedVtf& vtf, std::uint8_t mip = 0);
std::uint16_t vtfDepth(const ParsedVtf& vtf, std::uint8_t mip = 0);
std::uint32_t vtfFlags(const ParsedVtf& vtf);
// The high-resolution image format.
ImageFormat vtfFormat(const ParsedVtf& vtf);
std::uint16_t vtfFrameCount(const ParsedVtf& vtf);
std::uint8_t vtfMipCount(const ParsedVtf& vtf);

// One image as RGBA8888, rows top to bottom, exactly mip width x mip height x 4
// bytes. Empty when the place does not exist, the parse was header-only or
// invalid, or the format cannot be decoded.
Bytes vtfImageRgba(const ParsedVtf& vtf, std::uint8_t mip, std::uint16_t frame, std::uint8_t face, std::uint16_t slice);

// Whether a full parse has frames and mip levels and every one of them (face
// 0, slice 0) decodes. beforeFrame, when given, runs before each frame and
// may throw to stop the check.
bool vtfDecodesWhole(const ParsedVtf& vtf, const std::function<void()>& beforeFrame = {});

} // namespace kit
