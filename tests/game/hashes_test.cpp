#include <gtest/gtest.h>

#include <string>

#include "agent/game/hashes.h"

namespace kestrava {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string cacheName(std::uint32_t crc)
{
    char name[9];
    cacheNameFromCrc(crc, name);
    return name;
}

struct ShaCase {
    std::string input;
    const char* hex;
};

TEST(Sha256, StandardVectorsAndPaddingBoundaries)
{
    std::string allBytes;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 256; ++i)
            allBytes.push_back(static_cast<char>(i));
    const ShaCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 55 bytes fit one padded block, 56 need two; 64 is a whole block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {allBytes, "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha256Hex(bytesOf(c.input)), c.hex) << "length " << c.input.size();
}

TEST(Sha256, RawDigestIsBigEndianStateWords)
{
    std::uint8_t digest[32];
    const std::string abc = "abc";
    sha256(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size(), digest);
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[1], 0x78);
    EXPECT_EQ(digest[31], 0xad);
}

struct CrcCase {
    std::string input;
    std::uint32_t crc;
    const char* name;
};

TEST(Crc32, VectorsAndCacheNames)
{
    const CrcCase cases[] = {
        {"", 0x00000000u, "ffffffff"},
        {"123456789", 0xCBF43926u, "d9c60b34"},
        {"abc", 0x352441C2u, "3dbedbca"},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u, nullptr},
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.input.data());
        const std::uint32_t crc = crc32(data, c.input.size());
        EXPECT_EQ(crc, c.crc) << c.input;
        if (c.name) {
            EXPECT_EQ(cacheName(crc), c.name) << c.input;
        }
    }
}

TEST(CacheName, ComplementLeastSignificantByteFirst)
{
    EXPECT_EQ(cacheName(0x00000000u), "ffffffff");
    EXPECT_EQ(cacheName(0xFFFFFFFFu), "00000000");
    EXPECT_EQ(cacheName(0xFFFFFF00u), "ff000000");
    EXPECT_EQ(cacheName(0xEDCBA987u), "78563412");
}

} // namespace
} // namespace kestrava
