// What the fuzz targets share: a reader that takes fields from the front of
// the input (zeros once it runs out, so short inputs stay meaningful) and a
// check that reports what broke before it aborts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : bytes(data, size) {}

    std::uint8_t byte() { return bytes.empty() ? 0 : take(1)[0]; }
    bool flag() { return (byte() & 1) != 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
    std::uint64_t u64() { return u32() | static_cast<std::uint64_t>(u32()) << 32; }
    double real()
    {
        const std::uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Up to `count` bytes.
    std::span<const std::uint8_t> take(std::size_t count)
    {
        const std::span<const std::uint8_t> head = bytes.first(std::min(count, bytes.size()));
        bytes = bytes.subspan(head.size());
        return head;
    }
    std::string text(std::size_t count)
    {
        const std::span<const std::uint8_t> head = take(count);
        return {head.begin(), head.end()};
    }
    std::span<const std::uint8_t> rest() { return take(bytes.size()); }
    std::size_t left() const { return bytes.size(); }

private:
    std::span<const std::uint8_t> bytes;
};

inline std::string_view asText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : fuzz::fail(#condition, __FILE__, __LINE__))
