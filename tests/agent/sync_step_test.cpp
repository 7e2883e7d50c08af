// The worker's policy: commands, sign-in claim, spray index, upload retries,
// name lookups and the blocklist, on a fake clock.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>

#include "tests/support/fake_world.h"
#include "tests/support/sync_test_support.h"

namespace kestrava::test {
namespace {

using SyncStep = WorkerTest;

// Builds a fixed-width name of eight lowercase hex digits by adding i to 0xa0000000, so nameOf(1)
// is "a0000001" and nameOf(100) is "a0000064". Distinct indices give distinct names of equal
// length.
std::string nameOf(int i)
{
    // Nine bytes hold the eight digits and snprintf's terminating null; every index these tests
    // use stays within eight digits.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", 0xa0000000u + static_cast<unsigned>(i));
    return text;
}

// Returns the names for the half-open range [from, to), so names(0, 20) gives twenty names,
// nameOf(0) first; from >= to gives an empty list.
std::vector<std::string> names(int from, int to)
{
    std::vector<std::string> result;
    for (int i = from; i < to; ++i)
        result.push_back(nameOf(i));
    return result;
}

// How many lookups each tick made, by tick number.
std::map<int, int> lookupsPerTick(const std::vector<Call>& lookups)
{
    // An ordered map keyed by tick, so it compares equal to an expected map built in any order. A
    // tick that made no lookup is absent rather than counted as zero.
    std::map<int, int> perTick;
    for (const Call& call : lookups)
        ++perTick[call.tick];
    return perTick;
}

// --- Names and lookups

TEST_F(SyncStep, EachNameIsLookedUpOnceWhileItStaysInTheList)
{
    // Two pipe batches: nameOf(1) appears twice in the first, and nameOf(2) appears in both. The
    // expectation is one lookup per distinct name, in first-seen order.
    world.pipe = {{nameOf(1), nameOf(2), nameOf(1)}, {nameOf(2), nameOf(3)}};
    start();
    world.tick();
    // The new batch names only nameOf(1) and nameOf(3), which are both already looked up and still
    // listed, so the second tick must add no lookup.
    world.edit([](FakeWorld& w) { w.pipe = {{nameOf(1), nameOf(3)}}; });
    world.tick();
    EXPECT_EQ(world.callTexts("lookup"),
              (std::vector<std::string>{"lookup " + nameOf(1), "lookup " + nameOf(2), "lookup " + nameOf(3)}));
}

TEST_F(SyncStep, TheListKeepsTheNewestHundredNames)
{
    // One name more than the list holds. The expectation is that the oldest, nameOf(0), is dropped
    // before it is looked up, leaving 100 lookups that begin at nameOf(1).
    world.pipe = {names(0, 101)};
    start(); // 8 lookups per step; the rest follow in ticks that start at once
    ASSERT_EQ(world.calls("lookup").size(), 100u);
    EXPECT_EQ(world.callTexts("lookup").front(), "lookup " + nameOf(1)) << "the oldest name was dropped";
    // All the follow-up ticks of the burst ran without the fake clock moving.
    EXPECT_EQ(world.currentTime(), FakeWorld::kStart);

    // Only the calls from here on are checked, so the 100 lookups above don't count.
    world.clearCalls();
    // nameOf(50) is still in the list and needs nothing. nameOf(0) was dropped, so it counts as
    // new and is the only lookup.
    world.edit([](FakeWorld& w) { w.pipe = {{nameOf(50), nameOf(0)}}; });
    world.tick();
    EXPECT_EQ(world.callTexts("lookup"), std::vector<std::string>{"lookup " + nameOf(0)})
        << "a dropped name is new again; one still listed is not";
}

TEST_F(SyncStep, ABurstIsWorkedOffEightAtATimeWithoutPause)
{
    // Twenty names are more than one step's eight lookups.
    world.pipe = {names(0, 20)};
    start();
    const std::vector<Call> lookups = world.calls("lookup");
    ASSERT_EQ(lookups.size(), 20u);
    // 20 lookups at eight per step split as 8, 8 and 4 over ticks 1 to 3, which is also why
    // exactly three ticks ran.
    EXPECT_EQ(lookupsPerTick(lookups), (std::map<int, int>{{1, 8}, {2, 8}, {3, 4}}));
    EXPECT_EQ(world.tickCount(), 3);
    // Every lookup happened at the start time: the extra ticks ran back to back, with no tick
    // interval between them.
    for (const Call& call : lookups)
        EXPECT_EQ(call.at, FakeWorld::kStart);
    EXPECT_EQ(world.deadline(), FakeWorld::kStart + kTickInterval) << "no work due: back to the 2-second tick";
}

TEST_F(SyncStep, ACommandStopsTheLookupsAndTheRestFollowRightAfterIt)
{
    // Five names; a command posted during the second lookup must interrupt the step.
    world.pipe = {names(0, 5)};
    // The hook runs inside the lookup of each name; it posts a sign-in from the worker side while
    // nameOf(1) is being looked up.
    world.onLookup = [&](const std::string& name) {
        if (name == nameOf(1)) postFromWorker(command(CommandKind::SignIn));
    };
    start();
    const std::vector<Call> calls = world.calls();
    std::vector<std::string> order;
    // rfind(prefix, 0) == 0 is a starts-with test. It keeps only lookups and login starts, in the
    // order they were made.
    for (const Call& call : calls)
        if (call.what.rfind("lookup", 0) == 0 || call.what.rfind("start login", 0) == 0) order.push_back(call.what);
    // The login start comes right after the interrupted lookup, and the remaining three names
    // follow it, all at the same instant.
    EXPECT_EQ(order, (std::vector<std::string>{"lookup " + nameOf(0), "lookup " + nameOf(1),
                                               "start login https://service.test", "lookup " + nameOf(2),
                                               "lookup " + nameOf(3), "lookup " + nameOf(4)}));
    // Only one blocklist check, because the step the command cut short made none.
    EXPECT_EQ(world.calls("blocklist").size(), 1u) << "the interrupted step skipped it; the next one made it";
    for (const Call& call : calls)
        EXPECT_EQ(call.at, FakeWorld::kStart);
}

TEST_F(SyncStep, AFailedLookupIsRetriedAfterSixtySeconds)
{
    // The first lookup of nameOf(1) fails, while nameOf(2) succeeds.
    world.failingNames = {nameOf(1)};
    world.pipe = {{nameOf(1), nameOf(2)}};
    start();
    // A name waiting for its retry doesn't pull the next deadline closer than one tick interval.
    EXPECT_EQ(world.deadline(), FakeWorld::kStart + kTickInterval) << "a waiting name is not due work";
    // Runs to one tick interval short of the retry time, so nameOf(1) has had only its first try.
    world.runUntil(FakeWorld::kStart + kLookupRetryDelay - kTickInterval);
    EXPECT_EQ(world.calls("lookup " + nameOf(1)).size(), 1u);
    // This single tick lands exactly on kStart + kLookupRetryDelay, which the check on the second
    // try's time confirms.
    world.tick();
    const std::vector<Call> tries = world.calls("lookup " + nameOf(1));
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(tries[1].at, FakeWorld::kStart + kLookupRetryDelay);
    // The failure held nothing else back: nameOf(2) was looked up once and not repeated.
    EXPECT_EQ(world.calls("lookup " + nameOf(2)).size(), 1u);
}

TEST_F(SyncStep, LookupsDependOnTheGameStateAndFolder)
{
    // Each case pairs a game state and game folder with whether a queued name should be looked up.
    struct Case {
        const char* what;
        GameState state;
        const wchar_t* gameDir;
        bool looksUp;
    };
    // Only a game known not to run, or an empty game folder, suppresses lookups. An unknown state
    // is treated like a running game.
    const Case cases[] = {
        {"running", GameState::Running, L"C:/Games/tf", true},
        {"unknown", GameState::Unknown, L"C:/Games/tf", true},
        {"not running", GameState::NotRunning, L"C:/Games/tf", false},
        {"no game folder", GameState::Running, L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case stops the agent and clears the recorded calls, so the count below covers only
        // that case's start.
        stopAgent();
        world.clearCalls();
        world.game.gameState = c.state;
        world.game.gameDir = c.gameDir;
        world.pipe = {{nameOf(1)}};
        start();
        EXPECT_EQ(world.calls("lookup").size(), c.looksUp ? 1u : 0u);
    }
}

TEST_F(SyncStep, NamesAreForgottenWhenTheGameIsKnownNotToRun)
{
    // nameOf(1) fails, so that it is left waiting for a retry when the game stops.
    world.failingNames = {nameOf(1)};
    world.game.gameDir.clear();
    world.pipe = {{nameOf(1), nameOf(2)}};
    start(); // no folder: both wait
    // Once a folder is set, the names that waited are looked up on the next tick.
    world.edit([](FakeWorld& w) { w.game.gameDir = L"C:/Games/tf"; });
    world.tick(); // both looked up, the first fails and waits
    ASSERT_EQ(world.calls("lookup").size(), 2u);

    // One tick with the game known not to run. The test expects this to clear the tracked names.
    world.edit([](FakeWorld& w) { w.game.gameState = GameState::NotRunning; });
    world.tick();
    // The game runs again and lookups would now succeed. The run goes to two retry delays, past
    // the point where nameOf(1) would have been retried, yet no new lookup appears.
    world.edit([](FakeWorld& w) {
        w.game.gameState = GameState::Running;
        w.failingNames.clear();
    });
    world.runUntil(FakeWorld::kStart + 2 * kLookupRetryDelay);
    EXPECT_EQ(world.calls("lookup").size(), 2u) << "the waiting name was forgotten";

    // nameOf(2) had succeeded earlier, but it was forgotten too, so listing it again brings a
    // second lookup.
    world.edit([](FakeWorld& w) { w.pipe = {{nameOf(2)}}; });
    world.tick();
    EXPECT_EQ(world.calls("lookup " + nameOf(2)).size(), 2u) << "a forgotten name is new again";
}

// --- A slow or stalled service

// The service calls of the calls made, without the reads of the pipe.
std::vector<std::string> serviceCalls(FakeWorld& world)
{
    // Keeps only the calls whose text starts with one of the four service prefixes, in the order
    // they were made; pipe reads and other calls are dropped.
    std::vector<std::string> calls;
    for (const std::string& call : world.callTexts())
        if (call.rfind("poll", 0) == 0 || call.rfind("upload", 0) == 0 || call.rfind("lookup", 0) == 0 ||
            call.rfind("blocklist", 0) == 0)
            calls.push_back(call);
    return calls;
}

// The times of the calls whose text begins with `prefix`, in whole seconds after `since`.
std::vector<std::int64_t> secondsOf(FakeWorld& world, const std::string& prefix, std::int64_t since = FakeWorld::kStart)
{
    // Integer division truncates, so a call 2.9 s after `since` reads as 2.
    std::vector<std::int64_t> times;
    for (const Call& call : world.calls(prefix))
        times.push_back((call.at - since) / kNanosecondsPerSecond);
    return times;
}

TEST_F(SyncStep, ALookupWithoutAnAnswerEndsTheLookupsOfItsStep)
{
    // Five names; the lookup of nameOf(1) gets no answer.
    world.pipe = {names(0, 5)};
    world.noAnswerOn = "lookup " + nameOf(1);
    start();
    // The check comes first, then nameOf(0), then the stalled nameOf(1). Nothing else is tried in
    // that step.
    EXPECT_EQ(serviceCalls(world),
              (std::vector<std::string>{"blocklist C:/Games/tf", "lookup " + nameOf(0), "lookup " + nameOf(1)}))
        << "the names after it wait";
    // The stalled lookup ends noAnswerTime after the start; the next deadline and the retry both
    // count from that moment.
    const std::int64_t stalled = FakeWorld::kStart + world.noAnswerTime;
    EXPECT_EQ(world.deadline(), stalled + kTickInterval) << "the next step waits its usual time";

    world.clearCalls();
    // The waiting names 2 to 4 are done in one tick, while the stalled name is not yet due.
    world.tick();
    EXPECT_EQ(serviceCalls(world),
              (std::vector<std::string>{"lookup " + nameOf(2), "lookup " + nameOf(3), "lookup " + nameOf(4)}))
        << "the names that waited were still due; the one without an answer waits its minute";
    // The retry comes one retry delay after the stall ended, not after the stall began.
    world.runUntil(stalled + kLookupRetryDelay);
    const std::vector<Call> retries = world.calls("lookup " + nameOf(1));
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].at, stalled + kLookupRetryDelay);
}

// Takes front by value, appends back to that copy, and returns it; neither caller's vector is
// changed.
std::vector<std::string> joined(std::vector<std::string> front, const std::vector<std::string>& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// Whether every one of `names` has been looked up.
std::function<bool(const std::vector<Call>&)> allLookedUp(const std::vector<std::string>& names)
{
    // Captures names by value so the predicate stays valid after the argument is gone. Each name
    // needs a call whose text equals "lookup <name>" exactly. An empty list is always satisfied.
    return [names](const std::vector<Call>& calls) {
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::any_of(calls.begin(), calls.end(),
                               [&](const Call& call) { return call.what == "lookup " + name; });
        });
    };
}

