/*
 * Checks the blocklist helpers as plain functions on in-memory inputs: pulling quoted strings out
 * of a list's text, reducing them to the set of hashes, picking the indexed sprays whose hash the
 * list names, and carrying forward which names stay revoked from one run to the next. No service,
 * file or folder is touched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/blocklist.h"

namespace kestrava {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(ExtractQuotedStrings, TakesEveryPairOfQuotes)
{
    struct Case {
        std::string text;
        std::vector<std::string> strings;
    };
    // A backslash escapes nothing: in the third case the quote after it closes the pair, giving a
    // and a backslash, and the dangling b" is an unclosed quote, dropped like the one in "open.
    const Case cases[] = {
        {R"({"revoked":["aa","bb"]})", {"revoked", "aa", "bb"}},
        {R"("" "x")", {"", "x"}},
        {R"("a\"b")", {"a\\"}},
        {R"("open)", {}},
        {R"("a" ")", {"a"}},
        {"\"", {}},
        {"no quotes", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractQuotedStrings(c.text), c.strings) << c.text;
}

TEST(RevokedHashes, KeepsEveryQuotedStringOnce)
{
    // The key "revoked" is a quoted string too, so it lands among the hashes; the repeated aa
    // appears once and the result comes back sorted.
    EXPECT_THAT(revokedHashes(R"({"revoked":["aa","bb","aa"]})"), ElementsAre("aa", "bb", "revoked"));
    EXPECT_THAT(revokedHashes("[]"), IsEmpty());
}

TEST(RevokedEntries, PicksEntriesByExactHashInNameOrder)
{
    SprayIndex index;
    const std::string hashA(64, 'a'), hashB(64, 'b'), hashC(64, 'c');
    index.put({hashB, "22222222", 2, 20, 0});
    index.put({hashA, "11111111", 1, 10, 0});
    index.put({hashC, "33333333", 3, 30, 0});
    // Two names share hashA, so one listed hash revokes both entries.
    index.put({hashA, "44444444", 4, 40, 0});
    // upperC differs from hashC only in letter case; matching is exact, so it picks nothing, and
    // "revoked" names no entry either.
    std::string upperC = hashC;
    for (char& c : upperC)
        c = 'C';
    const std::vector<SprayIndexEntry> hits = revokedEntries(index, {hashA, upperC, "revoked"});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], *index.find("11111111"));
    EXPECT_EQ(hits[1], *index.find("44444444"));
    EXPECT_THAT(revokedEntries(index, {}), IsEmpty());
}

TEST(StillRevoked, KeepsTheNamesWhoseHashTheListStillNames)
{
    const std::string hashA(64, 'a'), hashB(64, 'b'), hashC(64, 'c');
    const RevokedNames before{{"11111111", hashA}, {"22222222", hashB}};
    const std::vector<SprayIndexEntry> indexed{{hashC, "33333333", 3, 30, 0}, {hashB, "44444444", 4, 40, 0}};
    // Names before: 11111111 by hashA, 22222222 by hashB; the list now names hashB and hashC.
    // 11111111 drops, 22222222 stays, and the indexed 33333333 (hashC) and 44444444 (hashB) join.
    EXPECT_EQ(stillRevoked(before, indexed, {hashB, hashC}),
              (RevokedNames{{"22222222", hashB}, {"33333333", hashC}, {"44444444", hashB}}));
    // With nothing indexed, names whose hashes the list still holds carry over unchanged.
    EXPECT_EQ(stillRevoked(before, {}, {hashA, hashB}), before);
    EXPECT_THAT(stillRevoked(before, {}, {}), IsEmpty());
    // The spray indexed under a name now is the one the list revokes by it.
    EXPECT_EQ(stillRevoked({{"33333333", hashA}}, {indexed[0]}, {hashA, hashC}), (RevokedNames{{"33333333", hashC}}));
}

} // namespace
} // namespace kestrava
