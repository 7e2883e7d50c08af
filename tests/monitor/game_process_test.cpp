#include "monitor/game_process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "tests/monitor/test_support.h"

namespace kestrava::monitor {
namespace {

using test::ChildProcess;
using test::queuedNames;

// The tracked game process, with real processes.
class GameProcessTrackerTest : public testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(const std::wstring& imageName)
    {
        auto process = std::make_unique<ChildProcess>(test::copySleeper(folder.path(), imageName), L"30");
        EXPECT_TRUE(process->started());
        return process;
    }
    std::vector<std::string> queued() const { return queuedNames(queue); }

    test::TempFolder folder;
    std::condition_variable changed;
    NameQueue queue{changed};
    GameProcessTracker tracker{queue};
};

TEST_F(GameProcessTrackerTest, OnlyTheGameImageNameIsAccepted)
{
    const struct {
        const wchar_t* imageName;
        bool accepted;
    } cases[] = {
        {L"tf_win64.exe", true},  {L"TF_Win64.exe", true},   {L"tf.exe", false},
        {L"explorer.exe", false}, {L"xtf_win64.exe", false}, {L"tf_win64.exe.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.imageName, c.imageName + wcslen(c.imageName)));
        tracker.release();
        auto process = start(c.imageName);
        EXPECT_EQ(tracker.accept(process->pid()), c.accepted);
        EXPECT_EQ(tracker.pid(), c.accepted ? process->pid() : 0u);
    }
}

TEST_F(GameProcessTrackerTest, ProcessThatCannotBeOpenedIsNotAccepted)
{
    EXPECT_FALSE(tracker.accept(0));
    EXPECT_FALSE(tracker.accept(0xFFFFFFF0));
}

TEST_F(GameProcessTrackerTest, AdoptingAnotherGameProcessEmptiesTheQueue)
{
    auto first = start(L"tf_win64.exe");
    ASSERT_TRUE(tracker.accept(first->pid()));
    queue.push("aaaaaaaa");
    ASSERT_TRUE(tracker.accept(first->pid()));
    EXPECT_EQ(queued(), std::vector<std::string>{"aaaaaaaa"});

    // A second game process from another folder, so both run at once.
    test::TempFolder otherFolder;
    ChildProcess second(test::copySleeper(otherFolder.path(), L"tf_win64.exe"), L"30");
    ASSERT_TRUE(second.started());

    // Alternating game processes empty the queue on every switch.
    const std::uint32_t order[] = {second.pid(), first->pid(), second.pid()};
    for (std::uint32_t pid : order) {
        queue.push("bbbbbbbb");
        ASSERT_TRUE(tracker.accept(pid));
        EXPECT_EQ(tracker.pid(), pid);
        EXPECT_TRUE(queue.empty());
    }
    EXPECT_EQ(queue.sequenceCounter(), 4u);
}

TEST_F(GameProcessTrackerTest, EndedGameIsLetGoAndItsNamesDropped)
{
    auto game = start(L"tf_win64.exe");
    ASSERT_TRUE(tracker.accept(game->pid()));
    queue.push("aaaaaaaa");
    tracker.pollExit();
    EXPECT_EQ(tracker.pid(), game->pid());
    EXPECT_EQ(queued(), std::vector<std::string>{"aaaaaaaa"});

    game->terminate();
    tracker.pollExit();
    EXPECT_EQ(tracker.pid(), 0u);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.sequenceCounter(), 1u);
}

} // namespace
} // namespace kestrava::monitor
