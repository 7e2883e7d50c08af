#pragma once
// GIF and AVI files written by the tests: a GIF writer with uncompressed LZW
// codes and a RIFF writer for 32-bit uncompressed AVI clips.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/import_fixtures.h"

namespace sprayui::test {

struct GifFrameSpec {
    std::uint16_t left = 0, top = 0, width = 1, height = 1;
    std::vector<std::uint8_t> indexes; // width * height palette indexes
    bool control = false;              // write a graphic control extension
    std::uint8_t disposal = 0;
    bool transparent = false;
    std::uint8_t transparentIndex = 0;
    std::uint16_t delay = 10; // hundredths of a second
    std::vector<std::uint32_t>
        localPalette{};              // a local colour table of 2, 4, ... 256 colours (0xRRGGBB) when not empty
    std::vector<Bytes> extensions{}; // written after the control extension, as they are
};

// An extension block: introducer, label, its sub-blocks (each under 256
// bytes), terminator.
inline Bytes gifExtension(std::uint8_t label, const std::vector<std::string>& subBlocks)
{
    Bytes out{0x21, label};
    for (const std::string& block : subBlocks) {
        out.push_back(static_cast<std::uint8_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.push_back(0);
    return out;
}

// A GIF89a file with a global palette of up to 256 colours (0xRRGGBB).
inline Bytes gifFile(std::uint16_t width, std::uint16_t height, const std::vector<std::uint32_t>& palette,
                     std::uint8_t backgroundIndex, const std::vector<GifFrameSpec>& frames)
{
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    append16(out, width);
    append16(out, height);
    std::uint8_t sizeBits = 0;
    while ((2u << sizeBits) < palette.size())
        ++sizeBits;
    out.push_back(static_cast<std::uint8_t>(0x80 | 0x70 | sizeBits));
    out.push_back(backgroundIndex);
    out.push_back(0);
    for (std::uint32_t i = 0; i < (2u << sizeBits); ++i) {
        const std::uint32_t rgb = i < palette.size() ? palette[i] : 0;
        out.push_back(static_cast<std::uint8_t>(rgb >> 16));
        out.push_back(static_cast<std::uint8_t>(rgb >> 8));
        out.push_back(static_cast<std::uint8_t>(rgb));
    }
    for (const auto& frame : frames) {
        if (frame.control) {
            out.insert(out.end(), {0x21, 0xF9, 0x04});
            out.push_back(static_cast<std::uint8_t>((frame.disposal << 2) | (frame.transparent ? 1 : 0)));
            append16(out, frame.delay);
            out.push_back(frame.transparentIndex);
            out.push_back(0);
        }
        for (const Bytes& extension : frame.extensions)
            out.insert(out.end(), extension.begin(), extension.end());
        out.push_back(0x2C);
        append16(out, frame.left);
        append16(out, frame.top);
        append16(out, frame.width);
        append16(out, frame.height);
        std::uint8_t localBits = 0;
        while ((2u << localBits) < frame.localPalette.size())
            ++localBits;
        out.push_back(static_cast<std::uint8_t>(frame.localPalette.empty() ? 0 : 0x80 | localBits));
        for (const std::uint32_t rgb : frame.localPalette) {
            out.push_back(static_cast<std::uint8_t>(rgb >> 16));
            out.push_back(static_cast<std::uint8_t>(rgb >> 8));
            out.push_back(static_cast<std::uint8_t>(rgb));
        }
        // 9-bit codes, a clear code before every 200 literals so the code
        // width never grows.
        constexpr std::uint32_t kClear = 256, kEnd = 257;
        out.push_back(8);
        Bytes packed;
        std::uint32_t bitBuffer = 0, bitCount = 0;
        const auto emit = [&](std::uint32_t code) {
            bitBuffer |= code << bitCount;
            bitCount += 9;
            while (bitCount >= 8) {
                packed.push_back(static_cast<std::uint8_t>(bitBuffer));
                bitBuffer >>= 8;
                bitCount -= 8;
            }
        };
        for (size_t i = 0; i < frame.indexes.size(); ++i) {
            if (i % 200 == 0) emit(kClear);
            emit(frame.indexes[i]);
        }
        emit(kEnd);
        if (bitCount > 0) packed.push_back(static_cast<std::uint8_t>(bitBuffer));
        for (size_t at = 0; at < packed.size(); at += 255) {
            const size_t n = std::min<size_t>(255, packed.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

inline void appendFourCc(Bytes& out, const char* code) { out.insert(out.end(), code, code + 4); }

inline Bytes riffChunk(const char* id, const Bytes& body)
{
    Bytes out;
    appendFourCc(out, id);
    append32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

inline Bytes riffList(const char* type, const Bytes& body)
{
    Bytes content;
    appendFourCc(content, type);
    content.insert(content.end(), body.begin(), body.end());
    return riffChunk("LIST", content);
}

// An uncompressed 32-bit AVI; frames are top-down RGBA images that are
// stored bottom-up as BGRA, as the format wants.
inline Bytes aviFile(std::uint32_t width, std::uint32_t height, std::uint32_t framesPerSecond,
                     const std::vector<Bytes>& framesRgba)
{
    const std::uint32_t frameBytes = width * height * 4;
    const auto frameCount = static_cast<std::uint32_t>(framesRgba.size());

    Bytes avih;
    for (std::uint32_t v : {1000000u / framesPerSecond, frameBytes * framesPerSecond, 0u, 0x10u, frameCount, 0u, 1u,
                            frameBytes, width, height, 0u, 0u, 0u, 0u}) {
        append32(avih, v);
    }
    Bytes strh;
    appendFourCc(strh, "vids");
    appendFourCc(strh, "DIB ");
    for (std::uint32_t v : {0u, 0u, 0u, 1u, framesPerSecond, 0u, frameCount, frameBytes, 0xFFFFFFFFu, 0u}) {
        append32(strh, v);
    }
    for (std::uint32_t v : {0u, 0u, width, height})
        append16(strh, v);
    Bytes strf;
    for (std::uint32_t v : {40u, width, height})
        append32(strf, v);
    append16(strf, 1);
    append16(strf, 32);
    for (std::uint32_t v : {0u, frameBytes, 0u, 0u, 0u, 0u})
        append32(strf, v);

    const Bytes header = riffList("hdrl", [&] {
        Bytes body = riffChunk("avih", avih);
        const Bytes stream = riffList("strl", [&] {
            Bytes s = riffChunk("strh", strh);
            const Bytes f = riffChunk("strf", strf);
            s.insert(s.end(), f.begin(), f.end());
            return s;
        }());
        body.insert(body.end(), stream.begin(), stream.end());
        return body;
    }());

    Bytes movi;
    Bytes index;
    for (const auto& rgba : framesRgba) {
        Bytes dib;
        for (std::uint32_t row = 0; row < height; ++row) {
            const std::uint8_t* src = rgba.data() + std::uint64_t{height - 1 - row} * width * 4;
            for (std::uint32_t x = 0; x < width; ++x, src += 4)
                dib.insert(dib.end(), {src[2], src[1], src[0], 0});
        }
        appendFourCc(index, "00db");
        append32(index, 0x10);
        append32(index, static_cast<std::uint32_t>(movi.size() + 4));
        append32(index, frameBytes);
        const Bytes chunk = riffChunk("00db", dib);
        movi.insert(movi.end(), chunk.begin(), chunk.end());
    }

    Bytes body;
    appendFourCc(body, "AVI ");
    body.insert(body.end(), header.begin(), header.end());
    const Bytes moviList = riffList("movi", movi);
    body.insert(body.end(), moviList.begin(), moviList.end());
    const Bytes idx = riffChunk("idx1", index);
    body.insert(body.end(), idx.begin(), idx.end());
    return riffChunk("RIFF", body);
}

} // namespace sprayui::test
