#pragma once
// The kernel file-activity trace: the trace session and the callback that
// queues the names of the game's opens of cache files.

#include <windows.h>

#include <evntcons.h>
#include <evntrace.h>

#include <cstdint>
#include <string>

#include "monitor/state.h"

namespace kestrava::monitor {

inline constexpr wchar_t kSessionName[] = L"KestravaMonitorTrace";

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

// The private real-time session of kernel file-I/O events and its consumer,
// which hands `state` to the callback with every event. An owner: what it
// started and opened and was not stopped or closed yet ends with it.
class TraceSession {
public:
    explicit TraceSession(MonitorState& state) : state_(state) {}
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    // Starts the session and opens its consumer; 0 or a Win32 error.
    DWORD start();
    // Stops the session, which makes ProcessTrace return. Once.
    void stop();
    // Releases the consumer, after the trace thread has ended. Once.
    void close();

    TRACEHANDLE consumer = INVALID_PROCESSTRACE_HANDLE;

private:
    MonitorState& state_;
    TRACEHANDLE sessionHandle_ = 0;
    bool running_ = false;
    // ControlTraceW needs the block again at stop.
    SessionProperties properties_{};
};

// The consumer's callback: one kernel event, on the trace thread. The
// event's UserContext is the MonitorState the session was started with.
void WINAPI onEventRecord(PEVENT_RECORD event);
// Queues `name` when `pid` is the game process.
void submitCacheName(MonitorState& state, std::uint32_t pid, const std::string& name);

} // namespace kestrava::monitor
