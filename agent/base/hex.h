#pragma once
// Lower-case hex texts: encoding, the cache-name rule and random names.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrava {

// Each byte as two lower-case hex digits.
std::string toHex(std::span<const std::uint8_t> bytes);

// Exactly `length` characters, each 0-9 or a-f.
bool isLowerHex(std::string_view text, std::size_t length);

// A cache name: 8 lower-case hex digits.
inline bool isCacheName(std::string_view name) { return isLowerHex(name, 8); }

// 2 × byteCount lower-case hex digits from the platform's random source.
std::string randomHex(std::size_t byteCount);

// 32 random hex digits: names of temporary files and sign-in requests.
inline std::string randomHex32() { return randomHex(16); }

} // namespace kestrava
