/*
 * Checks that UTF-8 and wide strings convert both ways, that empty input stays empty, and that an
 * invalid byte becomes the replacement character.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/base/text.h"

namespace kestrava {
namespace {

TEST(TextConversion, RoundTripsUtf8AndReplacesInvalidBytes)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8ToWide(text), std::wstring(L"a\u00e9\u20ac\U0001F600"));
    EXPECT_EQ(wideToUtf8(utf8ToWide(text)), text);
    EXPECT_EQ(utf8ToWide(""), L"");
    EXPECT_EQ(wideToUtf8(L""), "");
    EXPECT_EQ(utf8ToWide("a\xFF"), std::wstring(L"a\uFFFD"));
}

} // namespace
} // namespace kestrava
