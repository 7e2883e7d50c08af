#pragma once
// The service host: the service entry point and control handler, the
// monitor's start-up and teardown, the trace thread and the listen mode.

#include <windows.h>

#include <evntrace.h>

#include <mutex>
#include <string>

#include "monitor/state.h"

namespace kestrava::monitor {

inline constexpr wchar_t kServiceName[] = L"KestravaMonitor";
inline constexpr DWORD kPendingWaitHintMs = 10000;
inline constexpr DWORD kHousekeepingIntervalMs = 1000;
inline constexpr wchar_t kFailureText[] = L"Kestrava ETW service failed";

// The service's side of the control manager: the status last reported and
// the monitor that a stop or shutdown control ends. The service process has
// one; tests make their own.
class ServiceHost {
public:
    // Where reports go from now on; without one they are only recorded.
    void setStatusHandle(SERVICE_STATUS_HANDLE handle);
    // The monitor that stop and shutdown controls end; nullptr for none.
    void setMonitor(MonitorState* monitor);
    // Records and reports one service status; serialised with controls.
    void reportStatus(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode, DWORD waitHint);
    // A copy of the status last reported.
    SERVICE_STATUS currentStatus() const;
    // Stop and shutdown report stop pending and stop the monitor, unless
    // SERVICE_STOPPED has been reported (the stop event may be closed then).
    // Other controls change nothing.
    void handleControl(DWORD control);

private:
    void reportStatusLocked(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode, DWORD waitHint);

    mutable std::mutex statusMutex_;
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    SERVICE_STATUS serviceStatus_{SERVICE_WIN32_OWN_PROCESS, 0, 0, 0, 0, 0, 0};
    MonitorState* monitor_ = nullptr;
};

// The event-log text of a failure that ended the service.
std::wstring serviceFailureText(DWORD code);
// Hands the thread to the service control manager until the service has
// stopped; 0, or the error when the program was not started as a service.
DWORD runServiceDispatcher();
void WINAPI serviceMain(DWORD argc, LPWSTR* argv);
// `context` is the ServiceHost the handler was registered with.
DWORD WINAPI serviceControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

// The housekeeping loop's wait for the stop event, WaitForSingleObject's
// shape; tests put a failing one in its place.
using StopWait = decltype(&WaitForSingleObject);
// Runs the pipe server and the trace until stop; 0 or the Win32 error that
// ended it.
DWORD runMonitor(ServiceHost& host, MonitorState& state, StopWait housekeepingWait = &WaitForSingleObject);
void traceThreadMain(MonitorState& state, TRACEHANDLE consumer);

} // namespace kestrava::monitor
