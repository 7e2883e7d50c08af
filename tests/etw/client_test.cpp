#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "agent/etw/client.h"
#include "agent/base/files.h"
#include "agent/base/log.h"
#include "tests/support/data_folder_guard.h"

namespace kestrava::etw {
namespace {

using Names = std::vector<std::string>;

std::wstring uniquePipeName()
{
    return L"\\\\.\\pipe\\KestravaMonitorTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
}

// One outbound instance of the pipe, as the service makes them.
class PipeServer {
public:
    explicit PipeServer(const std::wstring& name)
        : pipe(
              CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 65536, 0, 0, nullptr))
    {}
    ~PipeServer() { close(); }
    bool created() const { return pipe != INVALID_HANDLE_VALUE; }

    // After the client opened its end.
    bool accept() { return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
    bool send(const std::string& bytes)
    {
        DWORD written = 0;
        return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
    void disconnect() { DisconnectNamedPipe(pipe); }
    void close()
    {
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE pipe;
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
    for (int i = 0; i < 300; ++i) {
        char name[9];
        std::snprintf(name, sizeof name, "%08x", 0xab000000u + static_cast<unsigned>(i));
        expected.push_back(name);
        backlog += std::string(name) + "\n";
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