// Names whose lookups stall, or that the service answers "not found" just
// inside a request's deadline, take a step each and are due again a minute
// later. However many of them come first, and whether the names the service
// has come with them or once they are being retried, each name ahead holds
// those back by one step at most.
TEST_F(SyncStep, NamesBehindStalledOrSlowLookupsWaitAStepPerNameAheadAtMost)
{
    // Kind picks how the names ahead misbehave: stalled means no answer at all; otherwise "not
    // found" after 14 s.
    struct Kind {
        const char* what;
        bool stalls; // else answers "not found" after 14 s
    };
    const Kind kinds[] = {{"stalled", true}, {"slow not found", false}};
    // Four names that the service answers normally; their wait is what the test measures.
    const std::vector<std::string> behind = names(100, 104);
    for (const Kind& kind : kinds) {
        // The names behind either arrive together with the ones ahead, or 120 s later, while the
        // ones ahead are being retried.
        for (const std::int64_t arrivesAfter : {std::int64_t{0}, seconds(120)}) {
            // From no names ahead up to twelve, which is more than one step's eight lookups; 2 × 2
            // × 13 runs in all.
            for (int n = 0; n <= 12; ++n) {
                SCOPED_TRACE(std::string(kind.what) + ", the names behind after " +
                             std::to_string(arrivesAfter / kNanosecondsPerSecond) +
                             " s, names ahead: " + std::to_string(n));
                world.clearCalls();
                const std::vector<std::string> ahead = names(0, n);
                // All three sets are reset, because the world is shared across every run of these
                // loops.
                world.silentNames.clear();
                world.failingNames.clear();
                world.slowNames.clear();
                for (const std::string& name : ahead) {
                    if (kind.stalls) {
                        world.silentNames.insert(name);
                    } else {
                        world.failingNames.insert(name);
                        // Failing with a 14 s delay makes each "not found" answer arrive just
                        // inside a request's deadline.
                        world.slowNames[name] = seconds(14);
                    }
                }
                const std::int64_t begin = world.currentTime();
                // The tick that takes them from the pipe.
                int arrival = world.tickCount() + 1;
                // When the names behind arrive with the first batch, they are in the pipe from the
                // start and the hook has nothing to do.
                bool sent = arrivesAfter == 0;
                world.pipe = {sent ? joined(ahead, behind) : ahead};
                // At the first game refresh at least arrivesAfter past begin, the hook puts the
                // names behind into the pipe and records the tick that will read them.
                world.onRefresh = [&] {
                    if (sent || world.currentTime() < begin + arrivesAfter) return;
                    sent = true;
                    arrival = world.tickCount() + 1;
                    world.edit([&](FakeWorld& w) { w.pipe = {behind}; });
                };
                // A hard limit of 30 minutes on the fake clock, so that a name never looked up
                // ends the run instead of hanging it.
                const std::int64_t giveUp = begin + seconds(30 * 60);
                launch();
                // The predicate ends the run once every name behind has been looked up; giveUp
                // bounds it otherwise.
                world.runUntilDone(giveUp, allLookedUp(behind));
                stopAgent();
                // The hook captures this iteration's locals by reference, so it must be cleared
                // before they go out of scope.
                world.onRefresh = nullptr;

                // steps counts ticks from the arrival tick to the first lookup of the slowest name
                // behind, inclusive: a lookup in the arrival tick itself counts as 1.
                int steps = 0;
                int missing = 0;
                for (const std::string& name : behind) {
                    const std::vector<Call> lookups = world.calls("lookup " + name);
                    if (lookups.empty())
                        ++missing;
                    else
                        steps = std::max(steps, lookups.front().tick - arrival + 1);
                }
                const std::vector<Call> made = world.calls("lookup");
                // The failure message reports how many lookups the run made before giving up, to
                // show what kept the names behind waiting.
                EXPECT_EQ(missing, 0) << "not looked up in 30 minutes; meanwhile "
                                      << std::count_if(made.begin(), made.end(),
                                                       [&](const Call& call) { return call.at < giveUp; })
                                      << " lookups of the names ahead";
                // Each name ahead may cost one step. For example, with n = 3 the last name behind
                // must be looked up by the fourth tick after it arrived.
                EXPECT_LE(steps, n + 1) << "steps until the last of them was looked up";
            }
        }
    }
}

