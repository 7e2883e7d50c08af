#include "monitor/watch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/monitor/fake_trace.h"
#include "tests/monitor/synthetic_event.h"
#include "tests/monitor/test_support.h"

namespace kestrava::monitor {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::EventLayout;
using test::queuedNames;
using test::SyntheticEvent;

const std::u16string kCachePath = u"\\user_custom\\ab\\ab12cd34.dat"; // the shortest path that matches

// --- The trace callback, fed synthetic events ------------------------------

class TraceCallbackTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<test::TempFolder>();
        game = std::make_unique<ChildProcess>(test::copySleeper(folder->path(), L"tf_win64.exe"), L"30");
        other = std::make_unique<ChildProcess>(test::copySleeper(folder->path(), L"notgame.exe"), L"30");
    }
    static void TearDownTestSuite()
    {
        game.reset();
        other.reset();
        folder.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(game->started());
        ASSERT_TRUE(other->started());
    }

    // Hands the event to the callback as a session started with `state` would.
    void deliver(SyntheticEvent& event)
    {
        event.record.UserContext = state.get();
        onEventRecord(&event.record);
    }
    std::vector<std::string> queued()
    {
        std::lock_guard lock(state->stateMutex);
        return queuedNames(state->nameQueue);
    }
    // A case of a table starts from fresh state.
    void renewState() { state = std::make_unique<MonitorState>(createStopEvent()); }

    static inline std::unique_ptr<test::TempFolder> folder;
    static inline std::unique_ptr<ChildProcess> game;
    static inline std::unique_ptr<ChildProcess> other;
    std::unique_ptr<MonitorState> state = std::make_unique<MonitorState>(createStopEvent());
};

struct Attribution {
    const char* label;
    bool byThread;
    std::uint32_t headerProcessId; // when attributed by thread
};

TEST_F(TraceCallbackTest, EveryLayoutAndAttributionQueuesTheName)
{
    const Attribution attributions[] = {
        {"header process id", false, 0},
        {"thread, process id 0xFFFFFFFF", true, 0xFFFFFFFF},
        {"thread, process id 0", true, 0},
    };
    for (const EventLayout& layout : test::kEventLayouts) {
        for (const Attribution& by : attributions) {
            SCOPED_TRACE(testing::Message() << "version " << int(layout.version) << ", pointer size "
                                            << layout.pointerSize << ", " << by.label);
            renewState();
            SyntheticEvent event(layout, by.byThread ? by.headerProcessId : game->pid(),
                                 by.byThread ? game->threadId() : 0xFFFFFFF0, kCachePath);
            deliver(event);
            EXPECT_EQ(queued(), std::vector<std::string>{"ab12cd34"});
        }
    }
}

TEST_F(TraceCallbackTest, LongMixedCasePathGivesTheFoldedName)
{
    SyntheticEvent event(test::kEventLayouts[0], game->pid(), 0,
                         u"C:\\Games\\tf\\download\\user_custom\\AB\\aB12Cd34.DAT");
    deliver(event);
    EXPECT_EQ(queued(), std::vector<std::string>{"ab12cd34"});
}

struct IgnoredCase {
    const char* label;
    std::function<void(SyntheticEvent&)> spoil;
};

TEST_F(TraceCallbackTest, IgnoredEventsQueueNothing)
{
    const std::uint32_t otherPid = other->pid();
    const IgnoredCase cases[] = {
        {"file open opcode 65", [](SyntheticEvent& e) { e.record.EventHeader.EventDescriptor.Opcode = 65; }},
        {"version 4", [](SyntheticEvent& e) { e.record.EventHeader.EventDescriptor.Version = 4; }},
        {"version 1", [](SyntheticEvent& e) { e.record.EventHeader.EventDescriptor.Version = 1; }},
        {"another provider", [](SyntheticEvent& e) { e.record.EventHeader.ProviderId = kSessionGuid; }},
        {"no user data", [](SyntheticEvent& e) { e.record.UserData = nullptr; }},
        {"path without NUL",
         [](SyntheticEvent& e) {
             e.payload.resize(e.payload.size() - 2);
             e.attachPayload();
         }},
        {"half a NUL at the end",
         [](SyntheticEvent& e) {
             e.payload.resize(e.payload.size() - 1);
             e.attachPayload();
         }},
        {"payload shorter than the path offset",
         [](SyntheticEvent& e) {
             e.payload.resize(test::kEventLayouts[3].pathOffset + 1);
             e.attachPayload();
         }},
        {"empty payload",
         [](SyntheticEvent& e) {
             e.payload.clear();
             e.attachPayload();
         }},
        {"process is not the game", [otherPid](SyntheticEvent& e) { e.record.EventHeader.ProcessId = otherPid; }},
        {"issuing thread cannot be opened",
         [](SyntheticEvent& e) {
             e.record.EventHeader.ProcessId = 0xFFFFFFFF;
             const std::uint32_t unknownThread = 0xFFFFFFF0;
             std::memcpy(e.payload.data() + test::kEventLayouts[3].threadIdOffset, &unknownThread, 4);
         }},
    };
    for (const IgnoredCase& c : cases) {
        SCOPED_TRACE(c.label);
        renewState();
        SyntheticEvent event(test::kEventLayouts[3], game->pid(), game->threadId(), kCachePath);
        c.spoil(event);
        deliver(event);
        EXPECT_TRUE(queued().empty());
    }
}

