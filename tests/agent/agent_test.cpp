// The Agent's worker loop: schedule, commands, publishing and stop.

#include <future>
#include <stdexcept>
#include <thread>

#include "sync/http_client.h"
#include "tests/support/fake_world.h"
#include "tests/support/paced_server.h"
#include "tests/support/wait.h"

namespace kestrava::test {
namespace {

using AgentLoop = WorkerTest;
using test::Pace;
using test::PacedServer;

StatusSnapshot withTitle(StatusSnapshot s, const char* title)
{
    s.windowTitle = title;
    return s;
}

TEST_F(AgentLoop, FirstTickRunsAtOnceAndUnchangedTicksPublishNothing)
{
    start();
    EXPECT_EQ(world.tickCount(), 1);
    EXPECT_EQ(world.deadline(), FakeWorld::kStart + kTickInterval);
    ASSERT_EQ(world.notificationCount(), 1);
    std::optional<StatusUpdate> first = agent->takeUpdate();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, world.game);
    EXPECT_TRUE(first->messages.empty());
    EXPECT_FALSE(agent->takeUpdate().has_value()) << "the slot is empty once taken";

    world.tick();
    world.tick();
    EXPECT_EQ(world.tickCount(), 3);
    EXPECT_EQ(world.currentTime(), FakeWorld::kStart + 2 * kTickInterval);
    EXPECT_FALSE(agent->takeUpdate().has_value());
    EXPECT_EQ(world.notificationCount(), 1);

    world.edit([](FakeWorld& w) { w.game.windowTitle = "Team Fortress 2 - Direct3D 9"; });
    world.tick();
    std::optional<StatusUpdate> changed = agent->takeUpdate();
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->status.windowTitle, "Team Fortress 2 - Direct3D 9");
    EXPECT_EQ(world.notificationCount(), 2);
}

TEST_F(AgentLoop, MessagesArePublishedEvenWhenTheSnapshotIsUnchanged)
{
    world.token = "t";
    world.tokenDeleteOk = false; // and the token stays readable
    world.game.hasSpray = false; // nothing to upload
    takeEveryUpdate();
    start();
    post(command(CommandKind::SignOut));
    post(command(CommandKind::SignOut));

    const std::vector<StatusUpdate> seen = updates();
    ASSERT_EQ(seen.size(), 3u);
    for (int i : {1, 2}) {
        EXPECT_EQ(seen[i].status, seen[0].status);
        EXPECT_EQ(seen[i].messages, std::vector<std::string>{"Could not remove the saved login"});
    }
}

TEST_F(AgentLoop, PublicationsWaitingForTheUiCoalesceIntoOneUpdate)
{
    start();
    ASSERT_TRUE(agent->takeUpdate().has_value());

    const StatusSnapshot base = world.game;
    int refreshes = 0;
    world.onRefresh = [&] {
        ++refreshes;
        if (refreshes == 1) throw std::runtime_error("first failure");
        if (refreshes == 3) throw std::runtime_error("second failure");
    };
    world.edit([&](FakeWorld& w) { w.game = withTitle(base, "b"); });
    world.tick(); // fails
    world.tick(); // title b
    world.tick(); // fails
    world.edit([&](FakeWorld& w) { w.game = withTitle(base, "c"); });
    world.tick(); // title c

    std::optional<StatusUpdate> update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->status.windowTitle, "c");
    EXPECT_EQ(update->messages, (std::vector<std::string>{"first failure", "second failure"}));
    EXPECT_EQ(world.notificationCount(), 2) << "one for the first update, one for all that followed";
    EXPECT_FALSE(agent->takeUpdate().has_value());
}

TEST_F(AgentLoop, CommandsAfterStopAreDropped)
{
    start();
    ASSERT_TRUE(agent->takeUpdate().has_value());
    agent->stop();
    agent->post(command(CommandKind::SignIn));
    agent->post(command(CommandKind::SignOut));
    agent->stop(); // a second stop only discards
    EXPECT_FALSE(agent->takeUpdate().has_value());
    EXPECT_TRUE(world.calls("start login").empty());
    EXPECT_TRUE(world.calls("delete token").empty());
    EXPECT_EQ(world.notificationCount(), 1);
}

TEST_F(AgentLoop, QueuedCommandsNeverRunAfterStop)
{
    start();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    world.onRefresh = [&] {
        entered.set_value();
        released.wait();
    };
    world.advanceBy(kTickInterval);
    // On failure the test goes on, so that the release and the stop end the worker.
    EXPECT_TRUE(waitUntilReady("the worker to begin a tick", entered.get_future()));

    agent->post(command(CommandKind::SignIn));
    agent->post(command(CommandKind::SignOut));
    std::thread stopper([&] { agent->stop(); });
    // stop() sets its flag before it joins; give it that moment, then let the tick finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
    stopper.join();

    EXPECT_TRUE(world.calls("start login").empty());
    EXPECT_TRUE(world.calls("delete token").empty());
    EXPECT_FALSE(agent->takeUpdate().has_value());
}

TEST_F(AgentLoop, StopEndsARunningWebExchangeAtOnce)
{
    for (const Pace pace :
         {Pace::Silent, Pace::TrickleHeaders, Pace::TrickleBody, Pace::TrickleChunks, Pace::SilentChunks}) {
        SCOPED_TRACE(static_cast<int>(pace));
        const PacedServer server(pace, std::chrono::milliseconds(200));
        std::string error;
        world.onRefresh = [&] { error = http::sendGet(server.url("/blocklist"), "").error; };
        launch();
        // On failure the test goes on, so that the stop ends the worker.
        EXPECT_TRUE(waitUntil("the exchange's request", [&] { return server.requests() > 0; }));
        // Well into the answer: a trickled body is then read a byte at a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto before = std::chrono::steady_clock::now();
        agent->stop();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        // The exchange's own deadline is 65 s away.
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ(error, http::kStoppedError);
        stopAgent();
        world.onRefresh = nullptr;
    }
}