// A name whose lookup failed waits, once due again, only for the names that
// fell due before it: not for every due name ahead of it in the list. Here
// the names ahead of it fail at once the first time and stall after that.
TEST_F(SyncStep, ARetryWaitsOnlyForTheNamesThatFellDueBeforeIt)
{
    // Eight names ahead, one step's worth, and one name behind; all nine fail on their first try.
    const std::vector<std::string> ahead = names(0, 8);
    const std::string behind = nameOf(100);
    world.failingNames = {ahead.begin(), ahead.end()};
    world.failingNames.insert(behind);
    world.pipe = {joined(ahead, {behind})};
    start();
    std::vector<Call> tries = world.calls("lookup " + behind);
    ASSERT_EQ(tries.size(), 1u);
    // due is when the name behind falls due for its retry, one retry delay after its first try.
    const std::int64_t due = tries[0].at + kLookupRetryDelay;
    // From now on the names ahead stall on every retry, so each of them takes a whole step.
    world.edit([&](FakeWorld& w) {
        w.failingNames.clear();
        w.silentNames = {ahead.begin(), ahead.end()};
    });

    world.runUntil(FakeWorld::kStart + seconds(30 * 60));
    tries = world.calls("lookup " + behind);
    // Exactly one retry, and it succeeds because the failures were cleared.
    ASSERT_EQ(tries.size(), 2u) << "tried again once, and found";
    const std::vector<Call> lookups = world.calls("lookup");
    // Counts every lookup made from due up to the retry of the name behind; these are the names
    // that got in ahead of it.
    const auto between = std::count_if(lookups.begin(), lookups.end(),
                                       [&](const Call& call) { return call.at >= due && call.at < tries[1].at; });
    // At most eight, one per name ahead that fell due earlier. The cast matches count_if's
    // ptrdiff_t result for the comparison.
    EXPECT_LE(between, static_cast<std::ptrdiff_t>(ahead.size())) << "each name that fell due before it, once at most";
}

