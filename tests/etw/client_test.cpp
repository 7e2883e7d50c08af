#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/etw/client.h"
#include "agent/base/files.h"
#include "agent/base/log.h"
#include "tests/support/data_folder_guard.h"

namespace kestrava::etw {
namespace {

using Names = std::vector<std::string>;

constexpr std::size_t kRecordBytes = 9; // eight digits and the line feed

// The name numbered `number`: its eight hex digits.
std::string numberedName(std::uint32_t number)
{
    char name[9];
    std::snprintf(name, sizeof name, "%08x", number);
    return name;
}

// Peak working set of this process. Under Wine this counter works, while the
// peak page-file usage follows the current value and PrivateUsage stays 0.
std::size_t peakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

std::wstring uniquePipeName()
{
    return L"\\\\.\\pipe\\KestravaMonitorTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
}

// One outbound instance of the pipe, as the service makes them. Overlapped, so
// that a write larger than the pipe's buffer can wait while the client reads.
class PipeServer {
public:
    explicit PipeServer(const std::wstring& name)
        : pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT,
                                4, 65536, 0, 0, nullptr))
    {}
    ~PipeServer() { close(); }
    bool created() const { return static_cast<bool>(pipe); }

    // After the client opened its end.
    bool accept()
    {
        Overlapped op;
        DWORD unused = 0;
        if (ConnectNamedPipe(pipe.get(), &op.overlapped) || GetLastError() == ERROR_PIPE_CONNECTED) return true;
        return GetLastError() == ERROR_IO_PENDING && waitFor(op, kIoDeadlineMs, unused);
    }
    // A write that fits the pipe's buffer.
    bool send(const std::string& bytes)
    {
        Overlapped op;
        DWORD written = 0;
        return started(
                   WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &op.overlapped)) &&
               waitFor(op, kIoDeadlineMs, written) && written == bytes.size();
    }
    // One write of all these bytes, left waiting while the client reads them.
    bool startFlood(std::string bytes)
    {
        flood = std::move(bytes);
        floodWrite = std::make_unique<Overlapped>();
        return started(
            WriteFile(pipe.get(), flood.data(), static_cast<DWORD>(flood.size()), nullptr, &floodWrite->overlapped));
    }
    // Whether the flood's write has completed with every byte taken.
    bool floodTaken()
    {
        DWORD written = 0;
        return floodWrite && waitFor(*floodWrite, kIoDeadlineMs, written) && written == flood.size();
    }
    void disconnect() { DisconnectNamedPipe(pipe.get()); }
    void close()
    {
        DWORD unused = 0;
        if (floodWrite) waitFor(*floodWrite, 0, unused); // cancels it when still pending
        floodWrite.reset();
        pipe.reset();
    }

private:
    static constexpr DWORD kIoDeadlineMs = 10000;

    struct Overlapped {
        Overlapped() { overlapped.hEvent = event.get(); }
        UniqueKernelHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        OVERLAPPED overlapped{};
    };

    static bool started(BOOL result) { return result || GetLastError() == ERROR_IO_PENDING; }
    // An operation still pending at the deadline is cancelled and fails.
    bool waitFor(Overlapped& op, DWORD deadlineMs, DWORD& bytes)
    {
        if (WaitForSingleObject(op.event.get(), deadlineMs) == WAIT_OBJECT_0)
            return GetOverlappedResult(pipe.get(), &op.overlapped, &bytes, FALSE);
        CancelIoEx(pipe.get(), &op.overlapped);
        GetOverlappedResult(pipe.get(), &op.overlapped, &bytes, TRUE);
        return false;
    }

    UniqueKernelHandle pipe;
    std::string flood;
    std::unique_ptr<Overlapped> floodWrite;
};

int logCount(const std::string& text)
{
    const std::string log = readFileToString(logFilePath());
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

class ClientTest : public ::testing::Test {
protected:
    test::DataFolderGuard data;
    // The client opens its end, then the server takes it.
    void connect(PipeServer& server)
    {
        ASSERT_TRUE(server.created());
        client.poll();
        ASSERT_TRUE(server.accept());
    }

    std::wstring name = uniquePipeName();
    Client client{name.c_str()};
};

TEST_F(ClientTest, UnavailableIsLoggedOncePerRunOfFailures)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(client.poll().empty());
    EXPECT_EQ(logCount("ETW: service unavailable"), 1);
    EXPECT_EQ(logCount("ETW: connected"), 0);

    PipeServer server(name);
    ASSERT_TRUE(server.created());
    EXPECT_TRUE(client.poll().empty());
    EXPECT_EQ(logCount("ETW: connected"), 1);
    server.close();
    EXPECT_TRUE(client.poll().empty()); // notices the end silently
    EXPECT_EQ(logCount("ETW: service unavailable"), 1);
    EXPECT_TRUE(client.poll().empty());
    EXPECT_TRUE(client.poll().empty());
    EXPECT_EQ(logCount("ETW: service unavailable"), 2);
}

TEST_F(ClientTest, BacklogAndLaterNamesInStreamOrder)
{
    PipeServer server(name);
    connect(server);

    // More than one read's worth, with junk lines in between.
    Names expected;
    std::string backlog;
    for (std::uint32_t i = 0; i < 300; ++i) {
        const std::string name = numberedName(0xab000000u + i);
        expected.push_back(name);
        backlog += name + "\n";
        if (i % 50 == 0) backlog += "NOT-A-NAME\r\n\n";
    }
    ASSERT_GT(backlog.size(), kReadChunkBytes * 2);
    ASSERT_TRUE(server.send(backlog));
    EXPECT_EQ(client.poll(), expected);
    EXPECT_TRUE(client.poll().empty());

    ASSERT_TRUE(server.send("ab12"));
    EXPECT_TRUE(client.poll().empty());
    ASSERT_TRUE(server.send("cd34\nab12cd34\n"));
    EXPECT_EQ(client.poll(), (Names{"ab12cd34", "ab12cd34"}));
}

