#include "monitor/service.h"

#include <cwchar>
#include <functional>
#include <system_error>
#include <thread>

#include "monitor/pipe_server.h"
#include "monitor/watch.h"

namespace kestrava::monitor {
namespace {

// The service process's one host: the control handler may still be called
// while serviceMain returns, so it outlives both.
ServiceHost serviceHost;

void writeFailureEvent(DWORD code)
{
    const std::wstring text = serviceFailureText(code);
    const EventSource source(kServiceName);
    if (!source) return;
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(source.get(), EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
}

} // namespace

void ServiceHost::setStatusHandle(SERVICE_STATUS_HANDLE handle)
{
    std::lock_guard lock(statusMutex_);
    statusHandle_ = handle;
}

void ServiceHost::setMonitor(MonitorState* monitor)
{
    std::lock_guard lock(statusMutex_);
    monitor_ = monitor;
}

void ServiceHost::reportStatus(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode, DWORD waitHint)
{
    std::lock_guard lock(statusMutex_);
    reportStatusLocked(state, controlsAccepted, win32ExitCode, waitHint);
}

void ServiceHost::reportStatusLocked(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode, DWORD waitHint)
{
    serviceStatus_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus_.dwCurrentState = state;
    serviceStatus_.dwControlsAccepted = controlsAccepted;
    serviceStatus_.dwWin32ExitCode = win32ExitCode;
    serviceStatus_.dwServiceSpecificExitCode = 0;
    serviceStatus_.dwCheckPoint = 0;
    serviceStatus_.dwWaitHint = waitHint;
    if (statusHandle_) SetServiceStatus(statusHandle_, &serviceStatus_);
}

SERVICE_STATUS ServiceHost::currentStatus() const
{
    std::lock_guard lock(statusMutex_);
    return serviceStatus_;
}

void ServiceHost::handleControl(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return;
    std::lock_guard lock(statusMutex_);
    if (serviceStatus_.dwCurrentState == SERVICE_STOPPED) return;
    reportStatusLocked(SERVICE_STOP_PENDING, 0, 0, kPendingWaitHintMs);
    if (monitor_) monitor_->requestStop();
}

std::wstring serviceFailureText(DWORD code)
{
    wchar_t text[512];
    std::swprintf(text, std::size(text), L"%ls (Windows error %lu)", kFailureText, code);
    return text;
}

DWORD runServiceDispatcher()
{
    wchar_t serviceName[std::size(kServiceName)];
    std::wmemcpy(serviceName, kServiceName, std::size(kServiceName));
    const SERVICE_TABLE_ENTRYW table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? ERROR_SUCCESS : GetLastError();
}

void WINAPI serviceMain(DWORD, LPWSTR*)
{
    const SERVICE_STATUS_HANDLE statusHandle =
        RegisterServiceCtrlHandlerExW(kServiceName, serviceControlHandler, &serviceHost);
    if (!statusHandle) return;
    serviceHost.setStatusHandle(statusHandle);
    serviceHost.reportStatus(SERVICE_START_PENDING, 0, 0, kPendingWaitHintMs);

    UniqueHandle stopEvent = createStopEvent();
    if (!stopEvent) {
        serviceHost.reportStatus(SERVICE_STOPPED, 0, GetLastError(), 0);
        return;
    }
    // The state, and with it the stop event, goes only after SERVICE_STOPPED
    // has been reported: until then a stop control may still set the event.
    MonitorState state(std::move(stopEvent));
    serviceHost.setMonitor(&state);
    const DWORD result = runMonitor(serviceHost, state);
    if (result != ERROR_SUCCESS) writeFailureEvent(result);
    serviceHost.reportStatus(SERVICE_STOPPED, 0, result, 0);
    serviceHost.setMonitor(nullptr);
}

DWORD WINAPI serviceControlHandler(DWORD control, DWORD, LPVOID, LPVOID context)
{
    static_cast<ServiceHost*>(context)->handleControl(control);
    return NO_ERROR;
}

void traceThreadMain(MonitorState& state, TRACEHANDLE consumer)
{
    const ULONG result = traceApi.processTrace(&consumer, 1, nullptr, nullptr);
    if (!state.stopRequested()) {
        // The trace ended unasked: stop the service with its reason.
        state.serviceExitCode.exchange(result != ERROR_SUCCESS ? result : ERROR_GEN_FAILURE);
        state.requestStop();
    }
}

DWORD runMonitor(ServiceHost& host, MonitorState& state, StopWait housekeepingWait)
{
    PipeServer pipes(state);
    if (const DWORD error = pipes.create()) return error;

    TraceSession session(state);
    if (const DWORD error = session.start()) {
        pipes.closeInstances();
        return error;
    }
    std::thread traceThread;
    try {
        traceThread = std::thread(traceThreadMain, std::ref(state), session.consumer);
    } catch (const std::system_error&) {
        pipes.closeInstances();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    pipes.startThreads();
    host.reportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0);

    while (housekeepingWait(state.stopEvent.get(), kHousekeepingIntervalMs) == WAIT_TIMEOUT) {
        std::lock_guard lock(state.stateMutex);
        state.gameProcess.pollExit();
    }

    // The stop event is left to whoever stopped us: after a failed wait it
    // is still clear, so the trace thread takes the session's end as unasked,
    // records why and sets the event, which ends the pipe threads.
    state.queueChanged.notify_all();
    session.stop();
    traceThread.join();
    session.close();
    pipes.joinThreads();
    {
        std::lock_guard lock(state.stateMutex);
        state.gameProcess.release();
    }
    return state.serviceExitCode.load();
}

} // namespace kestrava::monitor
