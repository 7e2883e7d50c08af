#pragma once
// Hashes by which sprays are named: SHA-256 towards the web service, CRC-32
// and the cache name the game gives a downloaded spray, and where the game
// keeps the spray of a cache name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kestrava {

// SHA-256 of a buffer held whole in memory; writes the 32-byte digest.
void sha256(const std::uint8_t* data, std::size_t length, std::uint8_t (&digest)[32]);

// One SHA-256 compression of a 64-byte block into the eight state words.
void sha256Transform(std::uint32_t (&state)[8], const std::uint8_t* block);

// The digest as 64 lower-case hex digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

// CRC-32 of IEEE 802.3 / zlib (reflected 0xEDB88320, init and final XOR ~0).
std::uint32_t crc32(const std::uint8_t* data, std::size_t length);

// The cache name of a file with this CRC: the complement's bytes, least
// significant first, as 8 lower-case hex digits, then a NUL.
void cacheNameFromCrc(std::uint32_t crc, char (&name)[9]);

// gameDir / download / user_custom / first two characters / name + ".dat".
std::filesystem::path cachedSprayPath(const std::filesystem::path& gameDir, std::string_view name);

} // namespace kestrava
