#include <gtest/gtest.h>

#include <string>

#include "agent/game/spray_index.h"

namespace kestrava {
namespace {

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

struct LoadCase {
    const char* what;
    std::string text;
    bool loads;
    SprayIndexEntry expected;
};

TEST(SprayIndexText, LineRules)
{
    const LoadCase cases[] = {
        {"plain", kHashA + " 3dbedbca 352441c2 3 0\n", true, {kHashA, "3dbedbca", 0x352441c2, 3, 0}},
        {"CR LF and no final LF", kHashA + " n1 1 2 3\r", true, {kHashA, "n1", 1, 2, 3}},
        {"tabs and runs of spaces", "\t " + kHashA + "\t\tn1  0001 2\t-3 \n", true, {kHashA, "n1", 1, 2, -3}},
        {"six fields", kHashA + " n1 1 2 3 extra\n", true, {kHashA, "n1", 1, 2, 3}},
        {"four fields", kHashA + " n1 1 2\n", false, {}},
        {"empty line", "\n", false, {}},
        {"hex with 0x", kHashA + " n1 0xFFFFFFFF 2 3\n", true, {kHashA, "n1", 0xFFFFFFFFu, 2, 3}},
        {"hex with 0X", kHashA + " n1 0X1a 2 3\n", true, {kHashA, "n1", 0x1a, 2, 3}},
        {"0x without digits reads the zero", kHashA + " n1 0xzz 2 3\n", true, {kHashA, "n1", 0, 2, 3}},
        {"minus one in the crc", kHashA + " n1 -1 2 3\n", true, {kHashA, "n1", 0xFFFFFFFFu, 2, 3}},
        {"minus one in the size", kHashA + " n1 1 -1 3\n", true, {kHashA, "n1", 1, UINT64_MAX, 3}},
        {"plus sign", kHashA + " n1 +a +2 +3\n", true, {kHashA, "n1", 0xa, 2, 3}},
        {"trailing text after numbers", kHashA + " n1 12zz 12ab 7x\n", true, {kHashA, "n1", 0x12, 12, 7}},
        {"crc not a number", kHashA + " n1 zz 2 3\n", false, {}},
        {"crc over 32 bits", kHashA + " n1 100000000 2 3\n", false, {}},
        {"negative crc over 32 bits", kHashA + " n1 -100000000 2 3\n", false, {}},
        {"size at the 64-bit limit", kHashA + " n1 1 18446744073709551615 3\n", true, {kHashA, "n1", 1, UINT64_MAX, 3}},
        {"size over 64 bits", kHashA + " n1 1 18446744073709551616 3\n", false, {}},
        {"size not a number", kHashA + " n1 1 x 3\n", false, {}},
        {"modified at the signed limits",
         kHashA + " n1 1 2 -9223372036854775808\n",
         true,
         {kHashA, "n1", 1, 2, INT64_MIN}},
        {"modified over the signed range", kHashA + " n1 1 2 9223372036854775808\n", false, {}},
        {"modified under the signed range", kHashA + " n1 1 2 -9223372036854775809\n", false, {}},
        {"sign alone", kHashA + " n1 1 2 -\n", false, {}},
    };
    for (const auto& c : cases) {
        const SprayIndex index = SprayIndex::parse(c.text);
        const auto all = index.entries();
        if (!c.loads) {
            EXPECT_TRUE(all.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0], c.expected) << c.what;
    }
}

TEST(SprayIndexText, BadLineDoesNotStopLaterLines)
{
    const SprayIndex index =
        SprayIndex::parse(kHashA + " n1 zz 1 0\n" + kHashA + " n2 100000000 1 0\n" + kHashB + " n3 3 4 5\n");
    const auto all = index.entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "n3");
}

TEST(SprayIndexText, LaterDuplicateWins)
{
    const SprayIndex index = SprayIndex::parse(kHashA + " n1 1 2 3\n" + kHashB + " n1 4 5 6\n");
    const auto* e = index.find("n1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e, (SprayIndexEntry{kHashB, "n1", 4, 5, 6}));
    EXPECT_EQ(index.entries().size(), 1u);
}

TEST(SprayIndexText, FormatIsSortedSingleSpacedCrLf)
{
    SprayIndex index;
    index.put({kHashB, "ffffffff", 0, 0, 0});
    index.put({kHashA, "3dbedbca", 0x352441c2, 3, 0});
    index.put({kHashA, "00000001", 1, 18446744073709551615u, -5});
    EXPECT_EQ(index.format(), kHashA + " 00000001 00000001 18446744073709551615 -5\r\n" + kHashA +
                                  " 3dbedbca 352441c2 3 0\r\n" + kHashB + " ffffffff 00000000 0 0\r\n");
    EXPECT_EQ(SprayIndex().format(), "");
}

TEST(SprayIndexText, RoundTripKeepsEveryEntry)
{
    SprayIndex index;
    index.put({kHashA, "3dbedbca", 0x352441c2, 3, 133000000000000000});
    index.put({kHashB, "d9c60b34", 0xCBF43926u, 524288, INT64_MIN});
    index.put({kHashA, "00000000", 0xFFFFFFFFu, UINT64_MAX, INT64_MAX});
    EXPECT_EQ(SprayIndex::parse(index.format()).entries(), index.entries());
}

TEST(SprayIndexText, FindPutRemove)
{
    SprayIndex index;
    EXPECT_EQ(index.find("n1"), nullptr);
    index.put({kHashA, "n1", 1, 2, 3});
    index.put({kHashB, "n1", 4, 5, 6});
    ASSERT_NE(index.find("n1"), nullptr);
    EXPECT_EQ(index.find("n1")->hash, kHashB);
    EXPECT_TRUE(index.remove("n1"));
    EXPECT_FALSE(index.remove("n1"));
    EXPECT_EQ(index.find("n1"), nullptr);
}

TEST(SprayIndexText, EntriesAreCopiesSafeToWalkWhileRemoving)
{
    SprayIndex index;
    index.put({kHashA, "b", 1, 1, 0});
    index.put({kHashA, "a", 1, 1, 0});
    const auto all = index.entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "a");
    for (const auto& e : all)
        EXPECT_TRUE(index.remove(e.name));
    EXPECT_TRUE(index.entries().empty());
}

} // namespace
} // namespace kestrava
