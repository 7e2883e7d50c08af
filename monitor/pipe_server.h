#pragma once
// The monitor pipe: four outbound instances, each served by its own thread,
// streaming the queued cache names as 9-byte records (name and LF).

#include <windows.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "monitor/handle.h"
#include "monitor/state.h"

namespace kestrava::monitor {

inline constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\KestravaMonitor";
inline constexpr DWORD kPipeInstanceCount = 4;
inline constexpr DWORD kPipeOutBufferBytes = 4096;
inline constexpr DWORD kPipeIoTimeoutMs = 5000;
inline constexpr std::chrono::seconds kIdleProbeInterval{1};
inline constexpr wchar_t kPipeSecurity[] = L"D:P(A;;GA;;;SY)(A;;GR;;;AU)";

// Serves the names of `state`'s queue until its stop event is set.
class PipeServer {
public:
    explicit PipeServer(MonitorState& state) : state_(state) {}
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Builds the security descriptor and creates the instances; 0 or a
    // Win32 error (5 when the pipe is already served).
    DWORD create();
    // Closes the instances not yet handed to a thread.
    void closeInstances();
    // Hands each instance to a thread of its own.
    void startThreads();
    // Joins the threads; they end once the stop event is set.
    void joinThreads();

private:
    MonitorState& state_;
    std::array<UniqueHandle, kPipeInstanceCount> instances_;
    std::vector<std::thread> threads_;
};

// Serves one instance until the stop event is set, then closes it.
void pipeInstanceThread(MonitorState& state, UniqueHandle instance);

} // namespace kestrava::monitor
