#pragma once
// URLs split into their parts, the one way that the web-service client and
// the update library read them. Free of Windows headers, so that it builds,
// and is tested and fuzzed, in every preset.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrava::winhttp {

// A URL split into its bytes. Only "http://" and "https://" count as a
// scheme, in lower case; without one the whole text is read as host, port and
// path. The host ends at the first ':' (its port) or '/' (its path).
struct UrlBytes {
    bool scheme = false;
    bool secure = false;    // the scheme is "https://"
    std::string host;       // an IPv6 literal without its brackets
    std::int32_t port = 80; // 443 when secure, or the number after the host's ':' as atol reads it
    std::string path;       // from the first '/' after the host to the end, query included; "/" when none
    // What follows the host's ':' is a port and nothing else: decimal digits
    // up to 65535, or none. True when there is no ':'.
    bool exactPort = true;
};

UrlBytes splitUrl(std::string_view url);

// Whether `url` is one as the system writes them: http or https, a host with
// no user name, and an exact port when one is written.
bool isPlainUrl(const UrlBytes& url);

// What a request is opened for: host and path as the stack takes them.
struct Url {
    bool secure = false;
    std::wstring host;
    std::int32_t port = 80; // narrowed to 16 bits when the connection is opened
    std::wstring path;
};

} // namespace kestrava::winhttp
