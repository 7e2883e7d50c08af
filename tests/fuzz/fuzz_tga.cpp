// Decodes untrusted bytes as a TGA image and converts what it yields.
#include "platform/kit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kit::ImageFormat format;
    std::int32_t width, height, frames;
    // Width, height, format and frames come back through out parameters; an empty result means the
    // bytes were refused.
    const kit::Bytes pixels = kit::decodeImageFile(kit::ByteSpan(data, size), format, width, height, frames);
    if (pixels.empty()) return 0;
    // An accepted image must have positive edges no larger than kMaxDecodedEdge, a single frame,
    // and exactly the byte length its format implies; otherwise the target traps.
    if (width <= 0 || height <= 0 || width > kit::kMaxDecodedEdge || height > kit::kMaxDecodedEdge || frames != 1 ||
        pixels.size() != kit::imageDataLength(format, width, height, 1))
        __builtin_trap();
    const kit::Bytes rgba = kit::convertImageFormat(
        pixels, format, kit::format::Rgba8888, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    if (rgba.size() != pixels.size()) __builtin_trap();
    return 0;
}
