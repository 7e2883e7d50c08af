#pragma once
// Runs the monitor's pipe server inside a test process: the four instances
// of \\.\pipe\KestravaMonitor and their threads over a state of their own,
// fed by names the test pushes straight into the queue or by events handed
// to the trace callback (no trace session). Stopping ends every pipe thread
// and closes every instance. Link kestrava_monitor.

#include <windows.h>

#include <evntcons.h>

#include <mutex>
#include <string>

#include "monitor/pipe_server.h"
#include "monitor/state.h"
#include "monitor/watch.h"

namespace kestrava::test {

class MonitorPipeHost {
public:
    MonitorPipeHost()
    {
        error_ = server_.create();
        if (error_ == ERROR_SUCCESS) server_.startThreads();
    }
    ~MonitorPipeHost() { stop(); }
    MonitorPipeHost(const MonitorPipeHost&) = delete;
    MonitorPipeHost& operator=(const MonitorPipeHost&) = delete;

    // 0 when the pipe is served, else the Win32 error of its creation.
    DWORD error() const { return error_; }
    monitor::MonitorState& state() { return state_; }

    // Queues a cache name (8 lower-case hex digits) as the trace would.
    void push(const std::string& name)
    {
        std::lock_guard lock(state_.stateMutex);
        state_.nameQueue.push(name);
    }

    // Hands one kernel event to the trace callback, as a session of this
    // host's state would.
    void deliver(EVENT_RECORD& record)
    {
        record.UserContext = &state_;
        monitor::onEventRecord(&record);
    }

    // Ends every pipe thread; the pipe is gone afterwards.
    void stop()
    {
        state_.requestStop();
        server_.joinThreads();
        server_.closeInstances();
    }

private:
    monitor::MonitorState state_{monitor::createStopEvent()};
    monitor::PipeServer server_{state_};
    DWORD error_ = ERROR_SUCCESS;
};

} // namespace kestrava::test
