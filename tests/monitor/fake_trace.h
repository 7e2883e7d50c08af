#pragma once
// Stand-ins for the ETW calls of the trace session: they record what the
// session passes, hand the consumer's callback synthetic events, and end the
// trace at once or when the session is stopped.

#include <windows.h>

#include <evntcons.h>
#include <evntrace.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::monitor::test {

inline constexpr TRACEHANDLE kFakeSessionHandle = 0x5e55;
inline constexpr TRACEHANDLE kFakeConsumer = 0xc0de;

struct FakeTrace {
    // Hands one event to the consumer's callback, with the consumer's context
    // in the event as ETW gives it.
    using Send = std::function<void(EVENT_RECORD&)>;

    // What the fakes do.
    ULONG startStatus = ERROR_SUCCESS;
    DWORD openError = ERROR_SUCCESS;          // nonzero: OpenTraceW fails with it
    std::optional<ULONG> endAtOnce;           // ProcessTrace returns this without waiting for a stop
    ULONG stoppedResult = ERROR_SUCCESS;      // ProcessTrace returns this once the session is stopped
    std::function<void(const Send&)> deliver; // runs first inside ProcessTrace

    // What the session passed.
    std::vector<BYTE> properties;
    std::wstring startName;
    std::wstring stopName;
    std::wstring loggerName;
    ULONG processTraceMode = 0;
    PEVENT_RECORD_CALLBACK callback = nullptr;
    void* context = nullptr;
    TRACEHANDLE stoppedSession = 0;
    TRACEHANDLE processedConsumer = 0;
    TRACEHANDLE closedConsumer = 0;
    ULONG processedCount = 0;
    int startCalls = 0;
    int openCalls = 0;
    int stopCalls = 0;
    int processCalls = 0;
    int closeCalls = 0;
};

// Puts the fakes in place of the real calls for its lifetime. Read the
// record through lock() while the trace thread may run.
class FakeTraceScope {
public:
    FakeTraceScope();
    ~FakeTraceScope();
    FakeTraceScope(const FakeTraceScope&) = delete;
    FakeTraceScope& operator=(const FakeTraceScope&) = delete;

    FakeTrace& trace();
    std::unique_lock<std::mutex> lock();
};

} // namespace kestrava::monitor::test
