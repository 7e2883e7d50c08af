/*
 * Tests the service layer at three levels. runMonitor and serviceControlHandler run in-process
 * with fake trace calls from FakeTraceScope, checking status reports, stop handling, start-up
 * failures and the path from a game's file-open events to a pipe reader. The built program then
 * runs as a child process with redirected output, checking the --listen client and the exit code
 * when no control manager started it. Finally the program is installed with the control manager,
 * started, stopped and removed again.
 */
#include "monitor/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "monitor/pipe_server.h"
#include "monitor/watch.h"
#include "tests/monitor/fake_trace.h"
#include "tests/monitor/synthetic_event.h"
#include "tests/monitor/test_support.h"
#include "tests/support/monitor_pipe_host.h"

namespace kestrava::monitor {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::waitUntil;

// Opens a reader and closes it at once. ERROR_SUCCESS means an instance is listening;
// ERROR_FILE_NOT_FOUND means none exists.
DWORD pipeOpenError() { return test::openPipeReader() ? ERROR_SUCCESS : GetLastError(); }

TEST(ServiceFailureText, NamesTheFailureAndItsCodeInDecimal)
{
    const struct {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {5, L"Kestrava ETW service failed (Windows error 5)"},
        {183, L"Kestrava ETW service failed (Windows error 183)"},
        {0xFFFFFFFF, L"Kestrava ETW service failed (Windows error 4294967295)"},
    };
    // The code is printed as unsigned decimal, so 0xFFFFFFFF appears as 4294967295.
    for (const auto& c : cases)
        EXPECT_EQ(serviceFailureText(c.code), c.text);
}

// --- runMonitor and the control handler, with fake ETW calls ----------------

// The host and state serviceMain sets up before it runs the monitor.
class MonitorRunTest : public testing::Test {
protected:
    MonitorRunTest()
    {
        host.setMonitor(&state);
        // The fixture starts at start pending, so tests that end runMonitor early can check that
        // the status never moved past it.
        host.reportStatus(SERVICE_START_PENDING, 0, 0, kPendingWaitHintMs);
    }
    void TearDown() override
    {
        if (running.valid()) {
            // A test left the monitor running. Stopping it and waiting keeps the async task from
            // outliving host and state.
            control(SERVICE_CONTROL_STOP);
            running.wait();
        }
    }

    // The control manager's call, with the context serviceMain registers.
    DWORD control(DWORD code) { return serviceControlHandler(code, 0, nullptr, &host); }
    void startMonitor()
    {
        // runMonitor blocks until it ends, so it runs on its own thread and the future keeps its
        // exit code.
        running = std::async(std::launch::async, [this] { return runMonitor(host, state); });
        // A failed wait records a fatal failure and returns from startMonitor.
        ASSERT_TRUE(waitUntil("the monitor to report running",
                              [this] { return host.currentStatus().dwCurrentState == SERVICE_RUNNING; }));
    }
    // The monitor's result once it has ended; fails the test if it does not end.
    DWORD monitorResult()
    {
        // Waits up to three seconds; if the monitor is late, get still blocks until the result
        // arrives.
        EXPECT_EQ(running.wait_for(3s), std::future_status::ready);
        return running.get();
    }

