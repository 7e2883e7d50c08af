#include "platform/kit/vtf.h"

#include "platform/kit/bytes.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kit {
namespace {

constexpr std::uint8_t kSignature[4] = {'V', 'T', 'F', 0};
constexpr std::uint32_t kHighResTag = 0x30; // resource tag bytes 0x30 0 0
constexpr std::uint8_t kResourceNoData = 0x02;
// Where the header fields end: 7.0 and 7.1 after the low-resolution height,
// 7.2 after the depth; from 7.3 the resource entries start at kResourcesAt.
constexpr std::size_t kFieldsEnd70 = 63;
constexpr std::size_t kFieldsEnd72 = 65;
constexpr std::size_t kResourcesAt = 80;
// A mip count that would shift an edge by 32 or more is refused.
constexpr std::uint32_t kMaxMips = 32;

std::uint16_t le16(ByteSpan b, std::size_t at) { return readLe16(b.data() + at); }
std::uint32_t le32(ByteSpan b, std::size_t at) { return readLe32(b.data() + at); }

std::uint32_t edgeAt(std::uint32_t edge, std::uint32_t mip)
{
    if (edge == 0) return 0;
    const std::uint32_t e = mip < 32 ? edge >> mip : 0;
    return e ? e : 1;
}

struct Header {
    std::uint32_t minor = 0;
    std::uint32_t headerSize = 0;
    std::uint16_t width = 0, height = 0, depth = 1, frames = 0, firstFrame = 0;
    std::uint32_t flags = 0;
    ImageFormat format = format::None;
    std::uint8_t mips = 0;
    ImageFormat lowFormat = format::None;
    std::uint8_t lowWidth = 0, lowHeight = 0;
    std::uint32_t resources = 0;
};

// Reads and checks the header fields; false for anything that is not a
// VTF 7.0 to 7.5 header of a texture with a usable size.
bool readHeader(ByteSpan b, Header& h)
{
    if (b.size() < kFieldsEnd70 || std::memcmp(b.data(), kSignature, 4) != 0) return false;
    if (le32(b, 4) != 7) return false;
    h.minor = le32(b, 8);
    if (h.minor > 5) return false;
    h.headerSize = le32(b, 12);
    h.width = le16(b, 16);
    h.height = le16(b, 18);
    h.flags = le32(b, 20);
    h.frames = le16(b, 24);
    h.firstFrame = le16(b, 26);
    h.format = static_cast<ImageFormat>(le32(b, 52));
    h.mips = b[56];
    h.lowFormat = static_cast<ImageFormat>(le32(b, 57));
    h.lowWidth = b[61];
    h.lowHeight = b[62];
    // The header size may end right after the last field of its version
    // (writers differ in padding), never before it.
    std::uint64_t fieldsEnd = kFieldsEnd70;
    if (h.minor >= 2) {
        if (b.size() < kFieldsEnd72) return false;
        h.depth = le16(b, 63);
        if (h.depth == 0) h.depth = 1; // some writers leave it 0 for a flat texture
        fieldsEnd = kFieldsEnd72;
    }
    if (h.minor >= 3) {
        if (b.size() < kResourcesAt) return false;
        h.resources = le32(b, 68);
        fieldsEnd = kResourcesAt + std::uint64_t{h.resources} * 8;
    }
    if (h.headerSize < fieldsEnd || h.headerSize > b.size()) return false;
    if (h.width == 0 || h.height == 0 || h.frames == 0 || h.mips == 0 || h.mips > kMaxMips) return false;
    return imageDataLength(h.format, 1, 1, 1) != 0;
}

std::uint32_t faceCount(const Header& h)
{
    if (!(h.flags & kVtfFlagEnvMap)) return 1;
    // Before 7.5 a cube map carries a seventh face (a sphere map) unless its
    // first-frame field says otherwise.
    return (h.minor < 5 && h.firstFrame != 0xFFFF) ? 7 : 6;
}

// Size of all high-resolution images; false when it exceeds `available`
// (checked level by level, so no product can overflow).
bool highResBytes(const Header& h, std::uint32_t faces, std::uint64_t available, std::uint64_t& total)
{
    total = 0;
    const std::uint64_t perLevel = std::uint64_t{h.frames} * faces;
    for (std::uint32_t m = 0; m < h.mips; ++m) {
        const std::uint64_t image =
            imageDataLength(h.format, edgeAt(h.width, m), edgeAt(h.height, m), edgeAt(h.depth, m));
        if (image > (available - total) / perLevel) return false;
        total += image * perLevel;
    }
    return true;
}

// Offset of the high-resolution image data, or false when there is none.
bool highResOffset(ByteSpan b, const Header& h, std::uint64_t& offset)
{
    if (h.minor < 3) {
        // The low-resolution image sits between the header and the images.
        std::uint64_t low = 0;
        if (h.lowFormat != format::None && h.lowWidth != 0 && h.lowHeight != 0) {
            low = imageDataLength(h.lowFormat, h.lowWidth, h.lowHeight, 1);
            if (low == 0) return false;
        }
        offset = std::uint64_t{h.headerSize} + low;
        return true;
    }
    for (std::uint32_t i = 0; i < h.resources; ++i) {
        const std::size_t at = kResourcesAt + std::size_t{i} * 8;
        const std::uint32_t tag = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
        if (tag != kHighResTag) continue;
        if (b[at + 3] & kResourceNoData) return false;
        offset = le32(b, at + 4);
        return true;
    }
    return false;
}

} // namespace

