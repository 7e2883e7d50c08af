#pragma once
// Decodes the monitor pipe's stream: each record is exactly eight lower-case
// hex digits and a line feed; anything else is dropped at its line feed.
// Windows-free.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrava::etw {

class LineDecoder {
public:
    // The names completed within these bytes; a partial record is kept.
    std::vector<std::string> feed(std::span<const std::uint8_t> bytes);
    void reset();

private:
    std::string line; // at most 8 characters
    bool bad = false; // the current line is already broken
};

} // namespace kestrava::etw
