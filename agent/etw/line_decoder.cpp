/*
 * Splits the pipe's bytes into eight-digit names. A partial line and its broken flag persist
 * between feed calls, so a record split across reads still decodes.
 */
#include "agent/etw/line_decoder.h"

namespace kestrava::etw {

namespace {
constexpr std::size_t kNameLength = 8;

bool isLowerHex(std::uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f'); }
} // namespace

std::vector<std::string> LineDecoder::feed(std::span<const std::uint8_t> bytes)
{
    std::vector<std::string> names;
    for (const std::uint8_t b : bytes) {
        if (b == '\n') {
            if (!bad && line.size() == kNameLength) names.push_back(line);
            line.clear();
            bad = false;
        } else if (!bad) {
            // A ninth character, an upper-case digit or any other byte breaks the line until its
            // line feed.
            if (line.size() < kNameLength && isLowerHex(b))
                line.push_back(static_cast<char>(b));
            else
                bad = true;
        }
    }
    return names;
}

void LineDecoder::reset()
{
    line.clear();
    bad = false;
}

} // namespace kestrava::etw
