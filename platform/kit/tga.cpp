#include "platform/kit/image.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS kit::kMaxDecodedEdge
#include <stb_image.h>

namespace kit {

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
  if (w <= 0 || h <= 0 || w > kMaxDecodedEdge || h > kMaxDecodedEdge) return {};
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
