// The URL split: the scheme and path against the rule that finds them, the
// host within the authority, an exact port within the port range, and a plain
// URL rebuilt from its parts, which must split into the same parts again.
#include <string>

#include "platform/winhttp/url.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using kestrava::winhttp::UrlBytes;

std::string rebuilt(const UrlBytes& url)
{
    const bool bracketed = url.host.find(':') != std::string::npos || url.host.starts_with('[');
    return (url.secure ? "https://" : "http://") + (bracketed ? "[" + url.host + "]" : url.host) + ":" +
           std::to_string(url.port) + url.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const UrlBytes u = kestrava::winhttp::splitUrl(url);

    const bool https = url.starts_with("https://");
    const bool http = url.starts_with("http://");
    FUZZ_CHECK(u.scheme == (https || http));
    FUZZ_CHECK(u.secure == https);
    const std::string_view rest = url.substr(https ? 8 : http ? 7 : 0);
    const std::size_t slash = rest.find('/');
    FUZZ_CHECK(slash == std::string_view::npos ? u.path == "/" : u.path == rest.substr(slash));
    FUZZ_CHECK(rest.substr(0, slash).find(u.host) != std::string_view::npos);
    if (u.exactPort) FUZZ_CHECK(u.port >= 0 && u.port <= 65535);

    if (kestrava::winhttp::isPlainUrl(u)) {
        const UrlBytes again = kestrava::winhttp::splitUrl(rebuilt(u));
        FUZZ_CHECK(again.scheme && again.secure == u.secure && again.host == u.host && again.port == u.port &&
                   again.path == u.path && kestrava::winhttp::isPlainUrl(again));
    }
    return 0;
}