TEST_F(TraceCallbackTest, PathsThatAreNotCacheFilesQueueNothing)
{
    const std::u16string paths[] = {
        u"C:\\tf\\download\\user_custom\\ab\\cd12ef34.dat",
        u"C:\\tf\\download\\user_custom\\ab\\ab12cd34.vtf",
        u"C:\\tf\\download\\user_custom\\ab/ab12cd34.dat",
        u"user_custom\\ab\\ab12cd34.dat",
    };
    for (const std::u16string& path : paths) {
        SyntheticEvent event(test::kEventLayouts[1], game->pid(), 0, path);
        deliver(event);
    }
    EXPECT_TRUE(queued().empty());
}

TEST_F(TraceCallbackTest, SameNameThreeTimesIsQueuedOnce)
{
    for (int i = 0; i < 3; ++i) {
        SyntheticEvent event(test::kEventLayouts[3], game->pid(), 0, kCachePath);
        deliver(event);
    }
    std::lock_guard lock(state->stateMutex);
    const std::vector<QueuedName> entries = state->nameQueue.collectAfter(0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sequence, state->nameQueue.sequenceCounter());
}

// --- The trace session, through fake ETW calls ------------------------------

class TraceSessionTest : public testing::Test {
protected:
    test::FakeTraceScope fakes;
    MonitorState state{createStopEvent()};
    TraceSession session{state};
};

TEST_F(TraceSessionTest, StartsThePrivateKernelSessionAndOpensItsConsumer)
{
    ASSERT_EQ(session.start(), 0u);
    EXPECT_EQ(session.consumer, test::kFakeConsumer);

    SessionProperties expected{};
    expected.header.Wnode.BufferSize = 376;
    expected.header.Wnode.Guid = {0x8666a92c, 0xea8d, 0x43ed, {0x9b, 0x8d, 0x8a, 0xbd, 0x26, 0x98, 0x77, 0xa1}};
    expected.header.Wnode.ClientContext = 1;
    expected.header.Wnode.Flags = 0x20000;
    expected.header.LogFileMode = 0x2000100;
    expected.header.EnableFlags = 0x4000200;
    expected.header.LoggerNameOffset = 120;

    auto lock = fakes.lock();
    const test::FakeTrace& trace = fakes.trace();
    ASSERT_EQ(trace.properties.size(), 376u);
    EXPECT_EQ(std::memcmp(trace.properties.data(), &expected, 376), 0) << "every other field must be zero";
    EXPECT_EQ(trace.startName, L"KestravaMonitorTrace");
    EXPECT_EQ(trace.loggerName, L"KestravaMonitorTrace");
    EXPECT_EQ(trace.processTraceMode, 0x10000100u);
    EXPECT_EQ(trace.callback, &onEventRecord);
    // The callback finds the state the session was made with in every event.
    EXPECT_EQ(trace.context, &state);
    EXPECT_EQ(trace.stopCalls, 0);
}

TEST_F(TraceSessionTest, StartFailureIsReturnedUnchanged)
{
    fakes.trace().startStatus = ERROR_ALREADY_EXISTS;
    EXPECT_EQ(session.start(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(fakes.trace().openCalls, 0);
}

TEST_F(TraceSessionTest, ConsumerFailureStopsTheSessionJustStarted)
{
    fakes.trace().openError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(session.start(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(fakes.trace().stopCalls, 1);
    EXPECT_EQ(fakes.trace().stoppedSession, test::kFakeSessionHandle);
    EXPECT_EQ(fakes.trace().stopName, L"KestravaMonitorTrace");
}

TEST_F(TraceSessionTest, StopAndCloseUseTheSessionAndTheConsumer)
{
    ASSERT_EQ(session.start(), 0u);
    session.stop();
    session.close();
    EXPECT_EQ(fakes.trace().stopCalls, 1);
    EXPECT_EQ(fakes.trace().stoppedSession, test::kFakeSessionHandle);
    EXPECT_EQ(fakes.trace().closeCalls, 1);
    EXPECT_EQ(fakes.trace().closedConsumer, test::kFakeConsumer);
}

// What a session still holds when it ends is stopped and closed, once.
TEST(TraceSessionOwner, EndsWhatItStillHolds)
{
    struct Case {
        const char* name;
        ULONG startStatus;
        DWORD openError;
        std::function<void(TraceSession&)> use;
        int stops;
        int closes;
    };
    const Case cases[] = {
        {"left running", ERROR_SUCCESS, ERROR_SUCCESS, [](TraceSession&) {}, 1, 1},
        {"stopped, not closed", ERROR_SUCCESS, ERROR_SUCCESS, [](TraceSession& s) { s.stop(); }, 1, 1},
        {"stopped and closed", ERROR_SUCCESS, ERROR_SUCCESS,
         [](TraceSession& s) {
             s.stop();
             s.close();
         },
         1, 1},
        {"stopped twice", ERROR_SUCCESS, ERROR_SUCCESS,
         [](TraceSession& s) {
             s.stop();
             s.stop();
         },
         1, 1},
        {"never started", ERROR_ALREADY_EXISTS, ERROR_SUCCESS, [](TraceSession&) {}, 0, 0},
        {"consumer refused", ERROR_SUCCESS, ERROR_ACCESS_DENIED, [](TraceSession&) {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTraceScope fakes;
        fakes.trace().startStatus = c.startStatus;
        fakes.trace().openError = c.openError;
        MonitorState state{createStopEvent()};
        {
            TraceSession session(state);
            session.start();
            c.use(session);
        }
        EXPECT_EQ(fakes.trace().stopCalls, c.stops);
        EXPECT_EQ(fakes.trace().closeCalls, c.closes);
        if (c.stops > 0) {
            EXPECT_EQ(fakes.trace().stoppedSession, test::kFakeSessionHandle);
        }
        if (c.closes > 0) {
            EXPECT_EQ(fakes.trace().closedConsumer, test::kFakeConsumer);
        }
    }
}

} // namespace
} // namespace kestrava::monitor
