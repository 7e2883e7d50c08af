#include "tests/monitor/fake_trace.h"

#include <cstring>

#include "monitor/watch.h"

namespace kestrava::monitor::test {
namespace {

std::mutex fakeMutex;
std::condition_variable fakeStopped;
FakeTrace fake;
bool stopped = false;

ULONG WINAPI fakeStartTrace(PTRACEHANDLE handle, LPCWSTR name, PEVENT_TRACE_PROPERTIES properties)
{
    std::lock_guard lock(fakeMutex);
    ++fake.startCalls;
    fake.startName = name;
    const auto* bytes = reinterpret_cast<const BYTE*>(properties);
    fake.properties.assign(bytes, bytes + properties->Wnode.BufferSize);
    *handle = kFakeSessionHandle;
    return fake.startStatus;
}

TRACEHANDLE WINAPI fakeOpenTrace(PEVENT_TRACE_LOGFILEW logFile)
{
    std::lock_guard lock(fakeMutex);
    ++fake.openCalls;
    fake.loggerName = logFile->LoggerName ? logFile->LoggerName : L"";
    fake.processTraceMode = logFile->ProcessTraceMode;
    fake.callback = logFile->EventRecordCallback;
    fake.context = logFile->Context;
    if (fake.openError != ERROR_SUCCESS) {
        SetLastError(fake.openError);
        return INVALID_PROCESSTRACE_HANDLE;
    }
    return kFakeConsumer;
}

ULONG WINAPI fakeControlTrace(TRACEHANDLE session, LPCWSTR name, PEVENT_TRACE_PROPERTIES, ULONG code)
{
    std::lock_guard lock(fakeMutex);
    if (code == EVENT_TRACE_CONTROL_STOP) {
        ++fake.stopCalls;
        fake.stoppedSession = session;
        fake.stopName = name ? name : L"";
        stopped = true;
        fakeStopped.notify_all();
    }
    return ERROR_SUCCESS;
}

ULONG WINAPI fakeProcessTrace(PTRACEHANDLE handles, ULONG count, LPFILETIME, LPFILETIME)
{
    std::function<void(const FakeTrace::Send&)> deliver;
    PEVENT_RECORD_CALLBACK callback;
    void* context;
    {
        std::lock_guard lock(fakeMutex);
        ++fake.processCalls;
        fake.processedConsumer = handles[0];
        fake.processedCount = count;
        deliver = fake.deliver;
        callback = fake.callback;
        context = fake.context;
    }
    if (deliver) {
        deliver([&](EVENT_RECORD& record) {
            record.UserContext = context;
            callback(&record);
        });
    }
    std::unique_lock lock(fakeMutex);
    if (fake.endAtOnce) return *fake.endAtOnce;
    fakeStopped.wait(lock, [] { return stopped; });
    return fake.stoppedResult;
}

ULONG WINAPI fakeCloseTrace(TRACEHANDLE consumer)
{
    std::lock_guard lock(fakeMutex);
    ++fake.closeCalls;
    fake.closedConsumer = consumer;
    return ERROR_SUCCESS;
}

TraceApi savedApi;

} // namespace

FakeTraceScope::FakeTraceScope()
{
    std::lock_guard lock(fakeMutex);
    fake = FakeTrace{};
    stopped = false;
    savedApi = traceApi;
    traceApi = {fakeStartTrace, fakeOpenTrace, fakeControlTrace, fakeProcessTrace, fakeCloseTrace};
}

FakeTraceScope::~FakeTraceScope() { traceApi = savedApi; }

FakeTrace& FakeTraceScope::trace() { return fake; }

std::unique_lock<std::mutex> FakeTraceScope::lock() { return std::unique_lock(fakeMutex); }

} // namespace kestrava::monitor::test
