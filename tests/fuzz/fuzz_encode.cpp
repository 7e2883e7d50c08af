// The encoder end to end on one thread: every spray it returns fits in
// 524,288 bytes, is exactly as long as the plan estimated, carries the plan's
// header, parses and decodes whole, and (for the uncompressed formats) gives
// back level 0 as the fitted and colour-reduced frame. Every refusal is the
// plan's own, a bad custom mip image, or the cancel the progress asked for.
#include <stdexcept>

#include "platform/kit/block_codec.h"
#include "platform/kit/kit.h"
#include "spray/encode.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using sprayui::EncodeOptions;
using sprayui::FrameList;
using sprayui::RgbaFrame;
using sprayui::SamplingMode;
using sprayui::SprayFormat;

RgbaFrame frameFrom(fuzz::Input& in)
{
    const std::uint8_t shape = in.byte();
    RgbaFrame frame{static_cast<std::uint16_t>(in.byte() % 49), static_cast<std::uint16_t>(in.byte() % 49), {}};
    if (shape == 0xFF) frame.height = static_cast<std::uint16_t>(frame.height * 16); // a strip
    const std::uint32_t colours[] = {in.u32(), in.u32(), in.u32()};
    const std::uint8_t seed = in.byte();
    const std::size_t pixels = std::size_t{frame.width} * frame.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t c = colours[(i * 2654435761u + seed) % 5 % 3];
        frame.pixels.insert(frame.pixels.end(),
                            {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                             static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)});
    }
    if (shape == 0xFE && !frame.pixels.empty()) frame.pixels.pop_back(); // one byte short
    return frame;
}

std::uint16_t edgeFrom(fuzz::Input& in)
{
    const std::uint8_t pick = in.byte();
    // Mostly automatic or small given edges; now and then the large and the refused ones.
    const std::uint16_t rare[] = {1, 2, 3, 512, 1002, 1024, 2048, 2052, 65535};
    if (pick >= 240) return rare[pick % std::size(rare)];
    return pick < 120 ? 0 : static_cast<std::uint16_t>(pick % 65 * 4);
}

