#pragma once
// The service host: the service entry point and control handler, the
// monitor's start-up and teardown, the trace thread and the listen mode.

#include <windows.h>

#include <evntrace.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace kestrava::monitor {

inline constexpr wchar_t kServiceName[] = L"KestravaMonitor";
inline constexpr DWORD kPendingWaitHintMs = 10000;
inline constexpr DWORD kHousekeepingIntervalMs = 1000;
inline constexpr wchar_t kFailureText[] = L"Kestrava ETW service failed";

// Set once when the service is to stop; every thread of the service watches it.
extern HANDLE stopEvent;
// The reason the monitor ended, written by the trace thread only.
extern std::atomic<uint32_t> serviceExitCode;
extern SERVICE_STATUS_HANDLE statusHandle;
// The status last reported to the control manager.
extern SERVICE_STATUS serviceStatus;

bool stopRequested();
// Sets the stop event and wakes every waiter on the queue.
void requestStop();
// Records and reports one service status; reports are serialised.
void reportStatus(DWORD state, DWORD controlsAccepted, DWORD win32ExitCode, DWORD waitHint);
// A copy of the status last reported.
SERVICE_STATUS currentServiceStatus();

// The event-log text of a failure that ended the service.
std::wstring serviceFailureText(DWORD code);
// Hands the thread to the service control manager until the service has
// stopped; 0, or the error when the program was not started as a service.
DWORD runServiceDispatcher();
void WINAPI serviceMain(DWORD argc, LPWSTR* argv);
DWORD WINAPI serviceControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
// Runs the pipe server and the trace until stop; 0 or the Win32 error that
// ended it.
DWORD runMonitor();
void traceThreadMain(TRACEHANDLE consumer);
// Copies the pipe stream to standard output; 0 when it ended, 1 when the
// pipe cannot be opened.
int runListenMode();

} // namespace kestrava::monitor
