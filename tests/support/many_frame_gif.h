#pragma once
// A GIF of very many 1 x 1 frames, the kind of file whose decoder reads every
// frame for minutes when it opens it. Written frame by frame, so that millions
// of frames cost no more memory than a few thousand.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace sprayui::test {

// `frames` white 1 x 1 frames, each after a control extension (delay
// 0.02 s), into `path`; the file's size in bytes, 0 when it cannot be written.
inline std::uint64_t writeManyFrameGif(const std::filesystem::path& path, std::uint64_t frames)
{
    // Signature, a 1 x 1 screen with a global table of black and white.
    constexpr std::uint8_t kHead[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    // The control extension, the image descriptor, LZW code size 2 and one
    // sub-block with the codes clear, 1, end.
    constexpr std::uint8_t kFrame[] = {0x21, 0xF9, 4, 0, 2, 0, 0, 0, 0x2C, 0,    0, 0,
                                       0,    1,    0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0};
    constexpr std::uint64_t kBlockFrames = 4096;
    std::string block;
    for (std::uint64_t i = 0; i < kBlockFrames; ++i)
        block.append(std::begin(kFrame), std::end(kFrame));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kHead), sizeof(kHead));
    for (std::uint64_t written = 0; written < frames; written += kBlockFrames) {
        const std::uint64_t count = std::min(kBlockFrames, frames - written);
        out.write(block.data(), static_cast<std::streamsize>(count * sizeof(kFrame)));
    }
    out.put(0x3B);
    out.flush();
    return out ? static_cast<std::uint64_t>(out.tellp()) : 0;
}

} // namespace sprayui::test
