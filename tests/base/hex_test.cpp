/*
 * Tests the hex helpers: toHex writes each byte as two lower-case digits, isCacheName accepts
 * exactly eight lower-case hex digits and nothing else, and randomHex and randomHex32 give
 * lower-case hex of two digits per byte or 32 characters, differing from draw to draw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent/base/hex.h"

namespace kestrava {
namespace {

TEST(Hex, EncodesEachByteAsTwoLowerCaseDigits)
{
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x12};
    EXPECT_EQ(toHex(bytes), "000fa0ff12");
    EXPECT_EQ(toHex({}), "");
}

TEST(Hex, CacheNamesAreEightLowerCaseHexDigits)
{
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"0123abcd", true},   {"ffffffff", true},  {"0123ABCD", false}, {"0123abc", false},
        {"0123abcde", false}, {"0123abcg", false}, {"", false},         {"../../x1", false},
    };
    // Upper case, seven or nine characters, a non-hex letter, an empty name and a path-like name
    // must all fail; the streamed name shows which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(isCacheName(c.name), c.valid) << c.name;
}

TEST(RandomHex, GivesTwoLowerCaseDigitsPerByte)
{
    EXPECT_EQ(randomHex(0), "");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string id = randomHex(32);
        ASSERT_EQ(id.size(), 64u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    // All twenty draws must be distinct.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(RandomHex32, LowerCaseHexAndDifferentEachTime)
{
    const std::string a = randomHex32();
    const std::string b = randomHex32();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace kestrava
