#include "platform/winhttp/async_exchange.h"

#include <algorithm>
#include <limits>

namespace kestrava::winhttp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kCallbackEvents =
    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;

using SharedExchange = std::shared_ptr<Exchange>;

void CALLBACK onExchangeStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD infoLength)
{
    auto* owner = reinterpret_cast<SharedExchange*>(context);
    if (!owner) return;
    Exchange& exchange = **owner;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        delete owner; // the stack's last word on this request
        return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        exchange.sent = true;
        return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        exchange.bytes = *static_cast<const DWORD*>(info);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        exchange.bytes = infoLength;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
        exchange.failedCall = result->dwResult;
        exchange.error = result->dwError;
        break;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
    default:
        return;
    }
    exchange.status = status;
    SetEvent(exchange.completed);
}

enum class Outcome { Completed, Failed, TimedOut, Stopped };

bool stopRaised(HANDLE stop) { return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

// The limit of the next wait: the step's own, cut to what is left of the
// exchange. Never 0, which the stack reads as no limit at all.
int waitLimit(int stepMs, Clock::time_point deadline)
{
    const std::int64_t leftMs = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(stepMs, leftMs)));
}

// Every limit goes on the request itself, the wait for the response headers
// included: that wait has no limit of its own unless one is set.
bool limitWaits(HINTERNET request, const Waits& waits)
{
    const StepLimits& limits = waits.limits;
    DWORD headerWait = static_cast<DWORD>(waitLimit(limits.receiveMs, waits.deadline));
    return WinHttpSetTimeouts(request, waitLimit(limits.resolveMs, waits.deadline),
                              waitLimit(limits.connectMs, waits.deadline), waitLimit(limits.sendMs, waits.deadline),
                              waitLimit(limits.receiveMs, waits.deadline)) &&
           WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait, sizeof(headerWait));
}

// Waits for the stack to complete the call just made, for the deadline or for
// the stop, whichever comes first.
Outcome await(const Exchange& exchange, const Waits& waits)
{
    const std::int64_t leftMs = std::chrono::ceil<std::chrono::milliseconds>(waits.deadline - Clock::now()).count();
    // Past the deadline a call that completed at once counts no more: a
    // server that keeps data waiting would otherwise outrun the deadline.
    if (leftMs <= 0) return stopRaised(waits.stop) ? Outcome::Stopped : Outcome::TimedOut;
    const auto waitMs = static_cast<DWORD>(std::min<std::int64_t>(leftMs, INFINITE - 1));
    // The stop first: when both are set, the wait reports the lower index.
    const HANDLE both[] = {waits.stop, exchange.completed};
    const DWORD count = waits.stop ? 2 : 1;
    const DWORD result = WaitForMultipleObjects(count, both + 2 - count, FALSE, waitMs);
    if (result == WAIT_OBJECT_0 + count - 1)
        return exchange.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR ? Outcome::Failed : Outcome::Completed;
    if (count == 2 && result == WAIT_OBJECT_0) return Outcome::Stopped;
    return Outcome::TimedOut;
}

// Makes one call of the stack and waits until it completes. The stop and the
// deadline are looked at before the call and again after it, however it
// completed: a stack may complete a call inside the call itself (Wine reads a
// chunked body so, waiting there for the next chunk), and then the completion
// is set before the wait begins.
template <typename Call>
Outcome step(HINTERNET request, Exchange& exchange, const Waits& waits, Call call)
{
    if (stopRaised(waits.stop)) return Outcome::Stopped;
    if (Clock::now() >= waits.deadline) return Outcome::TimedOut;
    // Setting the limits counts as part of the wait that they bound.
    if (!limitWaits(request, waits) || !call()) {
        exchange.error = GetLastError();
        return stopRaised(waits.stop) ? Outcome::Stopped : Outcome::Failed;
    }
    return await(exchange, waits);
}

// Hands `exchange` to the callbacks of `request` until the stack closes it.
// The result is the context value to send the request with, 0 on failure.
DWORD_PTR attach(HINTERNET request, std::shared_ptr<Exchange> exchange)
{
    if (!exchange->completed) return 0;
    auto owner = std::make_unique<SharedExchange>(std::move(exchange));
    auto context = reinterpret_cast<DWORD_PTR>(owner.get());
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(request, &onExchangeStatus, kCallbackEvents, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return 0;
    return reinterpret_cast<DWORD_PTR>(owner.release()); // the callback deletes it when the request closes
}

} // namespace

