#pragma once
// Spray-like bytes, their names and zstd frames of them. Windows-free.

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <string>

#include "agent/game/hashes.h"

namespace kestrava::test {

// Spray-like bytes: the VTF signature, then a pattern that `salt` varies.
inline std::string sprayBytes(std::size_t size, char salt = 0)
{
    std::string bytes("VTF\0", 4);
    for (std::size_t i = 4; i < size; ++i)
        bytes += static_cast<char>((i * 13 + salt) % 251);
    return bytes;
}

inline std::uint32_t crcOf(const std::string& bytes)
{
    return crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

inline std::string cacheNameOf(const std::string& bytes)
{
    char name[9];
    cacheNameFromCrc(crcOf(bytes), name);
    return name;
}

inline std::string shaOf(const std::string& bytes)
{
    return sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// One zstd frame, with or without its content size.
inline std::string zstdFrame(const std::string& content, bool declareSize = true)
{
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, declareSize ? 1 : 0);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    const std::size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(size));
    frame.resize(size);
    return frame;
}

} // namespace kestrava::test
