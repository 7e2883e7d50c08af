#pragma once
// The kernel file-activity trace: the trace session, the filter that turns
// the game's opens of cache files into names, the tracked game process and
// the service's shared state.

#include <windows.h>

#include <evntcons.h>
#include <evntrace.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "monitor/name_queue.h"

namespace kestrava::monitor {

inline constexpr wchar_t kSessionName[] = L"KestravaMonitorTrace";
inline constexpr wchar_t kGameImageName[] = L"tf_win64.exe";

// The session's own identifier {8666a92c-ea8d-43ed-9b8d-8abd269877a1}.
inline constexpr GUID kSessionGuid = {0x8666a92c, 0xea8d, 0x43ed, {0x9b, 0x8d, 0x8a, 0xbd, 0x26, 0x98, 0x77, 0xa1}};
// The kernel's FileIo event class {90cbdc39-4a3e-11d1-84f4-0000f80464e3}.
inline constexpr GUID kFileIoGuid = {0x90cbdc39, 0x4a3e, 0x11d1, {0x84, 0xf4, 0x00, 0x00, 0xf8, 0x04, 0x64, 0xe3}};
inline constexpr UCHAR kFileCreateOpcode = 64;

// The ETW calls the session makes. The program uses the real functions;
// tests put fakes in their place.
struct TraceApi {
    decltype(&StartTraceW) startTrace;
    decltype(&OpenTraceW) openTrace;
    decltype(&ControlTraceW) controlTrace;
    decltype(&ProcessTrace) processTrace;
    decltype(&CloseTrace) closeTrace;
};
extern TraceApi traceApi;

// The properties block handed to StartTraceW and ControlTraceW: the
// structure followed by room for the session name.
struct SessionProperties {
    EVENT_TRACE_PROPERTIES header;
    wchar_t loggerName[128];
};

// The private real-time session of kernel file-I/O events and its consumer.
class TraceSession {
public:
    // Starts the session and opens its consumer; 0 or a Win32 error.
    DWORD start();
    // Stops the session, which makes ProcessTrace return.
    void stop();
    // Releases the consumer, after the trace thread has ended.
    void close();

    TRACEHANDLE consumer = INVALID_PROCESSTRACE_HANDLE;

private:
    TRACEHANDLE sessionHandle_ = 0;
    // ControlTraceW needs the block again at stop.
    SessionProperties properties_{};
};

// The one game process whose names the queue holds. Every member is called
// with stateMutex held.
class GameProcessTracker {
public:
    explicit GameProcessTracker(NameQueue& queue) : queue_(queue) {}
    ~GameProcessTracker() { release(); }
    GameProcessTracker(const GameProcessTracker&) = delete;
    GameProcessTracker& operator=(const GameProcessTracker&) = delete;

    // True when `pid` is the live tracked game, or a game process that is
    // adopted now (which empties the queue).
    bool accept(uint32_t pid);
    // Lets go of a tracked process that has ended and empties the queue.
    void pollExit();
    // Closes the tracked process handle, if any.
    void release();
    uint32_t pid() const { return pid_; }

private:
    NameQueue& queue_;
    uint32_t pid_ = 0;
    HANDLE process_ = nullptr;
};

// Guards nameQueue and gameProcess.
extern std::mutex stateMutex;
// Notified on every push, and on every path that sets the stop event.
extern std::condition_variable queueChanged;
extern NameQueue nameQueue;
extern GameProcessTracker gameProcess;

// The consumer's callback: one kernel event, on the trace thread.
void WINAPI onEventRecord(PEVENT_RECORD event);
// Queues `name` when `pid` is the game process.
void submitCacheName(uint32_t pid, const std::string& name);

} // namespace kestrava::monitor