Exchange::Exchange() : completed(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

Exchange::~Exchange()
{
    if (completed) CloseHandle(completed);
}

InternetHandle openSession(const wchar_t* userAgent)
{
    return InternetHandle(WinHttpOpen(userAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
}

OpenedRequest openRequest(const Url& url, const wchar_t* verb, HANDLE stop, const std::function<HINTERNET()>& session,
                          std::shared_ptr<Exchange> exchange)
{
    OpenedRequest opened;
    if (stopRaised(stop)) {
        opened.error = kStopped;
        return opened;
    }
    const HINTERNET open = session();
    if (!open) {
        opened.error = kOpenFailed;
        return opened;
    }
    opened.connection.reset(WinHttpConnect(open, url.host.c_str(), static_cast<INTERNET_PORT>(url.port), 0));
    if (!opened.connection) {
        opened.error = kConnectFailed;
        return opened;
    }
    opened.request.reset(WinHttpOpenRequest(opened.connection.get(), verb, url.path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            url.secure ? WINHTTP_FLAG_SECURE : 0));
    opened.context = opened.request ? attach(opened.request.get(), std::move(exchange)) : 0;
    if (!opened.context) opened.error = kOpenRequestFailed;
    return opened;
}

std::string sendAndReceive(HINTERNET request, DWORD_PTR context, Exchange& exchange, const Waits& waits)
{
    const wchar_t* headers = exchange.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : exchange.headers.c_str();
    void* body = exchange.body.empty() ? WINHTTP_NO_REQUEST_DATA : exchange.body.data();
    const auto bodyLength = static_cast<DWORD>(exchange.body.size());
    Outcome outcome = step(request, exchange, waits, [&] {
        return WinHttpSendRequest(request, headers, static_cast<DWORD>(exchange.headers.size()), body, bodyLength,
                                  bodyLength, context);
    });
    if (outcome == Outcome::Stopped) return kStopped;
    // Some stacks wait for the response inside the send: once the request is
    // out, the wait is the response's.
    if (outcome != Outcome::Completed)
        return exchange.sent || (outcome == Outcome::Failed && exchange.failedCall == API_RECEIVE_RESPONSE)
                   ? kReceiveFailed
                   : kSendFailed;
    outcome = step(request, exchange, waits, [&] { return WinHttpReceiveResponse(request, nullptr); });
    if (outcome == Outcome::Completed) return {};
    return outcome == Outcome::Stopped ? kStopped : kReceiveFailed;
}

std::optional<std::uint64_t> contentLength(HINTERNET request)
{
    wchar_t text[32];
    DWORD bytes = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &bytes,
                             WINHTTP_NO_HEADER_INDEX) ||
        bytes == 0)
        return std::nullopt;
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t length = 0;
    for (const wchar_t digit : std::wstring_view(text, bytes / sizeof(wchar_t))) {
        if (digit < L'0' || digit > L'9') return std::nullopt;
        const auto value = static_cast<std::uint64_t>(digit - L'0');
        length = length > (kLargest - value) / 10 ? kLargest : length * 10 + value;
    }
    return length;
}

std::string readBody(HINTERNET request, Exchange& exchange, const Waits& waits, std::uint64_t maxBytes,
                     std::string& body)
{
    const std::optional<std::uint64_t> announced = contentLength(request);
    if (announced && *announced > maxBytes) return kBodyTooLarge;
    if (announced) body.reserve(*announced);
    const auto failure = [&](Outcome outcome) -> std::string {
        if (outcome == Outcome::Stopped) return kStopped;
        return readFailure(outcome == Outcome::Failed ? exchange.error : ERROR_WINHTTP_TIMEOUT);
    };
    for (;;) {
        // Each read takes only what has arrived: one read with room to spare
        // waits on some stacks until the room is filled.
        Outcome outcome = step(request, exchange, waits, [&] { return WinHttpQueryDataAvailable(request, nullptr); });
        if (outcome != Outcome::Completed) return failure(outcome);
        if (exchange.bytes == 0) break;
        const DWORD wanted = std::min(exchange.bytes, kReadChunk);
        outcome = step(request, exchange, waits,
                       [&] { return WinHttpReadData(request, exchange.chunk.data(), wanted, nullptr); });
        if (outcome != Outcome::Completed) return failure(outcome);
        if (exchange.bytes == 0) break;
        if (body.size() + exchange.bytes > maxBytes) return kBodyTooLarge;
        body.append(exchange.chunk.data(), exchange.bytes);
    }
    if (announced && body.size() != *announced) return kBodyIncomplete;
    return {};
}

} // namespace kestrava::winhttp
