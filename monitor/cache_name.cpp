#include "monitor/cache_name.h"

namespace kestrava::monitor {
namespace {

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool isLowerHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

bool equalsFolded(std::u16string_view text, std::u16string_view lower)
{
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (foldAscii(text[i]) != lower[i]) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> cacheNameFromPath(std::u16string_view path)
{
    // Only the tail counts: \user_custom\ (13) XY (2) \ (1) name (8) .dat (4).
    constexpr size_t kTailLength = 28;
    const size_t n = path.size();
    if (n < kTailLength) return std::nullopt;
    if (!equalsFolded(path.substr(n - 28, 13), u"\\user_custom\\")) return std::nullopt;
    if (path[n - 13] != u'\\') return std::nullopt;

    std::string name;
    name.reserve(8);
    for (size_t i = n - 12; i < n - 4; ++i) {
        const char16_t c = foldAscii(path[i]);
        if (!isLowerHexDigit(c)) return std::nullopt;
        name.push_back(static_cast<char>(c));
    }
    if (foldAscii(path[n - 15]) != name[0] || foldAscii(path[n - 14]) != name[1]) return std::nullopt;
    if (!equalsFolded(path.substr(n - 4), u".dat")) return std::nullopt;
    return name;
}

} // namespace kestrava::monitor