bool validFrame(const RgbaFrame& f)
{
    const std::uint64_t bytes = std::uint64_t{f.width} * f.height * 4;
    return bytes != 0 && bytes <= sprayui::kDecodedLimit && f.pixels.size() == bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kit::bc::setThreadLimit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    EncodeOptions options;
    options.width = edgeFrom(in);
    options.height = edgeFrom(in);
    const SprayFormat formats[] = {SprayFormat::Dxt1OneBitAlpha, SprayFormat::Dxt5,   SprayFormat::Rgba8888,
                                   SprayFormat::Rgb888,          SprayFormat::Rgb565, SprayFormat::Bgra5551,
                                   SprayFormat::Bgra4444,        SprayFormat(1),      SprayFormat(13)};
    options.format = formats[in.byte() % std::size(formats)];
    const SamplingMode samplings[] = {SamplingMode::Default, SamplingMode::Point, SamplingMode::Trilinear,
                                      SamplingMode::Anisotropic, SamplingMode(4)};
    options.sampling = samplings[in.byte() % std::size(samplings)];
    // Mostly the editor's 2: the exhaustive fit of 3 (and of what counts as 3) is slow.
    const std::int32_t qualities[] = {2, 2, 2, 0, 1, 3, -1, 7};
    options.quality = qualities[in.byte() % 8];
    const std::uint8_t switches = in.byte();
    options.mipmaps = switches & 1;
    options.scaleToFit = switches & 2;
    options.verticalStrip = (switches & 0x0C) == 0x0C;
    options.dither = switches & 16;
    const std::uint32_t cancelAt = in.byte(); // the progress call that cancels

    FrameList frames(in.byte() % 4);
    for (RgbaFrame& f : frames)
        f = frameFrom(in);
    sprayui::CustomMips customMips;
    for (int entries = in.byte() % 3; entries > 0; --entries) {
        FrameList& list = customMips[in.byte() % 6];
        list.resize(in.byte() % 3);
        for (RgbaFrame& f : list)
            f = frameFrom(in);
    }

    std::string planError;
    sprayui::EncodePlan plan;
    try {
        plan = sprayui::planSpray(frames, options);
    } catch (const std::runtime_error& e) {
        planError = e.what();
    }

    std::atomic<bool> cancel{false};
    std::vector<std::uint32_t> progress;
    sprayui::EncodedSpray spray;
    std::string error;
    try {
        spray = sprayui::encodeSpray(frames, customMips, options, cancel, [&](std::uint32_t percent) {
            progress.push_back(percent);
            if (progress.size() == cancelAt) cancel = true;
        });
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    if (!planError.empty()) {
        FUZZ_CHECK(error == planError && progress.empty());
        return 0;
    }

    bool badCustom = false;
    for (const auto& [level, list] : customMips)
        for (const RgbaFrame& f : list)
            badCustom |= level < plan.mips && !validFrame(f);
    if (badCustom) {
        FUZZ_CHECK(error == "Invalid or oversized image dimensions");
        return 0;
    }
    // Progress reaches 95 per frame, then 100 after validation; a cancel before
    // the 100 ends the call.
    const std::size_t n = plan.frames;
    for (std::size_t f = 0; f < progress.size() && f < n; ++f)
        FUZZ_CHECK(progress[f] == (f + 1) * 95 / n);
    if (cancelAt >= 1 && cancelAt <= n) {
        FUZZ_CHECK(error == "Cancelled" && progress.size() == cancelAt);
        return 0;
    }
    if (!error.empty()) std::fprintf(stderr, "encode failed: %s\n", error.c_str());
    FUZZ_CHECK(error.empty() && progress.size() == n + 1 && progress.back() == 100);

    FUZZ_CHECK(spray.vtf.size() == plan.estimatedBytes && spray.vtf.size() <= sprayui::kSpraySizeLimit);
    FUZZ_CHECK(spray.width == plan.width && spray.height == plan.height && spray.frames == plan.frames &&
               spray.mips == plan.mips && spray.cropped == plan.cropped);

    // The 7.1 header byte for byte (the flags are checked below).
    const auto format = static_cast<std::int32_t>(options.format);
    std::vector<std::uint8_t> header(64, 0);
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, 0x00465456, 4);
    put(4, 7, 4);
    put(8, 1, 4);
    put(12, 64, 4);
    put(16, plan.width, 2);
    put(18, plan.height, 2);
    put(24, plan.frames, 2);
    for (std::size_t at : {32, 36, 40})
        put(at, 0x3E4CCCCD, 4);
    put(48, 0x3F800000, 4);
    put(52, format == 20 ? 13 : static_cast<std::uint32_t>(format), 4);
    put(56, plan.mips, 1);
    put(57, 0xFFFFFFFF, 4);
    FUZZ_CHECK(spray.vtf.size() >= 64);
    std::copy(spray.vtf.begin() + 20, spray.vtf.begin() + 24, header.begin() + 20);
    FUZZ_CHECK(std::equal(header.begin(), header.end(), spray.vtf.begin()));

    const kit::ParsedVtf vtf = kit::parseVtfBytes(spray.vtf, false, false);
    FUZZ_CHECK(kit::vtfIsValid(vtf));
    FUZZ_CHECK(kit::vtfWidth(vtf, 0) == plan.width && kit::vtfHeight(vtf, 0) == plan.height &&
               kit::vtfFrameCount(vtf) == plan.frames && kit::vtfMipCount(vtf) == plan.mips);
    FUZZ_CHECK(kit::vtfFormat(vtf) == (format == 20 ? 13 : format));
    const std::uint32_t fixed = static_cast<std::uint32_t>(options.sampling) | (plan.mips == 1 ? 0x30Cu : 0x20Cu);
    const std::uint32_t alphaFlag = format == 2 || format == 4 ? 0 : format == 20 || format == 21 ? 0x1000 : 0x2000;
    FUZZ_CHECK((kit::vtfFlags(vtf) | alphaFlag) == (fixed | alphaFlag));

    for (std::uint16_t f = 0; f < plan.frames; ++f)
        for (std::uint8_t m = 0; m < plan.mips; ++m) {
            const kit::Bytes image = kit::vtfImageRgba(vtf, m, f, 0, 0);
            FUZZ_CHECK(image.size() == std::size_t{kit::vtfWidth(vtf, m)} * kit::vtfHeight(vtf, m) * 4);
        }

    // The uncompressed formats give back every level as the rules build it:
    // level 0 the fitted (and cropped) frame or the custom image in rotation,
    // each further level the custom image or the full-colour level above it
    // resized, then reduced in colour; the alpha flag is set exactly when a
    // level holds a pixel that is not opaque.
    if (format == 20 || format == 15) return 0;
    const FrameList sources = options.verticalStrip ? sprayui::splitVerticalStrip(frames[0], options.height) : frames;
    const std::int32_t filter = options.sampling == SamplingMode::Point ? kit::resize_filter::Point : 0;
    bool translucent = false;
    for (std::uint16_t f = 0; f < plan.frames; ++f) {
        std::uint16_t w = plan.width, h = plan.height;
        std::vector<std::uint8_t> kept; // the level above, before colour reduction
        std::uint16_t keptWidth = 0, keptHeight = 0;
        for (std::uint8_t m = 0; m < plan.mips; ++m) {
            const auto custom = customMips.find(m);
            std::vector<std::uint8_t> level;
            if (custom != customMips.end() && !custom->second.empty()) {
                level = sprayui::fitFrame(custom->second[f % custom->second.size()], w, h, options.scaleToFit, filter);
            } else if (m == 0) {
                const auto fitWidth = static_cast<std::uint16_t>(w + (plan.cropped ? 4 : 0));
                level = sprayui::fitFrame(sources[f], fitWidth, h, options.scaleToFit, filter);
                if (plan.cropped) level = kit::cropImage(level, kit::format::Rgba8888, fitWidth, w, 2, h, h, 0);
            } else {
                level = kit::resizeImage(kept, kit::format::Rgba8888, keptWidth, w, keptHeight, h, false, true, filter,
                                         kit::resize_edge::Clamp);
            }
            kept = level;
            keptWidth = w;
            keptHeight = h;
            sprayui::quantizeFrame(level, w, format, options.dither);
            if (format == 2)
                for (std::size_t i = 3; i < level.size(); i += 4)
                    level[i] = 255;
            for (std::size_t i = 3; i < level.size(); i += 4)
                translucent |= level[i] != 255;
            kit::Bytes got = kit::vtfImageRgba(vtf, m, f, 0, 0);
            sprayui::quantizeFrame(got, w, format, false);
            FUZZ_CHECK(got == level);
            w = static_cast<std::uint16_t>(std::max(1, w / 2));
            h = static_cast<std::uint16_t>(std::max(1, h / 2));
        }
    }
    if (format != 2 && format != 4) FUZZ_CHECK(((kit::vtfFlags(vtf) & alphaFlag) != 0) == translucent);
    return 0;
}
