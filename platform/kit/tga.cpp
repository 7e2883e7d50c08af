// TGA decoding after the format's definition: colour-mapped, true-colour and
// grey images, raw or run-length encoded, from any of the four origins.
#include <algorithm>
#include <array>

#include "platform/kit/bytes.h"
#include "platform/kit/image.h"

namespace kit {
namespace {

constexpr std::size_t kHeaderSize = 18;

enum class Kind { None, ColourMapped, TrueColour, Grey };

// Image types: 0 no image, 1/9 colour-mapped, 2/10 true-colour, 3/11 grey,
// 32/33 colour-mapped with Huffman coding; 8 more means run-length encoded.
Kind kindOf(std::uint8_t imageType)
{
    switch (imageType) {
    case 1:
    case 9:
    case 32:
    case 33:
        return Kind::ColourMapped;
    case 2:
    case 10:
        return Kind::TrueColour;
    case 3:
    case 11:
        return Kind::Grey;
    default:
        return Kind::None;
    }
}

bool depthFitsKind(Kind kind, std::uint8_t depth)
{
    switch (kind) {
    case Kind::ColourMapped:
    case Kind::Grey:
        return depth == 8 || depth == 16;
    case Kind::TrueColour:
        return depth == 15 || depth == 16 || depth == 24 || depth == 32;
    case Kind::None:
        break;
    }
    return false;
}

struct Header {
    std::uint8_t idLength = 0;
    std::uint8_t mapType = 0;
    std::uint8_t imageType = 0;
    std::uint32_t mapFirst = 0;
    std::uint32_t mapLength = 0;
    std::uint8_t mapBits = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t alphaBits = 0; // attribute bits per pixel
    bool rightToLeft = false;
    bool topToBottom = false;
};

Header readHeader(const std::uint8_t* b)
{
    Header h;
    h.idLength = b[0];
    h.mapType = b[1];
    h.imageType = b[2];
    h.mapFirst = readLe16(b + 3);
    h.mapLength = readLe16(b + 5);
    h.mapBits = b[7];
    h.width = readLe16(b + 12);
    h.height = readLe16(b + 14);
    h.depth = b[16];
    h.alphaBits = b[17] & 0x0F;
    h.rightToLeft = (b[17] & 0x10) != 0;
    h.topToBottom = (b[17] & 0x20) != 0;
    return h;
}

using Rgba = std::array<std::uint8_t, 4>;

std::uint8_t expand5(std::uint32_t v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

// One colour of `bits` bits (15, 16, 24 or 32; stored B, G, R, A). In a
// 16-bit colour the top bit is a one-bit alpha when the header says the
// pixels carry one attribute bit.
Rgba colourOf(const std::uint8_t* p, std::uint8_t bits, std::uint8_t alphaBits)
{
    if (bits == 24) return {p[2], p[1], p[0], 255};
    if (bits == 32) return {p[2], p[1], p[0], p[3]};
    const std::uint32_t word = readLe16(p);
    const bool transparent = bits == 16 && alphaBits == 1 && (word & 0x8000) == 0;
    return {expand5((word >> 10) & 31), expand5((word >> 5) & 31), expand5(word & 31),
            static_cast<std::uint8_t>(transparent ? 0 : 255)};
}

std::uint32_t bytesOf(std::uint8_t bits) { return (bits + 7u) / 8; }

// Whether the file holds every pixel the header declares, so that nothing is
// allocated for an image the data cannot fill.
bool pixelDataComplete(ByteSpan b, std::uint64_t pos, std::uint64_t pixels, std::uint32_t pixelBytes, bool rle)
{
    if (!rle) return pos + pixels * pixelBytes <= b.size();
    while (pixels > 0) {
        if (pos >= b.size()) return false;
        const std::uint8_t packet = b[pos++];
        const std::uint64_t count = (packet & 0x7Fu) + 1;
        pos += (packet & 0x80) ? pixelBytes : count * pixelBytes;
        pixels -= std::min(count, pixels);
    }
    return pos <= b.size();
}

class Decoder {
public:
    Decoder(ByteSpan bytes, const Header& h, Kind kind) : b_(bytes), h_(h), kind_(kind) {}

    bool readColourMap(std::uint64_t& pos)
    {
        if (h_.mapType == 0) return true;
        const std::uint64_t mapBytes = std::uint64_t{h_.mapLength} * bytesOf(h_.mapBits);
        if (pos + mapBytes > b_.size()) return false;
        if (kind_ == Kind::ColourMapped) {
            map_.reserve(h_.mapLength);
            for (std::uint32_t i = 0; i < h_.mapLength; ++i)
                map_.push_back(colourOf(&b_[pos + std::uint64_t{i} * bytesOf(h_.mapBits)], h_.mapBits, h_.alphaBits));
        }
        pos += mapBytes;
        return true;
    }

    // One pixel at `p`; false for an index outside the colour map.
    bool pixel(const std::uint8_t* p, Rgba& out) const
    {
        switch (kind_) {
        case Kind::ColourMapped: {
            // The map holds entries mapFirst and up, so an index names entry index - mapFirst.
            const std::uint32_t index = h_.depth == 8 ? p[0] : readLe16(p);
            if (index < h_.mapFirst || index - h_.mapFirst >= map_.size()) return false;
            out = map_[index - h_.mapFirst];
            return true;
        }
        case Kind::Grey:
            out = {p[0], p[0], p[0], h_.depth == 16 ? p[1] : std::uint8_t{255}};
            return true;
        case Kind::TrueColour:
        case Kind::None:
            break;
        }
        out = colourOf(p, h_.depth, h_.alphaBits);
        return true;
    }

    // Pixels in file order land in rows top to bottom, columns left to right.
    void put(std::uint64_t n, const Rgba& colour, Bytes& out) const
    {
        const std::uint64_t row = n / h_.width, column = n % h_.width;
        const std::uint64_t y = h_.topToBottom ? row : h_.height - 1 - row;
        const std::uint64_t x = h_.rightToLeft ? h_.width - 1 - column : column;
        std::copy(colour.begin(), colour.end(), out.begin() + static_cast<std::ptrdiff_t>((y * h_.width + x) * 4));
    }

    bool readPixels(std::uint64_t pos, Bytes& out) const
    {
        const std::uint32_t pixelBytes = bytesOf(h_.depth);
        const std::uint64_t total = std::uint64_t{h_.width} * h_.height;
        const bool rle = h_.imageType >= 9;
        if (!pixelDataComplete(b_, pos, total, pixelBytes, rle)) return false;
        out.assign(total * 4, 0);
        Rgba colour{};
        for (std::uint64_t n = 0; n < total;) {
            std::uint64_t count = 1;
            bool repeat = false;
            if (rle) {
                const std::uint8_t packet = b_[pos++];
                count = std::min<std::uint64_t>((packet & 0x7Fu) + 1, total - n);
                repeat = (packet & 0x80) != 0;
            }
            for (std::uint64_t i = 0; i < count; ++i, ++n) {
                if (!repeat || i == 0) {
                    if (!pixel(&b_[pos], colour)) return false;
                    pos += pixelBytes;
                }
                put(n, colour, out);
            }
        }
        return true;
    }

private:
    ByteSpan b_;
    Header h_;
    Kind kind_;
    std::vector<Rgba> map_;
};

} // namespace

bool tgaHeaderCanBeTga(ByteSpan header)
{
    if (header.size() < 3) return true;
    const std::uint8_t type = header[2];
    if (type == 0) return true; // no image data: any depth
    const Kind kind = kindOf(type);
    if (kind == Kind::None) return false;
    return header.size() < 17 || depthFitsKind(kind, header[16]);
}

Bytes decodeImageFile(ByteSpan bytes, ImageFormat& f, std::int32_t& width, std::int32_t& height,
                      std::int32_t& frameCount)
{
    f = format::None;
    width = height = frameCount = 0;
    if (bytes.size() < kHeaderSize || !tgaHeaderCanBeTga(bytes)) return {};
    const Header h = readHeader(bytes.data());
    const Kind kind = kindOf(h.imageType);
    // Huffman-coded images (32, 33) are not read.
    if (kind == Kind::None || h.imageType >= 32 || h.mapType > 1) return {};
    if (h.width == 0 || h.height == 0 || h.width > kMaxDecodedEdge || h.height > kMaxDecodedEdge) return {};
    const bool mapUsable =
        h.mapLength > 0 && (h.mapBits == 15 || h.mapBits == 16 || h.mapBits == 24 || h.mapBits == 32);
    if (kind == Kind::ColourMapped && (h.mapType != 1 || !mapUsable)) return {};

    Decoder decoder(bytes, h, kind);
    std::uint64_t pos = kHeaderSize + h.idLength;
    Bytes out;
    if (!decoder.readColourMap(pos) || !decoder.readPixels(pos, out)) return {};
    f = format::Rgba8888;
    width = static_cast<std::int32_t>(h.width);
    height = static_cast<std::int32_t>(h.height);
    frameCount = 1;
    return out;
}

} // namespace kit
