/*
 * Drives the named-pipe server through a test host and real client handles from openPipeReader. A
 * reader first gets the queued backlog in order, then each new name, every record being nine
 * bytes: eight characters and a newline. The tests cover the instance limit, bursts that overflow
 * the queue, idle probes that must add no bytes, and stop cutting both pending connects and
 * blocked writes. Reads poll through readPipe with a timeout, so an empty result means nothing
 * arrived in time.
 */
#include "monitor/pipe_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "tests/monitor/test_support.h"
#include "tests/support/monitor_pipe_host.h"

namespace kestrava::monitor {
namespace {

using namespace std::chrono_literals;
using test::openPipeReader;
using test::readPipe;
using test::waitUntil;

// Same eight-digit hex naming as the queue tests, so every record is exactly nine bytes.
std::string nameOf(unsigned number)
{
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", number);
    return text;
}

// Builds the expected stream for names first to last, e.g. (51, 150) gives 100 records, 900 bytes.
std::string recordsOf(unsigned first, unsigned last)
{
    std::string records;
    for (unsigned i = first; i <= last; ++i)
        records += nameOf(i) + '\n';
    return records;
}

class Reader {
public:
    // error_ is read right after the open attempt, so GetLastError still holds the failed
    // CreateFileW's code. pipe_ is initialized first because it is declared first.
    Reader() : pipe_(openPipeReader()), error_(pipe_ ? 0 : GetLastError()) {}

