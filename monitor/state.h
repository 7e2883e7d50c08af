#pragma once
// What the service's threads share: the stop signal, the queue of names and
// the tracked game process under one mutex, and the reason the monitor
// ended. The service host makes one and hands it to the pipe server and the
// trace; tests make their own.

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "monitor/game_process.h"
#include "monitor/handle.h"
#include "monitor/name_queue.h"

namespace kestrava::monitor {

// An unnamed manual-reset event, unsignalled; empty when it cannot be made.
UniqueHandle createStopEvent();

struct MonitorState {
    explicit MonitorState(UniqueHandle event) : stopEvent(std::move(event)) {}
    MonitorState(const MonitorState&) = delete;
    MonitorState& operator=(const MonitorState&) = delete;

    bool stopRequested() const;
    // Sets the stop event and wakes every waiter on the queue.
    void requestStop();

    // Set once when the service is to stop; every thread of the service
    // watches it.
    const UniqueHandle stopEvent;
    // Guards nameQueue and gameProcess.
    std::mutex stateMutex;
    // Notified on every push, and on every path that sets the stop event.
    std::condition_variable queueChanged;
    NameQueue nameQueue{queueChanged};
    GameProcessTracker gameProcess{nameQueue};
    // Why the trace ended unasked; written by the trace thread only.
    std::atomic<std::uint32_t> serviceExitCode{0};
};

} // namespace kestrava::monitor
