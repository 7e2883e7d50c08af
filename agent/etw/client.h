#pragma once
// The agent's reader of the monitor service's pipe. poll() never waits: it
// connects when needed, reads what is already there, at most kPollReadBytes
// of it, and returns the complete names.

#include <cstddef>
#include <string>
#include <vector>

#include "agent/base/handle.h"
#include "agent/etw/line_decoder.h"

namespace kestrava::etw {

inline constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\KestravaMonitor";
inline constexpr std::size_t kReadChunkBytes = 1024;
// Whoever serves the pipe name can write megabytes at once: one poll takes at
// most this much of it (so at most 1,821 names), and the rest waits for the
// next. The service never has much more than its 4 KiB out buffer waiting.
inline constexpr std::size_t kPollReadBytes = 16 * 1024;

class Client {
public:
    // Tests pass the name of their own pipe.
    explicit Client(const wchar_t* pipeName = kPipeName);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Names received by this call, in stream order. Worker thread only.
    std::vector<std::string> poll();

private:
    std::wstring pipeName;
    UniqueKernelHandle pipe; // empty while not connected
    LineDecoder decoder;
    bool unavailableLogged = false;
};

} // namespace kestrava::etw