ParsedVtf parseVtfBytes(ByteSpan bytes, bool headerOnly, bool /*hdr*/)
{
    ParsedVtf v;
    Header h;
    if (!readHeader(bytes, h)) return v;
    const std::uint32_t faces = faceCount(h);
    if (!headerOnly) {
        std::uint64_t offset = 0;
        if (!highResOffset(bytes, h, offset)) return v;
        std::uint64_t size = 0;
        if (offset > bytes.size() || !highResBytes(h, faces, bytes.size() - offset, size)) return v;
        v.imageData_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                            bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    v.valid_ = true;
    v.headerOnly_ = headerOnly;
    v.width_ = h.width;
    v.height_ = h.height;
    v.depth_ = h.depth;
    v.flags_ = h.flags;
    v.format_ = h.format;
    v.frames_ = h.frames;
    v.faces_ = static_cast<std::uint8_t>(faces);
    v.mips_ = h.mips;
    return v;
}

ParsedVtf loadVtfFile(const std::filesystem::path& path, bool headerOnly)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Could not open the VTF file");
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Could not read the VTF file");
    return parseVtfBytes(bytes, headerOnly);
}

bool vtfIsValid(const ParsedVtf& vtf) { return vtf.valid_; }

std::uint16_t vtfWidth(const ParsedVtf& vtf, std::uint8_t mip)
{
    return static_cast<std::uint16_t>(edgeAt(vtf.width_, mip));
}
std::uint16_t vtfHeight(const ParsedVtf& vtf, std::uint8_t mip)
{
    return static_cast<std::uint16_t>(edgeAt(vtf.height_, mip));
}
std::uint16_t vtfDepth(const ParsedVtf& vtf, std::uint8_t mip)
{
    return static_cast<std::uint16_t>(edgeAt(vtf.depth_, mip));
}
std::uint32_t vtfFlags(const ParsedVtf& vtf) { return vtf.flags_; }
ImageFormat vtfFormat(const ParsedVtf& vtf) { return vtf.valid_ ? vtf.format_ : format::None; }
std::uint16_t vtfFrameCount(const ParsedVtf& vtf) { return vtf.frames_; }
std::uint8_t vtfMipCount(const ParsedVtf& vtf) { return vtf.mips_; }

Bytes vtfImageRgba(const ParsedVtf& vtf, std::uint8_t mip, std::uint16_t frame, std::uint8_t face, std::uint16_t slice)
{
    if (!vtf.valid_ || vtf.headerOnly_ || mip >= vtf.mips_ || frame >= vtf.frames_ || face >= vtf.faces_) return {};
    const std::uint32_t w = edgeAt(vtf.width_, mip), h = edgeAt(vtf.height_, mip), d = edgeAt(vtf.depth_, mip);
    if (slice >= d || !isDecodableFormat(vtf.format_)) return {};
    // Smallest level first; within a level frames, then faces, then slices.
    std::uint64_t offset = 0;
    for (std::uint32_t m = vtf.mips_ - 1; m > mip; --m)
        offset += imageDataLength(vtf.format_, edgeAt(vtf.width_, m), edgeAt(vtf.height_, m), edgeAt(vtf.depth_, m)) *
                  vtf.frames_ * vtf.faces_;
    const std::uint64_t image = imageDataLength(vtf.format_, w, h, 1);
    offset += ((std::uint64_t{frame} * vtf.faces_ + face) * d + slice) * image;
    if (offset > vtf.imageData_.size() || image > vtf.imageData_.size() - offset) return {};
    return convertImageFormat(
        ByteSpan(vtf.imageData_).subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(image)),
        vtf.format_, format::Rgba8888, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
}

bool vtfDecodesWhole(const ParsedVtf& vtf, const std::function<void()>& beforeFrame)
{
    if (!vtf.valid_ || vtf.headerOnly_ || vtf.frames_ == 0 || vtf.mips_ == 0) return false;
    for (std::uint16_t frame = 0; frame < vtf.frames_; ++frame) {
        if (beforeFrame) beforeFrame();
        for (std::uint8_t mip = 0; mip < vtf.mips_; ++mip)
            if (vtfImageRgba(vtf, mip, frame, 0, 0).empty()) return false;
    }
    return true;
}

} // namespace kit