// An upload without an answer takes its step's time when it stalls, and none
// when the service refuses it; either way the lookups are not held off for
// longer, and the back-off counts from the end of each attempt.
TEST_F(SyncStep, AnUploadWithoutAnAnswerKeepsItsBackOffAndLeavesTheLookupsTheirTurn)
{
    // waitsInVain is how long an unanswered upload takes; uploads and lookup are the expected call
    // times, in seconds after the case begins.
    struct Case {
        const char* what;
        std::int64_t waitsInVain;
        std::vector<std::int64_t> uploads;
        std::int64_t lookup;
    };
    // Stalled: 15 s per attempt plus back-offs of 2, 4 and 8 s from each attempt's end gives 0,
    // 15+2 = 17, 17+15+4 = 36 and 36+15+8 = 59. Refused: the back-offs alone give 0, 2, 6, 14 and
    // 30. The lookup runs as soon as the first upload ends, at 15 s or at 0.
    const Case cases[] = {
        {"stalled", seconds(15), {0, 17, 36, 59}, 15},
        {"refused", 0, {0, 2, 6, 14, 30}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopAgent();
        world.clearCalls();
        // The fake clock keeps running across cases, so each case measures from its own beginning.
        const std::int64_t begin = world.currentTime();
        world.token = "t";
        world.pipe = {{nameOf(0)}};
        // Every call whose text starts with "upload" goes unanswered for noAnswerTime.
        world.noAnswerOn = "upload";
        world.noAnswerTime = c.waitsInVain;
        start();
        // A 60 s window, which holds four stalled attempts or five refused ones.
        world.runUntil(begin + seconds(60));
        EXPECT_EQ(secondsOf(world, "upload", begin), c.uploads);
        EXPECT_EQ(secondsOf(world, "lookup", begin), std::vector<std::int64_t>{c.lookup});
    }
}

// The claim is polled every tick; one that took long waits as long again, so
// that the steps between are the lookups'.
TEST_F(SyncStep, AClaimThatIsSlowOrGetsNoAnswerWaitsAsLongAgain)
{
    // took is how long the poll lasts: the expectation takes an unanswered poll to last 15 s, and
    // a slow one to last its 14 s answer time.
    struct Case {
        const char* what;
        const char* noAnswerOn;
        std::int64_t answerTime;
        std::int64_t took;
    };
    const Case cases[] = {
        {"no answer", "poll", 0, seconds(15)},
        {"slow answer", "", seconds(14), seconds(14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopAgent();
        // Both faults are cleared before starting, so that start-up and the sign-in itself aren't
        // delayed by the previous case's settings.
        world.noAnswerOn.clear();
        world.answerTime = 0;
        start();
        // Posting the sign-in leaves a claim to poll. The calls before this point are then
        // cleared, so only the measured tick is checked.
        post(command(CommandKind::SignIn));
        world.clearCalls();
        world.edit([&](FakeWorld& w) {
            w.noAnswerOn = c.noAnswerOn;
            w.answerTime = c.answerTime;
            w.pipe = {{nameOf(0)}};
        });
        // The next deadline is the tick in which the claim is polled.
        const std::int64_t polled = world.deadline();
        world.tick();
        // The poll, then the lookup, both within the one tick.
        EXPECT_EQ(serviceCalls(world), (std::vector<std::string>{"poll aaaa", "lookup " + nameOf(0)}));
        const std::vector<Call> lookups = world.calls("lookup");
        ASSERT_EQ(lookups.size(), 1u);
        // The lookup follows the moment the poll ends, with no wait in between.
        EXPECT_EQ(lookups[0].at, polled + c.took) << "in the next step, at once";

        // After lasting `took`, the claim waits as long again, so the second poll falls between
        // polled + 2 × took and one tick interval later.
        world.runUntil(polled + 2 * c.took + kTickInterval);
        const std::vector<Call> polls = world.calls("poll");
        ASSERT_EQ(polls.size(), 2u);
        EXPECT_GE(polls[1].at, polled + 2 * c.took);
        EXPECT_LE(polls[1].at, polled + 2 * c.took + kTickInterval);
    }
}

// The wait after a slow claim belongs to that sign-in: a new one is polled at
// its first tick.
TEST_F(SyncStep, ANewSignInIsPolledAtOnceWhateverTheLastClaimTook)
{
    // A first sign-in whose claim poll gets no answer and therefore earns the long wait.
    start();
    post(command(CommandKind::SignIn));
    world.edit([](FakeWorld& w) { w.noAnswerOn = "poll"; });
    world.tick();
    ASSERT_EQ(world.calls("poll").size(), 1u);

    // Signing out and back in starts a fresh claim, and the poll is expected at the very next
    // tick.
    world.edit([](FakeWorld& w) { w.noAnswerOn.clear(); });
    post(command(CommandKind::SignOut));
    post(command(CommandKind::SignIn));
    world.clearCalls();
    const std::int64_t nextTick = world.deadline();
    world.tick();
    const std::vector<Call> polls = world.calls("poll");
    ASSERT_EQ(polls.size(), 1u);
    // The second poll runs on the tick itself, not after the wait the first claim earned.
    EXPECT_EQ(polls[0].at, nextTick);
}

TEST_F(SyncStep, ABlocklistWithoutAnAnswerKeepsItsMinuteAndTheRestFollowAtOnce)
{
    // The blocklist check gets no answer, and there is one name to look up.
    world.noAnswerOn = "blocklist";
    world.pipe = {{nameOf(0)}};
    start();
    // The first check stalls from kStart until this moment.
    const std::int64_t stalled = FakeWorld::kStart + world.noAnswerTime;
    const std::vector<Call> lookups = world.calls("lookup");
    ASSERT_EQ(lookups.size(), 1u);
    // The lookup runs as soon as the stalled check ends.
    EXPECT_EQ(lookups[0].at, stalled) << "in the next step, at once";

    // The next check comes one blocklist interval after the stall ended, not after it began.
    world.runUntil(stalled + kBlocklistInterval);
    const std::vector<Call> checks = world.calls("blocklist");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].at, FakeWorld::kStart);
    EXPECT_EQ(checks[1].at, stalled + kBlocklistInterval);
}

// A lookup endpoint that never answers while the blocklist does: every step
// stalls on a lookup, and still the blocklist keeps its minute and the game
// is looked at again after each stall.
TEST_F(SyncStep, StalledLookupsHoldOffNeitherTheBlocklistNorTheGame)
{
    // Every lookup goes unanswered, and with 20 names queued there is always one to stall on.
    world.noAnswerOn = "lookup";
    world.pipe = {names(0, 20)};
    std::vector<std::int64_t> refreshes;
    // Records the time of each game refresh, to bound the gaps between them.
    world.onRefresh = [&] { refreshes.push_back(world.currentTime()); };
    start();
    world.runUntil(FakeWorld::kStart + seconds(300));

    const std::vector<Call> checks = world.calls("blocklist");
    // Over 300 s, the minute schedule should yield at least four checks.
    ASSERT_GE(checks.size(), 4u);
    EXPECT_EQ(checks[0].at, FakeWorld::kStart);
    for (std::size_t i = 1; i < checks.size(); ++i)
        EXPECT_LE(checks[i].at - checks[i - 1].at, kBlocklistInterval + kStepRequestTime) << "check " << i;
    for (std::size_t i = 1; i < refreshes.size(); ++i)
        EXPECT_LE(refreshes[i] - refreshes[i - 1], kStepRequestTime + kTickInterval) << "refresh " << i;
    EXPECT_GE(world.calls("lookup").size(), 15u) << "one stalled lookup per step meanwhile";
}

// A service that answers every request, each after a while: a step starts no
// request that would take it past about one request's deadline, the names it
// leaves follow in the next step at once, and the game is looked at again in
// between.
TEST_F(SyncStep, HoweverSlowlyTheServiceAnswersTheGameIsLookedAtAgainSoon)
{
    std::vector<std::int64_t> refreshes;
    world.onRefresh = [&] { refreshes.push_back(world.currentTime()); };
    // The first upload marks the spray uploaded, so each case expects exactly one upload.
    world.onUpload = [&] { world.edit([](FakeWorld& w) { w.game.uploaded = true; }); };
    // Three answer delays, up to 14 s, just inside a request's deadline.
    for (const std::int64_t answer : {seconds(6), seconds(12), seconds(14)}) {
        SCOPED_TRACE(answer / kNanosecondsPerSecond);
        stopAgent();
        world.clearCalls();
        refreshes.clear();
        const std::int64_t begin = world.currentTime();
        world.token = "t";
        world.game.uploaded = false;
        // Every request is answered, but only after this delay.
        world.answerTime = answer;
        world.pipe = {names(0, 20)};
        start();
        world.runUntil(begin + seconds(400));

        for (std::size_t i = 1; i < refreshes.size(); ++i)
            EXPECT_LE(refreshes[i] - refreshes[i - 1], kStepRequestTime + kTickInterval) << "refresh " << i;
        EXPECT_EQ(world.calls("upload").size(), 1u);
        const std::vector<Call> lookups = world.calls("lookup");
        // Slow answers must not drop or repeat any of the 20 names.
        ASSERT_EQ(lookups.size(), 20u) << "each name once";
        for (const auto& [tick, count] : lookupsPerTick(lookups))
            EXPECT_LE(count, kLookupsPerStep) << "tick " << tick;
        // Back to back: between two lookups at most a blocklist check, never a
        // tick's wait.
        for (std::size_t i = 1; i < lookups.size(); ++i) {
            const std::int64_t gap = lookups[i].at - lookups[i - 1].at;
            // A gap of one answer time means the lookups ran back to back; a gap of two means one
            // blocklist check came between them.
            EXPECT_TRUE(gap == answer || gap == 2 * answer) << "lookup " << i << " after " << gap;
        }
    }
}

// The game opens a revoked spray again after its cache file was deleted.
TEST_F(SyncStep, ANameTheBlocklistRevokesIsNotLookedUpWhileTheListNamesIt)
{
    world.pipe = {{nameOf(0)}};
    start();
    // The list revokes nameOf(0), which is already looked up, and nameOf(1), which hasn't arrived
    // yet.
    world.edit([](FakeWorld& w) { w.blocklist = {{nameOf(0), "h0"}, {nameOf(1), "h1"}}; });
    // Running to one blocklist interval lets a check fetch and apply the list.
    world.runUntil(FakeWorld::kStart + kBlocklistInterval);
    world.edit([](FakeWorld& w) { w.pipe = {{nameOf(0), nameOf(1), nameOf(2)}}; });
    world.tick();
    // nameOf(0)'s only lookup predates the revocation; nameOf(1) is skipped while revoked;
    // nameOf(2) is looked up.
    EXPECT_EQ(world.callTexts("lookup"), (std::vector<std::string>{"lookup " + nameOf(0), "lookup " + nameOf(2)}))
        << nameOf(1) << " was revoked before it came";
    EXPECT_EQ(world.deadline(), world.currentTime() + kTickInterval) << "a revoked name is no work due";

    // A check without an answer leaves the names as the last list applied.
    world.edit([](FakeWorld& w) {
        // The service would now return an empty list, but the check gets no answer, so the
        // revocations stay.
        w.blocklist.clear();
        w.noAnswerOn = "blocklist";
    });
    world.runUntil(FakeWorld::kStart + 2 * kBlocklistInterval);
    world.edit([](FakeWorld& w) { w.noAnswerOn.clear(); });
    // One tick interval before the next check after answers return.
    const std::int64_t applied = world.currentTime() + kBlocklistInterval - kTickInterval;
    world.runUntil(applied);
    // Still only the two earlier lookups: nothing has lifted the revocations.
    EXPECT_EQ(world.calls("lookup").size(), 2u);

    // This tick runs the check that returns the empty list. Both names come off it and are looked
    // up again, nameOf(1) at the moment of that check.
    world.tick();
    const std::vector<Call> lookups = world.calls("lookup");
    ASSERT_EQ(lookups.size(), 4u) << "taken off the list, both names are fetched again";
    EXPECT_EQ(lookups[2].what, "lookup " + nameOf(0));
    EXPECT_EQ(lookups[3].what, "lookup " + nameOf(1));
    EXPECT_EQ(lookups[3].at, world.calls("blocklist").back().at);
}

// --- Blocklist

TEST_F(SyncStep, BlocklistOnTheFirstFolderThenEverySixtySecondsOrOnAChange)
{
    // With no game folder there is nothing to check.
    world.game.gameDir.clear();
    start();
    EXPECT_TRUE(world.calls("blocklist").empty());

    world.edit([](FakeWorld& w) { w.game.gameDir = L"C:/Games/tf"; });
    world.tick();
    // The folder appears one tick after start, and the first check happens on that tick.
    const std::int64_t first = FakeWorld::kStart + kTickInterval;
    world.runUntil(first + kBlocklistInterval);
    // After the regular check at first + interval, the folder changes.
    world.edit([](FakeWorld& w) { w.game.gameDir = L"D:/Other/tf"; });
    world.tick();
    // The second tick brings no extra check; the change alone brought the one at the tick before
    // it.
    world.tick();

    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const Call& call : world.calls("blocklist"))
        got.emplace_back(call.what, call.at);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"blocklist C:/Games/tf", first},
                       {"blocklist C:/Games/tf", first + kBlocklistInterval},
                       {"blocklist D:/Other/tf", first + kBlocklistInterval + kTickInterval},
                   }));
}

