#pragma once
// One asynchronous WinHTTP exchange whose every wait is the caller's own. The
// stack's time-outs apply to each socket receive, so only a wait of our own
// ends an exchange with a server that sends a byte now and then, at its
// deadline or when it is stopped.

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace kestrava::winhttp {

inline constexpr DWORD kReadChunk = 65536;

// What an exchange shares with the stack's callbacks. The stack may hold on
// to it after the caller gave up, until it closes the request, so whatever the
// stack reads or writes meanwhile lives in here; a caller derives from it to
// keep its request's headers and body alive as well.
struct Exchange {
    Exchange();
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const HANDLE completed;        // set by the callback when a call completed
    std::atomic<bool> sent{false}; // the request went out; the wait is the server's
    // Written by the callback before it sets `completed`.
    DWORD status = 0; // the WINHTTP_CALLBACK_STATUS_ that completed the call
    DWORD_PTR failedCall = 0;
    DWORD error = 0;
    DWORD bytes = 0; // available, or read
    std::vector<char> chunk = std::vector<char>(kReadChunk);
};

// Hands `exchange` to the callbacks of `request` until the stack closes it.
// The result is the context value to send the request with (a stack may reset
// the context to the send's), 0 on failure.
DWORD_PTR attach(HINTERNET request, std::shared_ptr<Exchange> exchange);

enum class Outcome { Completed, Failed, TimedOut, Stopped };

// Waits for the stack to complete the call just made, for the deadline or for
// `stop` (none when null), whichever comes first.
Outcome await(const Exchange& exchange, std::chrono::steady_clock::time_point deadline, HANDLE stop);

} // namespace kestrava::winhttp
