#pragma once
// One asynchronous WinHTTP exchange whose every wait is the caller's own. The
// stack's time-outs apply to each socket receive, so only a wait of our own
// ends an exchange with a server that sends a byte now and then, at its
// deadline or when it is stopped. The web-service client and the update
// library open their sessions and requests, send, receive and read bodies
// through here.

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winhttp/failures.h"
#include "platform/winhttp/url.h"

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

// A WinHTTP handle, closed with its owner.
struct CloseInternetHandle {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, CloseInternetHandle>;

// An asynchronous session with the machine's proxy configuration; empty when
// it cannot be opened.
InternetHandle openSession(const wchar_t* userAgent);

// A request and its connection; the request closes first.
struct OpenedRequest {
    InternetHandle connection;
    InternetHandle request;
    DWORD_PTR context = 0; // what the request is sent with: a stack may reset the context to the send's
    std::string error;     // empty when opened
};

// Opens a request of `verb` for `url`, with TLS when it is secure, on the
// session that `session` gives, and hands `exchange` to the stack's callbacks
// for it until the stack closes it. Fails with kStopped when `stop` is set
// (nothing is opened then), kOpenFailed when `session` gives none,
// kConnectFailed or kOpenRequestFailed.
OpenedRequest openRequest(const Url& url, const wchar_t* verb, HANDLE stop, const std::function<HINTERNET()>& session,
                          std::shared_ptr<Exchange> exchange);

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