// --- Spray index and upload

TEST_F(SyncStep, TheSprayIsRecordedOncePerHashAndAFailureIsRetried)
{
    // The first record fails. The expected calls show the world's starting hash as h1.
    world.recordOk = false;
    start();
    world.edit([](FakeWorld& w) { w.recordOk = true; });
    // The failed record is repeated on the next tick, and then not again.
    world.tick();
    world.tick();
    // A new hash is recorded once.
    world.edit([](FakeWorld& w) { w.game.sprayHash = "h2"; });
    world.tick();
    // Without a spray nothing is recorded.
    world.edit([](FakeWorld& w) {
        w.game.hasSpray = false;
        w.game.sprayHash.clear();
    });
    world.tick();
    EXPECT_EQ(world.callTexts("record"), (std::vector<std::string>{"record h1", "record h1", "record h2"}));
}

TEST_F(SyncStep, AFailingUploadBacksOffUpToSixtySeconds)
{
    // Every upload fails.
    world.token = "t";
    world.uploadOk = false;
    start();
    world.runUntil(FakeWorld::kStart + seconds(200));

    std::vector<std::int64_t> after;
    for (const Call& call : world.calls("upload"))
        after.push_back((call.at - FakeWorld::kStart) / kNanosecondsPerSecond);
    // Back-off doubles from 2 s and is capped at 60 s: 0, 2, 6, 14, 30, then 30+32 = 62, 62+60 =
    // 122 and 122+60 = 182.
    EXPECT_EQ(after, (std::vector<std::int64_t>{0, 2, 6, 14, 30, 62, 122, 182}));
}

