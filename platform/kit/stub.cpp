#include "platform/kit/kit.h"

namespace kit {
std::uint64_t imageDataLength(ImageFormat, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
Bytes convertImageFormat(ByteSpan, ImageFormat, ImageFormat, std::uint16_t, std::uint16_t, float) { return {}; }
bool isDecodableFormat(ImageFormat) { return false; }
bool isWritableFormat(ImageFormat) { return false; }
Bytes cropImage(ByteSpan, ImageFormat, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                std::uint16_t, std::uint16_t) { return {}; }
Bytes resizeImage(ByteSpan, ImageFormat, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                  bool, bool, std::int32_t, std::int32_t) { return {}; }
Bytes decodeImageFile(ByteSpan, ImageFormat& f, std::int32_t& w, std::int32_t& h, std::int32_t& n) {
  f = format::None; w = h = n = 0; return {};
}
ParsedVtf parseVtfBytes(ByteSpan, bool, bool) { return {}; }
ParsedVtf loadVtfFile(const std::filesystem::path&, bool) { return {}; }
bool vtfIsValid(const ParsedVtf& v) { return v.valid_; }
std::uint16_t vtfWidth(const ParsedVtf&, std::uint8_t) { return 0; }
std::uint16_t vtfHeight(const ParsedVtf&, std::uint8_t) { return 0; }
std::uint16_t vtfDepth(const ParsedVtf&, std::uint8_t) { return 0; }
std::uint32_t vtfFlags(const ParsedVtf&) { return 0; }
ImageFormat vtfFormat(const ParsedVtf&) { return format::None; }
std::uint16_t vtfFrameCount(const ParsedVtf&) { return 0; }
std::uint8_t vtfMipCount(const ParsedVtf&) { return 0; }
Bytes vtfImageRgba(const ParsedVtf&, std::uint8_t, std::uint16_t, std::uint8_t, std::uint16_t) { return {}; }
KeyValues parseKeyValuesText(std::string_view, bool) { return {}; }
const KeyValues* keyValuesChild(const KeyValues&, std::string_view) { return nullptr; }
}  // namespace kit
