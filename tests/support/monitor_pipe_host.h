#pragma once
// Runs the monitor's pipe server inside a test process: the four instances
// of \\.\pipe\KestravaMonitor and their threads, fed by names the test
// pushes straight into the queue (no trace, no game process). Stopping
// ends every pipe thread and closes every instance. Link kestrava_monitor.

#include <windows.h>

#include <mutex>
#include <string>

#include "monitor/pipe_server.h"
#include "monitor/service.h"
#include "monitor/watch.h"

namespace kestrava::test {

class MonitorPipeHost {
public:
    MonitorPipeHost()
    {
        using namespace kestrava::monitor;
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        {
            std::lock_guard lock(stateMutex);
            gameProcess.release();
            nameQueue.clear();
        }
        error_ = server_.create();
        if (error_ == ERROR_SUCCESS) server_.startThreads();
    }
    ~MonitorPipeHost()
    {
        stop();
        CloseHandle(monitor::stopEvent);
        monitor::stopEvent = nullptr;
    }
    MonitorPipeHost(const MonitorPipeHost&) = delete;
    MonitorPipeHost& operator=(const MonitorPipeHost&) = delete;

    // 0 when the pipe is served, else the Win32 error of its creation.
    DWORD error() const { return error_; }

    // Queues a cache name (8 lower-case hex digits) as the trace would.
    void push(const std::string& name)
    {
        std::lock_guard lock(monitor::stateMutex);
        monitor::nameQueue.push(name);
    }

    // Ends every pipe thread; the pipe is gone afterwards.
    void stop()
    {
        monitor::requestStop();
        server_.joinThreads();
        server_.closeInstances();
    }

private:
    monitor::PipeServer server_;
    DWORD error_ = ERROR_SUCCESS;
};

} // namespace kestrava::test