TEST_F(SyncStep, UploadTimingRestartsWhenTheSprayOrTheSignInChanges)
{
    struct Case {
        const char* what;
        // A plain function pointer; the captureless lambdas below convert to it.
        void (*change)(FakeWorld&, Agent&);
    };
    const Case cases[] = {
        {"new spray", [](FakeWorld& w, Agent&) { w.edit([](FakeWorld& fw) { fw.game.sprayHash = "h2"; }); }},
        {"signed out and in",
         [](FakeWorld& w, Agent& a) {
             // Signs out, then stores a different token, as if another sign-in had finished.
             w.act([&] { a.post(AgentCommand{CommandKind::SignOut, {}, {}}); });
             w.edit([](FakeWorld& fw) { fw.token = "t2"; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopAgent();
        world.clearCalls();
        world.game.sprayHash = "h1";
        world.token = "t";
        world.uploadOk = false;
        start();
        world.runUntil(world.currentTime() + seconds(20)); // attempts at 0, 2, 6, 14: the next wait is 16 s
        ASSERT_EQ(world.calls("upload").size(), 4u);
        // The change lands during the 16 s wait.
        c.change(world, *agent);
        // The change is expected to bring an attempt right away instead of waiting out the
        // back-off.
        world.tick();
        const std::vector<Call> uploads = world.calls("upload");
        ASSERT_EQ(uploads.size(), 5u) << "an immediate attempt";
        // The following tick retries again: the back-off has restarted at 2 s, one tick interval.
        world.tick();
        EXPECT_EQ(world.calls("upload").size(), 6u) << "then the first wait is 2 seconds again";
    }
}

TEST_F(SyncStep, OnlyASignedInUsableSprayNotYetUploadedIsSent)
{
    struct Case {
        const char* what;
        void (*setup)(FakeWorld&);
        bool sent;
    };
    // Any one unmet condition is enough to stop the upload.
    const Case cases[] = {
        {"ready", [](FakeWorld&) {}, true},
        {"too large", [](FakeWorld& w) { w.game.sprayTooLarge = true; }, false},
        {"already uploaded", [](FakeWorld& w) { w.game.uploaded = true; }, false},
        {"signed out", [](FakeWorld& w) { w.token.reset(); }, false},
        {"no spray", [](FakeWorld& w) { w.game.hasSpray = false; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopAgent();
        world.clearCalls();
        // Each case restores the upload preconditions before applying its own change, because the
        // world is shared between cases.
        world.game.sprayTooLarge = false;
        world.game.uploaded = false;
        world.game.hasSpray = true;
        world.token = "t";
        c.setup(world);
        start();
        EXPECT_EQ(world.calls("upload").size(), c.sent ? 1u : 0u);
    }
}

TEST_F(SyncStep, ASuccessfulUploadMarksTheSnapshotUploaded)
{
    world.token = "t";
    start();
    // The update published after start already shows the upload's outcome.
    std::optional<StatusUpdate> update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_TRUE(update->status.uploaded);
    EXPECT_TRUE(update->status.signedIn);
}

TEST_F(SyncStep, TheUploadsResultIsShownBeforeTheLookups)
{
    world.token = "t";
    world.pipe = {{nameOf(0)}};
    // Keeps every published update, so the hook can read the newest one.
    takeEveryUpdate();
    std::optional<bool> shownAtLookup;
    // Captures, at the moment of the lookup, whether the newest update showed the spray as
    // uploaded.
    world.onLookup = [&](const std::string&) { shownAtLookup = updates().back().status.uploaded; };
    start();
    ASSERT_TRUE(shownAtLookup.has_value());
    EXPECT_TRUE(*shownAtLookup);
}

// The credential store is asked once per tick, not by the game layer and the
// worker each.
TEST_F(SyncStep, AQuietTickReadsTheTokenOnce)
{
    world.token = "t";
    // With the spray already uploaded, the ticks make no upload, and only the token is read.
    world.game.uploaded = true; // nothing to upload
    start();
    // Start-up reads are excluded; the count covers only the three ticks.
    const int before = world.tokenReadCount();
    for (int i = 0; i < 3; ++i)
        world.tick();
    EXPECT_EQ(world.tokenReadCount() - before, 3);
    std::optional<StatusUpdate> update = agent->takeUpdate();
    ASSERT_TRUE(update.has_value());
    EXPECT_TRUE(update->status.signedIn);
    EXPECT_TRUE(update->status.uploaded);
}

// An upload that the service refuses drops the token: the end of the same tick
// shows the user signed out.
TEST_F(SyncStep, AnUploadThatDropsTheTokenEndsTheTickSignedOut)
{
    world.token = "t";
    world.uploadOk = false;
    // The failing upload removes the stored token as it runs.
    world.onUpload = [this] { world.edit([](FakeWorld& w) { w.token.reset(); }); };
    takeEveryUpdate();
    start();
    const std::vector<StatusUpdate> seen = updates();
    // Two updates in all: one from before the upload, and one from the end of that tick.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].status.signedIn);
    EXPECT_FALSE(seen[1].status.signedIn);
}

// --- Sign-in

TEST_F(SyncStep, SignInStartsOnlyWithoutAPendingSignInOrAToken)
{
    struct Case {
        const char* what;
        bool tokenStored;
        bool alreadyPending;
        LoginResult start;
        int starts;
        bool pending;
        std::vector<std::string> messages;
    };
    // Only a stored token prevents a start. A failed browser start is reported and leaves no
    // pending sign-in. A second sign-in while one is pending still counts a single start.
    const Case cases[] = {
        {"browser opened", false, false, {LoginStatus::Waiting, "", "u"}, 1, true, {}},
        {"browser failed",
         false,
         false,
         {LoginStatus::BrowserFailed, "could not open the browser", "u"},
         1,
         false,
         {"could not open the browser"}},
        {"token stored", true, false, {LoginStatus::Waiting, "", "u"}, 0, false, {}},
        {"already pending", false, true, {LoginStatus::Waiting, "", "u"}, 1, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopAgent();
        world.clearCalls();
        // The token is present or absent, depending on the case.
        world.token = c.tokenStored ? std::optional<std::string>("t") : std::nullopt;
        world.startResult = c.start;
        start();
        // For the pending case, a first sign-in is posted before the one being measured.
        if (c.alreadyPending) post(command(CommandKind::SignIn));
        // Throws away earlier updates, so only the update from the measured post is checked.
        agent->takeUpdate();
        post(command(CommandKind::SignIn));
        EXPECT_EQ(world.calls("start login").size(), static_cast<std::size_t>(c.starts));
        std::optional<StatusUpdate> update = agent->takeUpdate();
        const bool published = update.has_value();
        // A pending state is expected only for a fresh start; a repeated sign-in must not publish
        // a new pending state.
        EXPECT_EQ(published && update->status.loginPending, c.pending && !c.alreadyPending);
        EXPECT_EQ(published ? update->messages : std::vector<std::string>{}, c.messages);
        if (c.starts > 0) {
            EXPECT_EQ(world.calls("start login")[0].what, "start login https://service.test");
        }
    }
}

TEST_F(SyncStep, TheClaimIsPolledEachTickUntilItEnds)
{
    struct Case {
        const char* what;
        LoginResult result;
        std::vector<std::string> messages;
        bool signedIn;
    };
    // Three outcomes end the claim without a token, each reporting its message; a successful
    // sign-in reports none.
    const Case cases[] = {
        {"signed in", {LoginStatus::SignedIn, "token stored", ""}, {}, true},
        {"expired", {LoginStatus::Expired, "login expired", ""}, {"login expired"}, false},
        {"gave up", {LoginStatus::Expired, "gave up waiting", ""}, {"gave up waiting"}, false},
        {"no token", {LoginStatus::TokenFailed, "no token in response", ""}, {"no token in response"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopAgent();
        world.clearCalls();
        world.token.reset();
        // The claim stays waiting for two ticks, and each of those ticks polls it.
        world.pollResult = LoginResult{LoginStatus::Waiting, "", ""};
        start();
        post(command(CommandKind::SignIn));
        world.tick();
        world.tick();
        EXPECT_EQ(world.calls("poll").size(), 2u);
        agent->takeUpdate();

        // The next poll returns the case's final result.
        world.edit([&](FakeWorld& w) { w.pollResult = c.result; });
        world.tick();
        std::optional<StatusUpdate> update = agent->takeUpdate();
        ASSERT_TRUE(update.has_value());
        EXPECT_FALSE(update->status.loginPending);
        EXPECT_EQ(update->status.signedIn, c.signedIn);
        EXPECT_EQ(update->messages, c.messages);
        world.tick();
        // Once the claim has ended, the extra tick makes no poll.
        EXPECT_EQ(world.calls("poll").size(), 3u) << "no poll once the sign-in ended";
    }
}

// --- Sign-out

TEST_F(SyncStep, SignOut)
{
    struct Case {
        const char* what;
        bool deleteOk;
        bool tokenStaysReadable;
        std::vector<std::string> messages;
        bool forgets;
    };
    // The uploaded mark is dropped, and "signed out" is logged, only when the token ends up gone.
    // A refused delete with nothing stored still counts as signed out.
    const Case cases[] = {
        {"token deleted", true, false, {}, true},
        {"delete refused, token still there", false, true, {"Could not remove the saved login"}, false},
        {"delete refused, nothing stored", false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopAgent();
        world.clearCalls();
        clearLog();
        // A token is stored whenever it is expected to be deleted or to remain readable.
        world.token = c.tokenStaysReadable || c.deleteOk ? std::optional<std::string>("t") : std::nullopt;
        // Whether deleting the stored token succeeds.
        world.tokenDeleteOk = c.deleteOk;
        world.startResult = LoginResult{LoginStatus::Waiting, "", ""};
        start();
        // Without a token, a sign-in is started first, so that the sign-out also has a pending
        // claim to drop.
        if (!world.token) post(command(CommandKind::SignIn)); // a pending sign-in is dropped too
        agent->takeUpdate();
        post(command(CommandKind::SignOut));

        std::optional<StatusUpdate> update = agent->takeUpdate();
        EXPECT_EQ(update ? update->messages : std::vector<std::string>{}, c.messages);
        if (update) {
            EXPECT_FALSE(update->status.loginPending);
        }
        EXPECT_EQ(world.calls("forget uploaded").size(), c.forgets ? 1u : 0u);
        const std::vector<std::string> lines = logLines();
        // The log line appears once, and only when the token is gone.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[agent] login: signed out"), c.forgets ? 1 : 0);
        world.tick();
        EXPECT_TRUE(world.calls("poll").empty()) << "no pending sign-in is left";
    }
}

// --- Delete spray

TEST_F(SyncStep, DeleteSpray)
{
    struct Case {
        const char* what;
        void (*setup)(FakeWorld&);
        std::vector<std::string> messages;
        bool deletesLocally;
        bool deletesRemotely;
    };
    // A running or unknown game refuses the delete, and so does a snapshot whose spray differs
    // from the requested one; in those cases nothing is deleted. A failed local delete stops the
    // remote one. A failed remote delete is reported only while signed in.
    const Case cases[] = {
        {"closed, signed in", [](FakeWorld&) {}, {}, true, true},
        {"game running",
         [](FakeWorld& w) { w.detectedState = GameState::Running; },
         {"Close Team Fortress 2 before deleting its spray"},
         false,
         false},
        {"game state unknown",
         [](FakeWorld& w) { w.detectedState = GameState::Unknown; },
         {"Close Team Fortress 2 before deleting its spray"},
         false,
         false},
        {"spray changed",
         [](FakeWorld& w) { w.freshSnapshot->sprayHash = "h2"; },
         {"The selected spray changed; please try deleting it again"},
         false,
         false},
        {"spray gone",
         [](FakeWorld& w) { w.freshSnapshot->hasSpray = false; },
         {"The selected spray changed; please try deleting it again"},
         false,
         false},
        {"local delete fails",
         [](FakeWorld& w) { w.localDeleteOk = false; },
         {"Could not delete the configured spray"},
         true,
         false},
        {"remote delete fails while signed in",
         [](FakeWorld& w) { w.remoteDeleteOk = false; },
         {"Spray deleted locally, but could not be removed from Kestrava"},
         true,
         true},
        {"remote delete fails while signed out",
         [](FakeWorld& w) {
             w.remoteDeleteOk = false;
             w.token.reset();
         },
         {},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopAgent();
        world.clearCalls();
        world.token = "t";
        // Each case starts from a closed game whose fresh snapshot matches the current state;
        // setup then changes one thing.
        world.detectedState = GameState::NotRunning;
        world.freshSnapshot = world.game;
        world.localDeleteOk = true;
        world.remoteDeleteOk = true;
        c.setup(world);
        start();
        agent->takeUpdate();
        world.clearCalls();
        // Asks to delete the spray with hash h1 in the folder the user picked.
        post(AgentCommand{CommandKind::DeleteSpray, L"D:/Picked/tf", "h1"});

        std::optional<StatusUpdate> update = agent->takeUpdate();
        EXPECT_EQ(update ? update->messages : std::vector<std::string>{}, c.messages);
        // Every case reads a fresh snapshot of the picked folder, so the checks use current data
        // rather than the last tick's.
        EXPECT_EQ(world.callTexts("fresh snapshot"), std::vector<std::string>{"fresh snapshot D:/Picked/tf"});
        EXPECT_EQ(world.callTexts("delete local"), c.deletesLocally
                                                       ? std::vector<std::string>{"delete local D:/Picked/tf"}
                                                       : std::vector<std::string>{});
        // The uploaded mark is forgotten whenever the remote delete is attempted, including when
        // it fails.
        EXPECT_EQ(world.calls("forget uploaded").size(), c.deletesRemotely ? 1u : 0u);
        EXPECT_EQ(world.calls("delete remote").size(), c.deletesRemotely ? 1u : 0u);
    }
}

} // namespace
} // namespace kestrava::test
