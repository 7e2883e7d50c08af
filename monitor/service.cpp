#include "monitor/service.h"

#include <cwchar>
#include <mutex>
#include <system_error>
#include <thread>

#include "monitor/pipe_server.h"
#include "monitor/watch.h"

namespace kestrava::monitor {

HANDLE stopEvent = nullptr;
std::atomic<uint32_t> serviceExitCode{0};
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS serviceStatus{SERVICE_WIN32_OWN_PROCESS, 0, 0, 0, 0, 0, 0};

namespace {

// Serialises status reports, and keeps a stop control from setting the stop
// event once SERVICE_STOPPED has been reported and the event may be closed.
std::mutex statusMutex;

void reportStatusLocked(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode, DWORD waitHint)
{
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwControlsAccepted = controlsAccepted;
    serviceStatus.dwWin32ExitCode = win32ExitCode;
    serviceStatus.dwServiceSpecificExitCode = 0;
    serviceStatus.dwCheckPoint = 0;
    serviceStatus.dwWaitHint = waitHint;
    if (statusHandle) SetServiceStatus(statusHandle, &serviceStatus);
}

void writeFailureEvent(DWORD code)
{
    const std::wstring text = serviceFailureText(code);
    HANDLE source = RegisterEventSourceW(nullptr, kServiceName);
    if (!source) return;
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

} // namespace

std::wstring serviceFailureText(DWORD code)
{
    wchar_t text[512];
    std::swprintf(text, std::size(text), L"%ls (Windows error %lu)", kFailureText, code);
    return text;
}

bool stopRequested()
{
    return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
}

void requestStop()
{
    SetEvent(stopEvent);
    queueChanged.notify_all();
}

void reportStatus(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode, DWORD waitHint)
{
    std::lock_guard lock(statusMutex);
    reportStatusLocked(state, controlsAccepted, win32ExitCode, waitHint);
}

SERVICE_STATUS currentServiceStatus()
{
    std::lock_guard lock(statusMutex);
    return serviceStatus;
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
    statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, serviceControlHandler, nullptr);
    if (!statusHandle) return;
    reportStatus(SERVICE_START_PENDING, 0, 0, kPendingWaitHintMs);

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        reportStatus(SERVICE_STOPPED, 0, GetLastError(), 0);
        return;
    }
    stopEvent = event;

    const DWORD result = runMonitor();
    if (result != ERROR_SUCCESS) writeFailureEvent(result);
    reportStatus(SERVICE_STOPPED, 0, result, 0);
    // Closed only now: until SERVICE_STOPPED a stop control may still set it.
    stopEvent = nullptr;
    CloseHandle(event);
}

DWORD WINAPI serviceControlHandler(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        std::lock_guard lock(statusMutex);
        if (serviceStatus.dwCurrentState != SERVICE_STOPPED) {
            reportStatusLocked(SERVICE_STOP_PENDING, 0, 0, kPendingWaitHintMs);
            requestStop();
        }
    }
    return NO_ERROR;
}

void traceThreadMain(TRACEHANDLE consumer)
{
    const ULONG result = traceApi.processTrace(&consumer, 1, nullptr, nullptr);
    if (!stopRequested()) {
        // The trace ended unasked: stop the service with its reason.
        serviceExitCode.exchange(result != ERROR_SUCCESS ? result : ERROR_GEN_FAILURE);
        requestStop();
    }
}

DWORD runMonitor()
{
    PipeServer pipes;
    if (const DWORD error = pipes.create()) return error;

    TraceSession session;
    if (const DWORD error = session.start()) {
        pipes.closeInstances();
        return error;
    }
    std::thread traceThread;
    try {
        traceThread = std::thread(traceThreadMain, session.consumer);
    } catch (const std::system_error&) {
        session.stop();
        session.close();
        pipes.closeInstances();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    pipes.startThreads();
    reportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0);

    while (WaitForSingleObject(stopEvent, kHousekeepingIntervalMs) == WAIT_TIMEOUT) {
        std::lock_guard lock(stateMutex);
        gameProcess.pollExit();
    }

    // Set here as well: after a failed wait nothing else would set it, and
    // the pipe threads end only on it.
    requestStop();
    session.stop();
    traceThread.join();
    session.close();
    pipes.joinThreads();
    {
        std::lock_guard lock(stateMutex);
        gameProcess.release();
    }
    return serviceExitCode.load();
}

} // namespace kestrava::monitor