    bool open() const { return static_cast<bool>(pipe_); }
    HANDLE handle() const { return pipe_.get(); }
    DWORD error() const { return error_; }
    std::string read(size_t count, std::chrono::milliseconds timeout = 5s)
    {
        return readPipe(pipe_.get(), count, timeout);
    }
    void close() { pipe_.reset(); }

private:
    UniqueHandle pipe_;
    DWORD error_;
};

class PipeServerTest : public testing::Test {
protected:
    // Every test needs a running server; a non-zero host error stops the test before it touches
    // the pipe.
    void SetUp() override { ASSERT_EQ(host.error(), 0u); }
    kestrava::test::MonitorPipeHost host;
};

TEST_F(PipeServerTest, NewReaderGetsTheBacklogFirstAndInOrder)
{
    host.push("aaaaaaaa");
    host.push("bbbbbbbb");
    host.push("cccccccc");
    Reader reader;
    ASSERT_TRUE(reader.open()) << reader.error();
    // 27 bytes is three nine-byte records.
    EXPECT_EQ(reader.read(27), "aaaaaaaa\nbbbbbbbb\ncccccccc\n");

    host.push("dddddddd");
    EXPECT_EQ(reader.read(9), "dddddddd\n");
}

TEST_F(PipeServerTest, ReconnectedReaderGetsTheBacklogAgain)
{
    host.push("aaaaaaaa");
    {
        Reader first;
        ASSERT_TRUE(first.open());
        EXPECT_EQ(first.read(9), "aaaaaaaa\n");
    }
    host.push("bbbbbbbb");
    Reader second;
    ASSERT_TRUE(second.open()) << second.error();
    // The second reader gets both names, so serving the first reader did not use up the backlog.
    EXPECT_EQ(second.read(18), "aaaaaaaa\nbbbbbbbb\n");
}

TEST_F(PipeServerTest, EmptyQueueSendsNoBytes)
{
    Reader reader;
    ASSERT_TRUE(reader.open());
    // Longer than the idle interval, so probes have been written meanwhile.
    EXPECT_EQ(reader.read(1, 1500ms), "");
    host.push("0123abcd");
    EXPECT_EQ(reader.read(9), "0123abcd\n");
}

TEST_F(PipeServerTest, FifthReaderIsRefusedUntilOneLeaves)
{
    std::vector<std::unique_ptr<Reader>> readers;
    for (DWORD i = 0; i < kPipeInstanceCount; ++i) {
        readers.push_back(std::make_unique<Reader>());
        ASSERT_TRUE(readers.back()->open()) << "reader " << i << ": " << readers.back()->error();
    }
    Reader fifth;
    EXPECT_FALSE(fifth.open());
    // With all kPipeInstanceCount instances taken, the open fails at once with ERROR_PIPE_BUSY
    // instead of waiting.
    EXPECT_EQ(fifth.error(), static_cast<DWORD>(ERROR_PIPE_BUSY));

    // The server notices the closed reader at its next probe and listens again.
    readers[2]->close();
    // Each probe's handle is dropped at once, freeing the instance again.
    EXPECT_TRUE(waitUntil("the pipe to take a reader again", [] { return static_cast<bool>(openPipeReader()); }));
}

TEST_F(PipeServerTest, BurstOfNamesArrivesAsTheLastHundredInOrder)
{
    host.push(nameOf(0));
    Reader reader;
    ASSERT_TRUE(reader.open());
    ASSERT_EQ(reader.read(9), nameOf(0) + '\n');

    {
        // 150 names between two cycles of the connection's thread.
        std::lock_guard lock(host.state().stateMutex);
        // Holding stateMutex keeps the connection's thread from seeing the queue until all 150
        // pushes are done. By then only the 100 newest (51 to 150) are left.
        for (unsigned i = 1; i <= 150; ++i)
            host.state().nameQueue.push(nameOf(i));
    }
    // 900 bytes is exactly the 100 kept records.
    EXPECT_EQ(reader.read(100 * 9), recordsOf(51, 150));
    // Nothing else follows: the stream holds only the 9-byte records.
    EXPECT_EQ(reader.read(1, 1200ms), "");
}

TEST_F(PipeServerTest, StreamHoldsOnlyNameRecords)
{
    Reader reader;
    ASSERT_TRUE(reader.open());
    std::string expected;
    for (unsigned i = 1; i <= 30; ++i) {
        // Multiplying by 0x01010101 repeats the low byte, e.g. 2 becomes 02020202, giving distinct
        // names for 1 to 30.
        host.push(nameOf(i * 0x01010101u));
        expected += nameOf(i * 0x01010101u) + '\n';
        if (i % 10 == 0) Sleep(1100); // let idle probes happen between names
    }
    // Asking for one byte more than expected shows that the probes added nothing; the read returns
    // whatever arrived by the timeout.
    const std::string received = reader.read(expected.size() + 1, 1500ms);
    EXPECT_EQ(received, expected);
}

TEST_F(PipeServerTest, StopEndsEveryThreadWithoutWaitingForTimeouts)
{
    Reader connected;
    ASSERT_TRUE(connected.open());
    host.push("aaaaaaaa");
    ASSERT_EQ(connected.read(9), "aaaaaaaa\n");

    // One instance serves a reader, three wait for one: stop cuts all waits.
    auto stopped = std::async(std::launch::async, [&] { host.stop(); });
    // The bound of kPipeIoTimeoutMs - 1000 means stop must finish before any I/O timeout could
    // have expired on its own.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(kPipeIoTimeoutMs - 1000)), std::future_status::ready);
    stopped.wait();

    Reader late;
    EXPECT_FALSE(late.open());
    // After stop no instance exists, so the open reports ERROR_FILE_NOT_FOUND rather than busy.
    EXPECT_EQ(late.error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PipeServerTest, StopCutsAWriteThatWaitsForAFullBuffer)
{
    Reader idle; // connected, never reads
    ASSERT_TRUE(idle.open());
    // Rounds of new names until the out buffer is full and a write waits.
    DWORD waiting = 0;
    unsigned next = 1;
    // Each round pushes 100 names (900 bytes) under the lock. There are at most eight rounds,
    // ending early once the waiting bytes are within one record of kPipeOutBufferBytes.
    for (int round = 0; round < 8 && waiting < kPipeOutBufferBytes - 9; ++round) {
        const DWORD before = waiting;
        {
            std::lock_guard lock(host.state().stateMutex);
            for (unsigned end = next + 100; next < end; ++next)
                host.state().nameQueue.push(nameOf(next));
        }
        waitUntil(
            "the names in the idle reader's pipe",
            [&] {
                // PeekNamedPipe on the client end counts bytes written but not yet read. The wait
                // passes once the round's 900 bytes are there or the buffer is nearly full.
                PeekNamedPipe(idle.handle(), nullptr, 0, nullptr, &waiting, nullptr);
                return waiting >= before + 900 || waiting >= kPipeOutBufferBytes - 9;
            },
            2s);
    }
    ASSERT_GE(waiting, kPipeOutBufferBytes - 9) << "the out buffer never filled";

    // The connection's thread is now blocked writing into the full buffer, yet stop must still
    // return within the bound.
    auto stopped = std::async(std::launch::async, [&] { host.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(kPipeIoTimeoutMs - 1000)), std::future_status::ready);
}

TEST(PipeServer, SecondServerOfThePipeFailsAndLeavesTheFirstServing)
{
    kestrava::test::MonitorPipeHost first;
    ASSERT_EQ(first.error(), 0u);
    MonitorState state(createStopEvent());
    // A second server on the same pipe name, created while the first one serves.
    PipeServer second(state);
    // 5 where the first instance flag is honoured, 231 where only the
    // instance limit refuses it.
    const DWORD error = second.create();
    EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) << error;

    // The first server still delivers after the failed second attempt.
    first.push("aaaaaaaa");
    Reader reader;
    ASSERT_TRUE(reader.open()) << reader.error();
    EXPECT_EQ(reader.read(9), "aaaaaaaa\n");
}

} // namespace
} // namespace kestrava::monitor
