#include "platform/winhttp/url.h"

namespace kestrava::winhttp {
namespace {

constexpr std::uint32_t kLargestPort = 65535;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The blanks that the runtime's atol skips: space, tab, LF, VT, FF and CR.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number at the front of `text` as the Windows runtime's atol reads it:
// blanks, a sign, then decimal digits, wrapping at 32 bits.
std::int32_t leadingNumber(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    std::uint32_t value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at)
        value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

bool isExactPort(std::string_view text)
{
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > kLargestPort) return false;
    }
    return true;
}

void takePort(std::string_view text, UrlBytes& url)
{
    url.port = leadingNumber(text);
    url.exactPort = isExactPort(text);
}

} // namespace

UrlBytes splitUrl(std::string_view url)
{
    UrlBytes result;
    std::string_view rest = url;
    if (rest.starts_with("https://")) {
        result.scheme = true;
        result.secure = true;
        result.port = 443;
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        result.scheme = true;
        rest.remove_prefix(7);
    }
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    result.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    if (authority.starts_with('[')) {
        // An IPv6 literal: the host is what the brackets enclose, which is the
        // form the stack connects to. Anything but a port after them leaves no host.
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return result;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return result;
        result.host = authority.substr(1, close - 1);
        if (!after.empty()) takePort(after.substr(1), result);
        return result;
    }
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) takePort(authority.substr(colon + 1), result);
    result.host = authority.substr(0, colon);
    return result;
}

bool isPlainUrl(const UrlBytes& url)
{
    return url.scheme && !url.host.empty() && url.host.find('@') == std::string::npos && url.exactPort;
}

} // namespace kestrava::winhttp
