#include "agent/base/hex.h"

#include <random>

namespace kestrava {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

} // namespace

std::string toHex(std::span<const std::uint8_t> bytes)
{
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0xF]);
    }
    return hex;
}

bool isLowerHex(std::string_view text, std::size_t length)
{
    return text.size() == length && text.find_first_not_of(kHexDigits) == std::string_view::npos;
}

std::string randomHex(std::size_t byteCount)
{
    std::random_device source;
    std::string hex;
    hex.reserve(byteCount * 2);
    for (std::size_t i = 0; i < byteCount; ++i) {
        const auto byte = static_cast<std::uint8_t>(source() & 0xFF);
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0xF]);
    }
    return hex;
}

} // namespace kestrava
