#pragma once
// One asynchronous WinHTTP exchange whose every wait is the caller's own. The
// stack's time-outs apply to each socket receive, so only a wait of our own
// ends an exchange with a server that sends a byte now and then, at its
// deadline or when it is stopped. The web-service client and the update
// library send, receive and read bodies through here.

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winhttp/failures.h"

namespace kestrava::winhttp {

inline constexpr DWORD kReadChunk = 65536;

// The stack's own limits, in milliseconds: each bounds one wait of one step.
struct StepLimits {
    int resolveMs = 0;
    int connectMs = 0;
    int sendMs = 0;
    int receiveMs = 0;
};

// What bounds one exchange: the steps' limits, a deadline for the whole of
// it, and an event that ends it at once when set (none when null).
struct Waits {
    StepLimits limits;
    std::chrono::steady_clock::time_point deadline;
    HANDLE stop = nullptr;
};

// What an exchange shares with the stack's callbacks. The stack may hold on
// to it after the caller gave up, until it closes the request, so whatever the
// stack reads or writes meanwhile lives in here, the request's headers and
// body included.
struct Exchange {
    Exchange();
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    std::wstring headers;           // each line ended by CR LF; none when empty
    std::vector<std::uint8_t> body; // sent with the request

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

// Sends the request with the exchange's headers and body and waits for the
// response headers. Empty, or kSendFailed, kReceiveFailed or kStopped.
std::string sendAndReceive(HINTERNET request, DWORD_PTR context, Exchange& exchange, const Waits& waits);

// The response's Content-Length when it has one that is a number; a number
// past 64 bits reads as the largest.
std::optional<std::uint64_t> contentLength(HINTERNET request);

// Reads the response body to its end into `body`. Empty, or the failure:
// kBodyTooLarge for a body that announces or brings more than `maxBytes`
// (nothing is read when it announces it), kBodyIncomplete for one that differs
// from its announced length, a read failure, or kStopped.
std::string readBody(HINTERNET request, Exchange& exchange, const Waits& waits, std::uint64_t maxBytes,
                     std::string& body);

} // namespace kestrava::winhttp
