/*
 * Checks the bounded, de-duplicating name queue through its public calls: push gives each new name
 * the next sequence number, collectAfter copies the entries newer than a cursor, and clear empties
 * the queue but keeps the counter. Each test gets a fresh queue bound to the fixture's condition
 * variable, so no state carries over between tests.
 */
#include "monitor/name_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kestrava::monitor {
namespace {

// Formats a number as eight lowercase hex digits, e.g. 26 becomes 0000001a. The nine-byte buffer
// holds the digits and the terminating null, so loops get distinct names of fixed length.
std::string nameOf(unsigned number)
{
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", number);
    return text;
}

// Keeps only the sequence numbers, so the cursor cases compare numbering and order alone.
std::vector<std::uint64_t> sequencesOf(const std::vector<QueuedName>& entries)
{
    std::vector<std::uint64_t> sequences;
    for (const QueuedName& entry : entries)
        sequences.push_back(entry.sequence);
    return sequences;
}

class NameQueueTest : public testing::Test {
protected:
    std::condition_variable changed;
    // The queue is constructed with changed, which is declared first and so is already
    // constructed.
    NameQueue queue{changed};
};

TEST_F(NameQueueTest, FirstNameGetsSequenceOne)
{
    EXPECT_EQ(queue.newestSequence(), 0u);
    queue.push("ab12cd34");
    EXPECT_EQ(queue.collectAfter(0), (std::vector<QueuedName>{{1, "ab12cd34"}}));
    EXPECT_EQ(queue.newestSequence(), 1u);
}

TEST_F(NameQueueTest, DuplicateIsQueuedOnceAndUsesNoSequence)
{
    queue.push("ab12cd34");
    queue.push("ab12cd34");
    queue.push("ab12cd34");
    queue.push("00000000");
    EXPECT_EQ(queue.collectAfter(0), (std::vector<QueuedName>{{1, "ab12cd34"}, {2, "00000000"}}));
    // Repeated pushes of a queued name use no number, so the counter stands at 2 after four
    // pushes.
    EXPECT_EQ(queue.sequenceCounter(), 2u);
}

TEST_F(NameQueueTest, HundredAndFirstNameDropsTheOldest)
{
    for (unsigned i = 1; i <= 101; ++i)
        queue.push(nameOf(i));
    const std::vector<QueuedName> entries = queue.collectAfter(0);
    // 101 pushes against the cap leave kMaxQueuedNames entries. With sequence 1 gone and 2 to 101
    // kept, this also pins the cap at 100.
    ASSERT_EQ(entries.size(), kMaxQueuedNames);
    EXPECT_EQ(entries.front(), (QueuedName{2, nameOf(2)}));
    EXPECT_EQ(entries.back(), (QueuedName{101, nameOf(101)}));

    // The dropped name is no longer a duplicate: it comes back with a new number.
    queue.push(nameOf(1));
    EXPECT_EQ(queue.collectAfter(101), (std::vector<QueuedName>{{102, nameOf(1)}}));
    // The re-push evicted sequence 2, so the oldest kept entry is now 3.
    EXPECT_EQ(queue.collectAfter(0).front().sequence, 3u);
}

TEST_F(NameQueueTest, ClearKeepsTheCounter)
{
    queue.push("aaaaaaaa");
    queue.push("bbbbbbbb");
    queue.clear();
    EXPECT_TRUE(queue.empty());
    // newestSequence reads 0 on an empty queue even though the counter kept its value.
    EXPECT_EQ(queue.newestSequence(), 0u);
    EXPECT_EQ(queue.sequenceCounter(), 2u);
    queue.push("aaaaaaaa");
    EXPECT_EQ(queue.collectAfter(0), (std::vector<QueuedName>{{3, "aaaaaaaa"}}));
}

TEST_F(NameQueueTest, CollectAfterCopiesOnlyNewerEntries)
{
    for (unsigned i = 1; i <= 5; ++i)
        queue.push(nameOf(i));
    struct Case {
        std::uint64_t cursor;
        std::vector<std::uint64_t> expected;
    };
    // Cursor 5 equals the newest sequence and 99 lies past it; both yield an empty result.
    const Case cases[] = {{0, {1, 2, 3, 4, 5}}, {3, {4, 5}}, {5, {}}, {99, {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(sequencesOf(queue.collectAfter(c.cursor)), c.expected) << "cursor " << c.cursor;
    }
}

} // namespace
} // namespace kestrava::monitor
