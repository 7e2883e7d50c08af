#include <algorithm>

#include "platform/kit/image.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS kit::kMaxDecodedEdge
#include <stb_image.h>

namespace kit {
namespace {

std::uint32_t le16(ByteSpan b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// Whether the file holds every pixel its header declares. The decoder would
// fill a cut-off image with black instead of refusing it.
bool tgaDataComplete(ByteSpan b) {
  if (b.size() < 18) return false;
  // Before a colour map the decoder also skips as many bytes as the index of
  // its first entry.
  const std::uint64_t colourMap =
      b[1] == 1 ? le16(b, 3) + std::uint64_t{le16(b, 5)} * ((b[7] + 7u) / 8) : 0;
  std::uint64_t pos = 18 + std::uint64_t{b[0]} + colourMap;
  const std::uint64_t pixelBytes = (b[16] + 7u) / 8;
  std::uint64_t remaining = std::uint64_t{le16(b, 12)} * le16(b, 14);
  if (b[2] < 8) return pos + remaining * pixelBytes <= b.size();
  while (remaining > 0) {  // run-length packets
    if (pos >= b.size()) return false;
    const std::uint8_t packet = b[pos++];
    const std::uint64_t count = (packet & 0x7Fu) + 1;
    pos += (packet & 0x80) ? pixelBytes : count * pixelBytes;
    remaining -= std::min(count, remaining);
  }
  return pos <= b.size();
}

}  // namespace

Bytes decodeImageFile(ByteSpan bytes, ImageFormat& f, std::int32_t& width, std::int32_t& height,
                      std::int32_t& frameCount) {
  f = format::None;
  width = height = frameCount = 0;
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // Refuse oversized edges before any pixel is decoded.
  if (!stbi_info_from_memory(data, length, &w, &h, &channels)) return {};
  if (w <= 0 || h <= 0 || w > kMaxDecodedEdge || h > kMaxDecodedEdge || !tgaDataComplete(bytes)) return {};
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (!pixels) return {};
  Bytes out(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(pixels);
  f = format::Rgba8888;
  width = w;
  height = h;
  frameCount = 1;
  return out;
}

}  // namespace kit
