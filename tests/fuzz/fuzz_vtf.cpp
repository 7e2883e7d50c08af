// Parses untrusted bytes as a VTF, header only and in full, and decodes
// every image the parse reports.
#include "platform/kit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kit::ByteSpan bytes(data, size);
    // The header-only parse is still queried for the width of mip 0, so that accessor must cope
    // with a partial result.
    const kit::ParsedVtf header = kit::parseVtfBytes(bytes, true, false);
    (void)kit::vtfWidth(header, 0);
    const kit::ParsedVtf vtf = kit::parseVtfBytes(bytes, false, false);
    if (!kit::vtfIsValid(vtf)) return 0;
    // Env-map textures are walked as seven faces and all others as one, so every mip, frame, face
    // and depth slice is requested.
    const std::uint32_t faces = (kit::vtfFlags(vtf) & kit::kVtfFlagEnvMap) ? 7 : 1;
    for (std::uint32_t m = 0; m < kit::vtfMipCount(vtf); ++m) {
        const auto mip = static_cast<std::uint8_t>(m);
        for (std::uint32_t f = 0; f < kit::vtfFrameCount(vtf); ++f)
            for (std::uint32_t face = 0; face < faces; ++face)
                for (std::uint32_t s = 0; s < kit::vtfDepth(vtf, mip); ++s) {
                    const kit::Bytes image =
                        kit::vtfImageRgba(vtf, mip, static_cast<std::uint16_t>(f), static_cast<std::uint8_t>(face),
                                          static_cast<std::uint16_t>(s));
                    // An empty image is allowed, but a non-empty one must be exactly width times
                    // height times 4 bytes for that mip; for example, 8 by 4 gives 128.
                    if (!image.empty() &&
                        image.size() != std::size_t{kit::vtfWidth(vtf, mip)} * kit::vtfHeight(vtf, mip) * 4)
                        __builtin_trap();
                }
    }
    return 0;
}