// Whoever serves the pipe name can write far more than the service ever
// would, in one write. Each poll takes a bounded part of it; the rest waits.
TEST_F(ClientTest, OneHugeWriteIsTakenInBoundedPollsInOrder)
{
    constexpr std::size_t kFloodBytes = 16 << 20;
    constexpr std::uint32_t kFloodRecords = kFloodBytes / kRecordBytes;
    // A record mostly read by the previous poll can add one name.
    constexpr std::size_t kMostNamesPerPoll = kPollReadBytes / kRecordBytes + 1;
    static_assert(kPollReadBytes <= 64 * 1024, "a poll must stay a matter of milliseconds");

    PipeServer server(name);
    connect(server);
    // Polls end inside records (a poll's share is no multiple of 9 bytes),
    // so every name also shows that split records are joined.
    std::string flood;
    flood.reserve(kFloodRecords * kRecordBytes);
    for (std::uint32_t i = 0; i < kFloodRecords; ++i)
        flood += numberedName(i) + "\n";
    ASSERT_TRUE(server.startFlood(std::move(flood)));

    const std::size_t peakBefore = peakWorkingSet();
    ASSERT_NE(peakBefore, 0u) << "no working-set counter";
    std::uint32_t received = 0; // names so far, each the next number
    std::size_t firstMisplaced = SIZE_MAX;
    std::size_t polls = 0;
    std::size_t mostNamesInOnePoll = 0;
    auto slowestPoll = std::chrono::steady_clock::duration::zero();
    constexpr auto kStallLimit = std::chrono::seconds(10);
    auto lastName = std::chrono::steady_clock::now();
    while (received < kFloodRecords && std::chrono::steady_clock::now() - lastName < kStallLimit) {
        const auto start = std::chrono::steady_clock::now();
        const Names names = client.poll();
        const auto end = std::chrono::steady_clock::now();
        slowestPoll = std::max(slowestPoll, end - start);
        ++polls;
        mostNamesInOnePoll = std::max(mostNamesInOnePoll, names.size());
        if (!names.empty()) lastName = end;
        for (const std::string& got : names) {
            if (firstMisplaced == SIZE_MAX && got != numberedName(received)) firstMisplaced = received;
            ++received;
        }
    }
    const std::size_t peakGrowth = peakWorkingSet() - peakBefore;
    std::printf("flood of %zu MiB: %zu polls, at most %zu names in one, slowest %.1f ms, peak working set +%.1f MiB\n",
                kFloodBytes >> 20, polls, mostNamesInOnePoll,
                std::chrono::duration<double, std::milli>(slowestPoll).count(),
                static_cast<double>(peakGrowth) / (1 << 20));

    ASSERT_EQ(received, kFloodRecords) << "polls gave no further name of the flood for 10 s";
    EXPECT_EQ(firstMisplaced, SIZE_MAX) << "name number " << firstMisplaced << " out of order";
    EXPECT_LE(mostNamesInOnePoll, kMostNamesPerPoll);
    EXPECT_LT(peakGrowth, std::size_t{4} << 20) << "peak working set grew while the flood was read";
    EXPECT_TRUE(server.floodTaken());
    EXPECT_TRUE(client.poll().empty());
}

// A line that is no record costs no names, but its bytes must not be read all
// at once either: the record behind it comes out only at the poll that
// reaches it.
TEST_F(ClientTest, ALongJunkLineIsReadABoundedAmountPerPoll)
{
    PipeServer server(name);
    connect(server);
    const std::string junk(std::size_t{1} << 20, 'x');
    ASSERT_TRUE(server.startFlood(junk + "\n00c0ffee\n"));

    const std::size_t pollsWithinJunk = junk.size() / kPollReadBytes;
    for (std::size_t i = 0; i < pollsWithinJunk; ++i)
        ASSERT_TRUE(client.poll().empty())
            << "poll " << i + 1 << " reached past " << kPollReadBytes * (i + 1) << " bytes";
    Names names;
    for (int i = 0; i < 100 && names.empty(); ++i)
        names = client.poll();
    EXPECT_EQ(names, Names{"00c0ffee"}) << "the record behind the junk";
    EXPECT_TRUE(server.floodTaken());
}

TEST_F(ClientTest, ClosedServerEndsQuietlyAndNextPollReconnects)
{
    {
        PipeServer server(name);
        connect(server);
        ASSERT_TRUE(server.send("00000001\n0000"));
        server.close();
        // What was sent before the close is still delivered.
        EXPECT_EQ(client.poll(), Names{"00000001"});
        EXPECT_TRUE(client.poll().empty()); // the end of the stream
    }
    PipeServer again(name);
    connect(again);
    EXPECT_EQ(logCount("ETW: connected"), 2);
    EXPECT_EQ(logCount("ETW: service unavailable"), 0);
    // The half record of the old connection is not joined to the new stream.
    ASSERT_TRUE(again.send("0002\n00000003\n"));
    EXPECT_EQ(client.poll(), Names{"00000003"});
}

TEST_F(ClientTest, DisconnectedServerDropsTheConnection)
{
    PipeServer server(name);
    connect(server);
    ASSERT_TRUE(server.send("00000001\n"));
    EXPECT_EQ(client.poll(), Names{"00000001"});
    server.disconnect();
    EXPECT_TRUE(client.poll().empty());
    EXPECT_EQ(logCount("ETW: service unavailable"), 0); // noticing the end logs nothing
}

} // namespace
} // namespace kestrava::etw
