#include "platform/winhttp/async_exchange.h"

#include <algorithm>

namespace kestrava::winhttp {
namespace {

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

} // namespace

Exchange::Exchange() : completed(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

Exchange::~Exchange()
{
    if (completed) CloseHandle(completed);
}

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

Outcome await(const Exchange& exchange, std::chrono::steady_clock::time_point deadline, HANDLE stop)
{
    const std::int64_t leftMs =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Past the deadline a call that completed at once counts no more: a
    // server that keeps data waiting would otherwise outrun the deadline.
    if (leftMs <= 0)
        return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0 ? Outcome::Stopped : Outcome::TimedOut;
    const auto waitMs = static_cast<DWORD>(std::min<std::int64_t>(leftMs, INFINITE - 1));
    const HANDLE events[] = {exchange.completed, stop};
    switch (WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, waitMs)) {
    case WAIT_OBJECT_0:
        return exchange.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR ? Outcome::Failed : Outcome::Completed;
    case WAIT_OBJECT_0 + 1:
        return Outcome::Stopped;
    default:
        return Outcome::TimedOut;
    }
}

} // namespace kestrava::winhttp