TEST_F(AgentLoop, CommandPostedDuringAWaitRunsAtOnceAndKeepsTheSchedule)
{
    start();
    const std::int64_t deadline = world.deadline();
    post(command(CommandKind::SignIn));

    const std::vector<Call> started = world.calls("start login");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].at, FakeWorld::kStart);
    EXPECT_EQ(world.calls("fetch").size(), 1u) << "no tick ran for the command";
    EXPECT_EQ(world.deadline(), deadline);
    std::optional<StatusUpdate> update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_TRUE(update->status.loginPending);
}

TEST_F(AgentLoop, ATickOverdueAfterACommandRunsAtOnce)
{
    start();
    world.onStartLogin = [&] { world.advanceBy(kTickInterval + seconds(1)); }; // a slow command
    post(command(CommandKind::SignIn));
    const std::vector<Call> fetches = world.calls("fetch");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[1].at, FakeWorld::kStart + kTickInterval + seconds(1));
    EXPECT_EQ(world.deadline(), fetches[1].at + kTickInterval);
}

TEST_F(AgentLoop, InterruptedSyncStepStillPublishesAndTheCommandFollows)
{
    world.token = "t";
    takeEveryUpdate();
    world.onUpload = [&] { postFromWorker(command(CommandKind::SignOut)); };
    start();

    const std::vector<StatusUpdate> seen = updates();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].status.signedIn);
    EXPECT_FALSE(seen[0].status.uploaded);
    EXPECT_TRUE(seen[1].status.uploaded) << "the tick's own snapshot, after the upload";
    EXPECT_FALSE(seen[2].status.signedIn) << "then the sign-out";
    EXPECT_EQ(world.callTexts(), (std::vector<std::string>{"record h1", "blocklist C:/Games/tf", "upload h1",
                                                           "delete token", "forget uploaded"}))
        << "no names fetched once a command waits";
    EXPECT_EQ(world.currentTime(), FakeWorld::kStart);
}

// The default snapshot, with the pending sign-in that the Agent holds.
StatusSnapshot failureSnapshot()
{
    StatusSnapshot s;
    s.loginPending = true;
    return s;
}

TEST_F(AgentLoop, AnExceptionInATickYieldsTheDefaultSnapshotAndKeepsTheSchedule)
{
    start();
    post(command(CommandKind::SignIn));
    ASSERT_TRUE(agent->takeUpdate().has_value());

    world.onRefresh = [] { throw std::runtime_error("disk on fire"); };
    world.tick();
    const std::int64_t failedAt = FakeWorld::kStart + kTickInterval;
    EXPECT_EQ(world.currentTime(), failedAt);
    EXPECT_EQ(world.deadline(), failedAt + kTickInterval);
    std::optional<StatusUpdate> update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->status, failureSnapshot());
    EXPECT_EQ(update->messages, std::vector<std::string>{"disk on fire"});

    world.onRefresh = nullptr;
    world.tick();
    update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value()) << "the next tick publishes real state again";
    EXPECT_EQ(update->status.gameDir, world.game.gameDir);
    EXPECT_TRUE(update->messages.empty());
}

TEST_F(AgentLoop, AnExceptionInACommandYieldsTheDefaultSnapshotAndKeepsTheSchedule)
{
    start();
    post(command(CommandKind::SignIn));
    ASSERT_TRUE(agent->takeUpdate().has_value());
    const std::int64_t deadline = world.deadline();

    world.throwOn = "fresh snapshot";
    post(AgentCommand{CommandKind::DeleteSpray, L"C:/Games/tf", "h1"});
    EXPECT_EQ(world.deadline(), deadline);
    EXPECT_TRUE(world.calls("delete local").empty());
    std::optional<StatusUpdate> update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->status, failureSnapshot());
    EXPECT_EQ(update->messages, std::vector<std::string>{"boom"});
}

TEST_F(AgentLoop, AThrowOutsideTheStandardHierarchyIsCaughtToo)
{
    start();
    ASSERT_TRUE(agent->takeUpdate().has_value());
    world.onRefresh = [] { throw 42; };
    world.tick();
    std::optional<StatusUpdate> update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->status, StatusSnapshot{});
    EXPECT_EQ(update->messages, std::vector<std::string>{"unexpected error"});

    world.onRefresh = nullptr;
    world.tick();
    update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value()) << "the worker goes on with its schedule";
    EXPECT_EQ(update->status.gameDir, world.game.gameDir);
}

TEST_F(AgentLoop, EveryFailureIsPublishedEvenWhenTheDefaultSnapshotRepeats)
{
    start();
    ASSERT_TRUE(agent->takeUpdate().has_value());
    world.onRefresh = [] { throw std::runtime_error("disk on fire"); };
    for (int i = 0; i < 2; ++i) {
        world.tick();
        std::optional<StatusUpdate> update = agent->takeUpdate();
        ASSERT_TRUE(update.has_value());
        EXPECT_EQ(update->messages, std::vector<std::string>{"disk on fire"});
    }
}

TEST_F(AgentLoop, UploadedIsNeverShownWhileSignedOut)
{
    world.game.uploaded = true; // uploaded.txt still names the spray, but no token
    takeEveryUpdate();
    start();
    world.tick();
    world.tick();
    const std::vector<StatusUpdate> seen = updates();
    ASSERT_EQ(seen.size(), 1u) << "no flicker between the two publications of a tick";
    EXPECT_FALSE(seen[0].status.uploaded);
}

} // namespace
} // namespace kestrava::test