    // Declared before host and state, so the fakes are installed first and removed last.
    test::FakeTraceScope fakes;
    ServiceHost host;
    MonitorState state{createStopEvent()};
    std::future<DWORD> running;
};

TEST_F(MonitorRunTest, RunsWithPipeAndTraceAcceptingStopAndShutdown)
{
    startMonitor();
    const SERVICE_STATUS status = host.currentStatus();
    EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    // A running service reports no wait hint.
    EXPECT_EQ(status.dwWaitHint, 0u);
    EXPECT_EQ(pipeOpenError(), 0u);
    // The trace thread runs on its own: running is reported once it has
    // started, not once it has reached ProcessTrace.
    ASSERT_TRUE(waitUntil("the trace thread's ProcessTrace", [&] {
        auto lock = fakes.lock();
        return fakes.trace().processCalls == 1;
    }));
    auto lock = fakes.lock();
    EXPECT_EQ(fakes.trace().processedConsumer, test::kFakeConsumer);
    EXPECT_EQ(fakes.trace().processedCount, 1u);
}

class MonitorStopTest : public MonitorRunTest, public testing::WithParamInterface<DWORD> {};

TEST_P(MonitorStopTest, ReportsStopPendingAtOnceThenEndsWithZero)
{
    startMonitor();
    // The handler returns NO_ERROR, and stop pending is already reported when it returns, before
    // the monitor has ended.
    EXPECT_EQ(control(GetParam()), static_cast<DWORD>(NO_ERROR));
    const SERVICE_STATUS status = host.currentStatus();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(status.dwControlsAccepted, 0u);
    EXPECT_EQ(status.dwWaitHint, kPendingWaitHintMs);

    EXPECT_EQ(monitorResult(), 0u);
    // After the stop, no pipe instance remains.
    EXPECT_EQ(pipeOpenError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    auto lock = fakes.lock();
    EXPECT_EQ(fakes.trace().stopCalls, 1);
    EXPECT_EQ(fakes.trace().stoppedSession, test::kFakeSessionHandle);
    EXPECT_EQ(fakes.trace().closeCalls, 1);
    EXPECT_EQ(fakes.trace().closedConsumer, test::kFakeConsumer);
}

// Runs the stop test once with STOP and once with SHUTDOWN.
INSTANTIATE_TEST_SUITE_P(StopAndShutdown, MonitorStopTest,
                         testing::Values(DWORD{SERVICE_CONTROL_STOP}, DWORD{SERVICE_CONTROL_SHUTDOWN}));

TEST_F(MonitorRunTest, OtherControlsChangeNothing)
{
    startMonitor();
    // Interrogate, pause and 0x80 must each return NO_ERROR without changing the status or
    // requesting a stop.
    for (DWORD control : {DWORD{SERVICE_CONTROL_INTERROGATE}, DWORD{SERVICE_CONTROL_PAUSE}, DWORD{0x80}}) {
        EXPECT_EQ(this->control(control), static_cast<DWORD>(NO_ERROR));
        EXPECT_EQ(host.currentStatus().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << control;
        EXPECT_FALSE(state.stopRequested()) << control;
    }
}

TEST_F(MonitorRunTest, ControlAfterStoppedNeitherReportsNorSetsTheStopEvent)
{
    // Puts the host in the stopped state before any control arrives.
    host.reportStatus(SERVICE_STOPPED, 0, 0, 0);
    EXPECT_EQ(control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(host.currentStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(state.stopRequested());
}

TEST_F(MonitorRunTest, SessionAlreadyRunningEndsWith183AndLeavesNoInstance)
{
    fakes.trace().startStatus = ERROR_ALREADY_EXISTS;
    // Called directly on this thread, since it ends during start-up.
    EXPECT_EQ(runMonitor(host, state), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(pipeOpenError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(fakes.trace().processCalls, 0);
    // The status stays at start pending.
    EXPECT_EQ(host.currentStatus().dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
}

TEST_F(MonitorRunTest, ConsumerFailureEndsWithItsErrorAndLeavesNoInstance)
{
    fakes.trace().openError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(runMonitor(host, state), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(pipeOpenError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The session had been started, so the consumer failure still stops it exactly once.
    EXPECT_EQ(fakes.trace().stopCalls, 1);
    EXPECT_EQ(fakes.trace().processCalls, 0);
}

TEST_F(MonitorRunTest, PipeAlreadyServedEndsBeforeTheTraceStarts)
{
    kestrava::test::MonitorPipeHost other;
    // runMonitor runs only if this host owns the pipe; otherwise the final check reports the
    // host's error.
    if (other.error() == ERROR_SUCCESS) {
        // 5 where the first instance flag is honoured, 231 where only the
        // instance limit refuses it.
        const DWORD error = runMonitor(host, state);
        EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) << error;
        // The pipe is created before the trace, so its failure means the session is never started.
        EXPECT_EQ(fakes.trace().startCalls, 0);
    }
    EXPECT_EQ(other.error(), 0u);
}

// A housekeeping wait that fails at once with ERROR_INVALID_HANDLE, so the monitor's loop ends
// without a stop control.
DWORD WINAPI failingWait(HANDLE, DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

TEST_F(MonitorRunTest, EndWithoutAStopControlGivesTheTraceResultOr31)
{
    // After a failed housekeeping wait, teardown stops the session before
    // anything has set the stop event, so the trace thread finds its end
    // unasked just as when the session ends on its own: the service reports
    // the failure instead of a clean stop.
    const struct {
        const char* label;
        bool traceEndsAtOnce; // else it ends when teardown stops the session
        StopWait housekeepingWait;
        ULONG traceResult;
        DWORD exitCode;
    } cases[] = {
        {"trace ends unasked", true, &WaitForSingleObject, ERROR_SUCCESS, ERROR_GEN_FAILURE},
        {"trace ends unasked", true, &WaitForSingleObject, ERROR_CANCELLED, ERROR_CANCELLED},
        {"housekeeping wait fails", false, &failingWait, ERROR_SUCCESS, ERROR_GEN_FAILURE},
        {"housekeeping wait fails", false, &failingWait, ERROR_CANCELLED, ERROR_CANCELLED},
    };
    // Each case gets a fresh FakeTraceScope and MonitorState, so call counts and the stop event
    // start clean. A trace result of ERROR_SUCCESS becomes ERROR_GEN_FAILURE (31); any other
    // result is passed through as the exit code.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << ", trace result " << c.traceResult);
        test::FakeTraceScope scope;
        if (c.traceEndsAtOnce) {
            scope.trace().endAtOnce = c.traceResult;
        } else {
            scope.trace().stoppedResult = c.traceResult;
        }
        MonitorState fresh(createStopEvent());
        EXPECT_EQ(runMonitor(host, fresh, c.housekeepingWait), c.exitCode);
        // Teardown sets the stop event in every case, though no control was received.
        EXPECT_TRUE(fresh.stopRequested());
        EXPECT_EQ(pipeOpenError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(scope.trace().processCalls, 1);
        EXPECT_EQ(scope.trace().stopCalls, 1);
        EXPECT_EQ(scope.trace().closeCalls, 1);
    }
}

TEST_F(MonitorRunTest, GameOpensReachAReaderAndEndedGameDropsThem)
{
    test::TempFolder folder;
    // The game is a copy of the sleeper program under the file name tf_win64.exe.
    ChildProcess game(test::copySleeper(folder.path(), L"tf_win64.exe"), L"30");
    ASSERT_TRUE(game.started());
    const std::uint32_t gamePid = game.pid();
    // Each ProcessTrace call delivers two file-create events from the game's pid, built with the
    // layout for version 3 with 8-byte pointers.
    fakes.trace().deliver = [gamePid](const test::FakeTrace::Send& send) {
        for (const char16_t* path :
             {u"D:\\tf\\download\\user_custom\\ab\\ab12cd34.dat", u"D:\\tf\\download\\user_custom\\0f\\0f0f0f0f.dat"}) {
            test::SyntheticEvent event(test::kEventLayouts[3], gamePid, 0, path);
            send(event.record);
        }
    };
    startMonitor();

    // The reader connects after the events, so it gets both names from the backlog.
    const UniqueHandle pipe = test::openPipeReader();
    ASSERT_TRUE(pipe);
    EXPECT_EQ(test::readPipe(pipe.get(), 18, 5s), "ab12cd34\n0f0f0f0f\n");

    // Housekeeping lets the ended game go within about a second.
    game.terminate();
    // Passes only once the queue is empty and the game pid is back to 0.
    EXPECT_TRUE(waitUntil("the ended game and its names to go", [this] {
        std::lock_guard lock(state.stateMutex);
        return state.nameQueue.empty() && state.gameProcess.pid() == 0;
    }));
}

// --- The program itself -------------------------------------------------------

std::string fileText(const std::filesystem::path& path)
{
    // Binary mode keeps CR LF as written, which the error-text check relies on. A file that cannot
    // be opened gives an empty string.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs the monitor program with `arguments`, its output and errors in files.
class ProgramRun {
public:
    // Members are built in declaration order: the folder first, then both inheritable output
    // files, then the child that writes to them.
    explicit ProgramRun(const std::wstring& arguments)
        : output_(test::createOutputFile(folder_.path() / L"out.txt")),
          errors_(test::createOutputFile(folder_.path() / L"err.txt")),
          process_(std::make_unique<ChildProcess>(test::windowsPath(MONITOR_PROGRAM_PATH), arguments, output_.get(),
                                                  errors_.get()))
    {}
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    ChildProcess& process() { return *process_; }
    std::string output() const { return fileText(folder_.path() / L"out.txt"); }
    std::string errors() const { return fileText(folder_.path() / L"err.txt"); }

private:
    test::TempFolder folder_;
    UniqueHandle output_;
    UniqueHandle errors_;
    // Declared last, so it is destroyed first: a still-running child is terminated before its
    // files are closed and the folder removed.
    std::unique_ptr<ChildProcess> process_;
};

TEST(MonitorProgram, AnyCommandLineButListenRunsTheDispatcherAndFails1063)
{
    // The dispatcher can take seconds to give up, so all run at once.
    const wchar_t* const commandLines[] = {L"",       L"--LISTEN",      L"--listen extra",
                                           L"listen", L"\"--listen \"", L"-listen"};
    // Each variant differs from the exact single argument --listen by case, extra text, quoting or
    // dashes.
    std::vector<std::unique_ptr<ProgramRun>> runs;
    for (const wchar_t* arguments : commandLines)
        runs.push_back(std::make_unique<ProgramRun>(arguments));
    for (size_t i = 0; i < runs.size(); ++i) {
        // Narrows each wide character by copying, which is exact for the ASCII command lines used
        // here.
        SCOPED_TRACE(testing::Message() << "arguments: "
                                        << std::string(commandLines[i], commandLines[i] + wcslen(commandLines[i])));
        ASSERT_TRUE(runs[i]->process().started());
        // Exit code ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, with nothing written to either
        // stream.
        EXPECT_EQ(runs[i]->process().waitForExit(60s), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
        EXPECT_EQ(runs[i]->output(), "");
        EXPECT_EQ(runs[i]->errors(), "");
    }
}

TEST(MonitorProgram, ListenWithoutServerReportsTheErrorAndEndsWith1)
{
    ProgramRun run(L"--listen");
    ASSERT_TRUE(run.process().started());
    // Exit code 1; the 2 in the message is ERROR_FILE_NOT_FOUND from the failed pipe open.
    EXPECT_EQ(run.process().waitForExit(10s), 1u);
    // Standard error is in text mode: the line ends in CR LF.
    EXPECT_EQ(run.errors(), "Could not connect to pipe: 2\r\n");
    EXPECT_EQ(run.output(), "");
}

TEST(MonitorProgram, ListenPrintsExactlyTheRecordsAndEndsWithTheServer)
{
    kestrava::test::MonitorPipeHost host;
    ASSERT_EQ(host.error(), 0u);
    host.push("aaaaaaaa");
    host.push("0123abcd");
    ProgramRun run(L"--listen");
    ASSERT_TRUE(run.process().started());
    // Polls the output file, which the child writes directly; 18 bytes is two records.
    EXPECT_TRUE(waitUntil(
        "two records on the output", [&] { return run.output().size() == 18; }, 10s))
        << run.output();
    host.push("ffffffff");
    EXPECT_TRUE(waitUntil(
        "the third record on the output", [&] { return run.output().size() == 27; }, 10s))
        << run.output();

    // Stopping the server ends the listener's connection, and the listener exits with 0.
    host.stop();
    EXPECT_EQ(run.process().waitForExit(10s), 0u);
    EXPECT_EQ(run.output(), "aaaaaaaa\n0123abcd\nffffffff\n");
    EXPECT_EQ(run.errors(), "");
}

// --- The program as a service of the control manager -------------------------

class InstalledService {
public:
    explicit InstalledService(const std::wstring& binaryPath)
    {
        // Needs full manager access; without a manager the object stays uninstalled and the tests
        // skip.
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager_) return;
        // A leftover of an interrupted run goes first.
        if (SC_HANDLE old = OpenServiceW(manager_, kServiceName, SERVICE_ALL_ACCESS)) {
            DeleteService(old);
            CloseServiceHandle(old);
        }
        waitUntilDeleted();
        // The binary path is quoted so that spaces in it keep it a single path.
        const std::wstring command = L"\"" + binaryPath + L"\"";
        service_ = CreateServiceW(manager_, kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
        // Kept for the assertion message.
        if (!service_) createError_ = GetLastError();
    }
    ~InstalledService()
    {
        if (service_) {
            // stop fails if the service is not running, and then there is nothing to wait for.
            if (stop()) {
                EXPECT_TRUE(waitUntil(
                    "the service to stop", [&] { return status().dwCurrentState == SERVICE_STOPPED; }, 10s));
            }
            DeleteService(service_);
            CloseServiceHandle(service_);
            // Gone for good, so that the next test can install it again.
            waitUntilDeleted();
        }
        if (manager_) CloseServiceHandle(manager_);
    }
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

    bool hasManager() const { return manager_ != nullptr; }
    bool installed() const { return service_ != nullptr; }
    DWORD createError() const { return createError_; }
    // True only means StartServiceW accepted the request; the service may still stop during
    // start-up.
    bool start() { return StartServiceW(service_, 0, nullptr); }
    bool stop(SERVICE_STATUS* reported = nullptr)
    {
        SERVICE_STATUS status;
        // ControlService needs a status buffer; callers that don't pass one get a local buffer.
        return ControlService(service_, SERVICE_CONTROL_STOP, reported ? reported : &status);
    }
    SERVICE_STATUS_PROCESS status() const
    {
        // Zero-initialized, so a failed query reads as state 0.
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                             &needed);
        return status;
    }

private:
    // A deleted service lingers until its process and handles are gone.
    void waitUntilDeleted()
    {
        EXPECT_TRUE(waitUntil(
            "the deleted service to go",
            [&] {
                SC_HANDLE service = OpenServiceW(manager_, kServiceName, SERVICE_QUERY_STATUS);
                // Done only when the manager reports that the service no longer exists; any other
                // open failure keeps waiting.
                if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
                CloseServiceHandle(service);
                return false;
            },
            10s));
    }

    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    DWORD createError_ = ERROR_SUCCESS;
};

// Starts the service and waits until it runs or has stopped again.
SERVICE_STATUS_PROCESS startAndSettle(InstalledService& service)
{
    SERVICE_STATUS_PROCESS status{};
    // A failed start records its error, but the wait below still runs.
    EXPECT_TRUE(service.start()) << GetLastError();
    EXPECT_TRUE(waitUntil(
        "the service to run or stop",
        [&] {
            status = service.status();
            // Stopped counts as settled, so a start that fails returns at once instead of timing
            // out.
            return status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_STOPPED;
        },
        10s));
    return status;
}

// A running service serves the pipe; a stop control makes it report stop
// pending at once, end its readers' connections and stop with 0.
void expectStopEndsTheServiceWithZero(InstalledService& service)
{
    UniqueHandle reader = test::openPipeReader();
    ASSERT_TRUE(reader) << GetLastError();
    SERVICE_STATUS reported{};
    ASSERT_TRUE(service.stop(&reported)) << GetLastError();
    // The status returned with the control may already be stopped if the service ended quickly.
    EXPECT_TRUE(reported.dwCurrentState == SERVICE_STOP_PENDING || reported.dwCurrentState == SERVICE_STOPPED)
        << reported.dwCurrentState;
    ASSERT_TRUE(waitUntil(
        "the service to stop", [&] { return service.status().dwCurrentState == SERVICE_STOPPED; }, 10s));
    EXPECT_EQ(service.status().dwWin32ExitCode, 0u);
    char byte;
    DWORD got = 0;
    // The server closed its end, so a read on the old handle fails.
    EXPECT_FALSE(ReadFile(reader.get(), &byte, 1, &got, nullptr));
    reader.reset();
    // The reader is closed first, so only the server's absence decides the error.
    EXPECT_EQ(pipeOpenError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(MonitorService, ProgramStopsWithTheTraceErrorWhenTheTraceCannotBeOpened)
{
    InstalledService service(test::windowsPath(MONITOR_PROGRAM_PATH));
    if (!service.hasManager()) GTEST_SKIP() << "no service control manager";
    ASSERT_TRUE(service.installed()) << service.createError();
    const SERVICE_STATUS_PROCESS status = startAndSettle(service);
    // Either outcome is accepted, depending on whether the machine delivers the kernel trace.
    if (status.dwCurrentState == SERVICE_RUNNING) {
        // A system that delivers the kernel trace: the service just runs.
        expectStopEndsTheServiceWithZero(service);
        return;
    }
    // Without a kernel trace for this session (as under Wine, where the
    // consumer cannot be opened: 5) the start-up failure path: the error as
    // the exit code, and no pipe instance left behind.
    EXPECT_NE(status.dwWin32ExitCode, 0u);
    // The failure is a Windows error, not a service-specific one.
    EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
    EXPECT_EQ(pipeOpenError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(MonitorService, RunsUntilAStopControlAndStopsWithZero)
{
    // The build at FAKE_TRACE_SERVICE_PATH must reach running; if it does not, the assertion shows
    // its exit code.
    InstalledService service(test::windowsPath(FAKE_TRACE_SERVICE_PATH));
    if (!service.hasManager()) GTEST_SKIP() << "no service control manager";
    ASSERT_TRUE(service.installed()) << service.createError();
    const SERVICE_STATUS_PROCESS status = startAndSettle(service);
    ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << status.dwWin32ExitCode;
    EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    expectStopEndsTheServiceWithZero(service);
}

} // namespace
} // namespace kestrava::monitor
