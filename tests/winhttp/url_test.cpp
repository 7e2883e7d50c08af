/*
 * Table-driven tests of splitUrl, which cuts a URL string into scheme flags, host, port and path,
 * and of isPlainUrl, which judges that split result. Each Case row holds one input URL and every
 * expected field. The loop splits each row's URL, compares each field, then passes the same split
 * to isPlainUrl. A second test checks that a very long path and a long zero-padded port are taken
 * whole and parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/winhttp/url.h"

namespace kestrava::winhttp {
namespace {

struct Case {
    std::string url;
    bool scheme;
    bool secure;
    std::string host;
    // With no port text the rows expect 443 for https and 80 otherwise, and an empty port after
    // ':' gives 0. Out-of-range digits wrap modulo 2^32: 4294967376 is 2^32 plus 80, so it reads
    // as 80.
    std::int32_t port;
    std::string path;
    // True when the port is absent, empty, or only digits worth at most 65535; leading zeros are
    // allowed, as the "08080" row shows.
    bool exactPort;
    // Expected isPlainUrl result. Across the rows it is never true without a scheme, a non-empty
    // host and an exact port, and a host holding '@' is rejected too.
    bool plain;
};

TEST(SplitUrl, SplitsSchemeHostPortAndPath)
{
    const Case cases[] = {
        {"https://example.com/v1/x?a=b", true, true, "example.com", 443, "/v1/x?a=b", true, true},
        {"http://example.com:8080", true, false, "example.com", 8080, "/", true, true},
        {"http://Example.COM:08080/a b#f", true, false, "Example.COM", 8080, "/a b#f", true, true},
        {"http://h:65535/", true, false, "h", 65535, "/", true, true},
        {"http://h:0/", true, false, "h", 0, "/", true, true},
        {"http://h:/x", true, false, "h", 0, "/x", true, true},
        // The host ends only at ':' or '/': a query or fragment without a
        // path is the host's, or the port's.
        {"http://example.com?q", true, false, "example.com?q", 80, "/", true, true},
        {"http://h:80?q", true, false, "h", 80, "/", false, false},
        {"http://h:80#f", true, false, "h", 80, "/", false, false},
        {"http://h:80\\x", true, false, "h", 80, "/", false, false},
        // No scheme: host, port and path, without TLS. Capitals are no scheme.
        {"example.com/path", false, false, "example.com", 80, "/path", true, false},
        {"HTTPS://example.com/x", false, false, "HTTPS", 0, "//example.com/x", true, false},
        {"ftp://h/x", false, false, "ftp", 0, "//h/x", true, false},
        {"/v1/x", false, false, "", 80, "/v1/x", true, false},
        {"", false, false, "", 80, "/", true, false},
        {"https://", true, true, "", 443, "/", true, false},
        {"http://", true, false, "", 80, "/", true, false},
        {"http:///x", true, false, "", 80, "/x", true, false},
        {"http://:81/x", true, false, "", 81, "/x", true, false},
        // The port as the Windows runtime's atol reads it; only digits up to
        // 65535 and nothing else are exact.
        {"http://h:12ab/x", true, false, "h", 12, "/x", false, false},
        {"http://h:x12/x", true, false, "h", 0, "/x", false, false},
        {"http://h: \t+81/x", true, false, "h", 81, "/x", false, false},
        {"http://h:\n\v\f\r81/x", true, false, "h", 81, "/x", false, false},
        {"http://h:-1/x", true, false, "h", -1, "/x", false, false},
        {"http://h:--1/x", true, false, "h", 0, "/x", false, false},
        {"http://h:0x50/x", true, false, "h", 0, "/x", false, false},
        {"https://h:65536", true, true, "h", 65536, "/", false, false},
        {"https://h:99999", true, true, "h", 99999, "/", false, false},
        {"http://h:2147483647/x", true, false, "h", 2147483647, "/x", false, false},
        {"http://h:2147483648/x", true, false, "h", -2147483647 - 1, "/x", false, false},
        {"http://h:-2147483649/x", true, false, "h", 2147483647, "/x", false, false},
        {"http://h:4294967376/x", true, false, "h", 80, "/x", false, false},
        {"http://h:99999999999/x", true, false, "h", 1215752191, "/x", false, false},
        {"http://h:-99999999999/x", true, false, "h", -1215752191, "/x", false, false},
        {"http://h:1:2/x", true, false, "h", 1, "/x", false, false},
        // A user name is read as the host, or the port: never plain.
        {"http://user@h/x", true, false, "user@h", 80, "/x", true, false},
        {"http://user:pw@h:81/x", true, false, "user", 0, "/x", false, false},
        {"http://h:81@evil:82/x", true, false, "h", 81, "/x", false, false},
        // IPv6 literals come without their brackets; anything but a port
        // after them leaves no host.
        {"http://[::1]:41483/x", true, false, "::1", 41483, "/x", true, true},
        {"https://[2001:db8::a]/v1?a=b", true, true, "2001:db8::a", 443, "/v1?a=b", true, true},
        {"http://[::1]", true, false, "::1", 80, "/", true, true},
        {"http://[::1]:/x", true, false, "::1", 0, "/x", true, true},
        {"http://[::1]:8x/x", true, false, "::1", 8, "/x", false, false},
        {"[::1]:8080/p", false, false, "::1", 8080, "/p", true, false},
        {"http://[::1/x", true, false, "", 80, "/x", true, false},
        {"http://[::1]x:80/x", true, false, "", 80, "/x", true, false},
        {"http://[]:81/x", true, false, "", 81, "/x", true, false},
        {"http://::1:80/x", true, false, "", 0, "/x", false, false},
        // Bytes are bytes: no decoding, no escaping.
        {"http://h/\xC3\xA9\r\n%zz", true, false, "h", 80, "/\xC3\xA9\r\n%zz", true, true},
        {std::string("http://h\0:81/x", 14), true, false, std::string("h\0", 2), 81, "/x", true, true},
    };
    // SCOPED_TRACE tags any failing expectation with the row's URL, since every row is checked by
    // the same lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlBytes u = splitUrl(c.url);
        EXPECT_EQ(u.scheme, c.scheme);
        EXPECT_EQ(u.secure, c.secure);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
        EXPECT_EQ(u.exactPort, c.exactPort);
        // isPlainUrl gets the split result, not the string, so it is judged on exactly what
        // splitUrl produced.
        EXPECT_EQ(isPlainUrl(u), c.plain);
    }
}

TEST(SplitUrl, TakesAVeryLongUrlWhole)
{
    // A path of 100001 bytes must come back unchanged, with the host and port still split off in
    // front of it.
    const std::string path = "/" + std::string(100000, 'a');
    const UrlBytes u = splitUrl("https://h:8443" + path);
    EXPECT_EQ(u.host, "h");
    EXPECT_EQ(u.port, 8443);
    EXPECT_EQ(u.path, path);
    EXPECT_TRUE(isPlainUrl(u));
    // 100000 leading zeros before 80 still give port 80 and an exact port, so exactness rests on
    // the value, not on the digit count.
    const UrlBytes longPort = splitUrl("http://h:" + std::string(100000, '0') + "80/x");
    EXPECT_EQ(longPort.port, 80);
    EXPECT_TRUE(longPort.exactPort);
}

} // namespace
} // namespace kestrava::winhttp
