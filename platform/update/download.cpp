#include "platform/update/download.h"

#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "platform/update/owned.h"
#include "platform/update/text.h"

namespace kestrava::update {

namespace {

using Clock = std::chrono::steady_clock;
using InternetHandle = Owned<HINTERNET, &WinHttpCloseHandle>;
using EventHandle = Owned<HANDLE, &CloseHandle>;

constexpr DWORD kReadChunk = 65536;
constexpr DWORD kCallbackEvents = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;

Fetched failure(std::string text) { return {false, false, {}, std::move(text)}; }

Fetched failure(const char* what, DWORD error)
{
    // Wine reports a time-out as the socket's error.
    if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) return failure(std::string(what) + " timed out");
    return failure(std::string(what) + " failed (WinHTTP error " + std::to_string(error) + ")");
}

Fetched tooLarge(std::uint64_t limit) { return {false, true, {}, "larger than " + std::to_string(limit) + " bytes"}; }

// What an exchange shares with the stack's callbacks. The stack may hold on
// to it after fetch gave up at its deadline, until it closes the request.
struct Exchange {
    EventHandle completed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    // Written by the callback before it signals `completed`.
    DWORD status = 0; // the WINHTTP_CALLBACK_STATUS_ that completed the call
    DWORD_PTR failedCall = 0;
    DWORD error = 0;
    DWORD bytes = 0; // available, or read
    std::vector<char> chunk = std::vector<char>(kReadChunk);
};

using SharedExchange = std::shared_ptr<Exchange>;

void CALLBACK onExchangeStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD infoLength)
{
    auto* owner = reinterpret_cast<SharedExchange*>(context);
    if (!owner) return;
    Exchange& exchange = **owner;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        delete owner;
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
    SetEvent(exchange.completed.get());
}

// One WinHTTP exchange whose every wait is our own, bounded by the deadline
// and the stop event.
class Transfer {
public:
    Transfer(Clock::time_point deadline, HANDLE stop) : deadline_(deadline), stop_(stop) {}

    // Waits for the call just made; empty when it completed, else the failure.
    std::optional<Fetched> await(const char* what) const
    {
        const std::int64_t leftMs = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        const HANDLE events[] = {exchange_->completed.get(), stop_};
        switch (WaitForMultipleObjects(2, events, FALSE,
                                       static_cast<DWORD>(std::clamp<std::int64_t>(leftMs, 0, 86400000)))) {
        case WAIT_OBJECT_0:
            if (exchange_->status != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return std::nullopt;
            // Some stacks wait for the answer inside the send.
            return failure(exchange_->failedCall == API_RECEIVE_RESPONSE ? "waiting for the answer" : what,
                           exchange_->error);
        case WAIT_OBJECT_0 + 1:
            return failure("stopped");
        default:
            return failure("the transfer took too long");
        }
    }

    // Hands the exchange to the stack's callbacks for the request's life;
    // the context value that the callbacks get, 0 on failure.
    DWORD_PTR attach(HINTERNET request) const
    {
        auto owner = std::make_unique<SharedExchange>(exchange_);
        auto context = reinterpret_cast<DWORD_PTR>(owner.get());
        if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
            WinHttpSetStatusCallback(request, &onExchangeStatus, kCallbackEvents, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return 0;
        return reinterpret_cast<DWORD_PTR>(owner.release()); // the callback deletes it when the request closes
    }

    Exchange& exchange() const { return *exchange_; }

private:
    const Clock::time_point deadline_;
    const HANDLE stop_;
    const SharedExchange exchange_ = std::make_shared<Exchange>();
};

// Content-Length as sent, when there is one that is a number.
bool contentLength(HINTERNET request, std::uint64_t& length)
{
    wchar_t text[32];
    DWORD bytes = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    const std::string narrow = wideToUtf8(std::wstring_view(text, bytes / sizeof(wchar_t)));
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), length);
    if (error == std::errc::result_out_of_range) length = UINT64_MAX;
    return error != std::errc::invalid_argument && end == narrow.data() + narrow.size();
}

// Reads only what has arrived: one read with room to spare waits on some
// stacks until the room is filled, past any deadline.
std::optional<Fetched> readBody(HINTERNET request, const Transfer& transfer, std::uint64_t maxBytes, std::string& body)
{
    Exchange& exchange = transfer.exchange();
    for (;;) {
        if (!WinHttpQueryDataAvailable(request, nullptr)) return failure("reading the answer", GetLastError());
        if (auto failed = transfer.await("reading the answer")) return failed;
        if (exchange.bytes == 0) return std::nullopt;
        if (!WinHttpReadData(request, exchange.chunk.data(), std::min(exchange.bytes, kReadChunk), nullptr))
            return failure("reading the answer", GetLastError());
        if (auto failed = transfer.await("reading the answer")) return failed;
        if (exchange.bytes == 0) return std::nullopt;
        if (body.size() + exchange.bytes > maxBytes) return tooLarge(maxBytes);
        body.append(exchange.chunk.data(), exchange.bytes);
    }
}

} // namespace

Fetched fetch(const std::string& url, const std::string& userAgent, const FetchLimits& limits, HANDLE stop)
{
    const Transfer transfer(Clock::now() + limits.deadline, stop);
    std::wstring wideUrl = utf8ToWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wideUrl.empty() || !WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0)
        return failure("not an http or https address: " + url);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return failure("stopped");

    // Asynchronous, so that every wait is ours: the stack's time-outs apply to
    // each socket receive, and a server sending a byte now and then never
    // meets them.
    const InternetHandle session(WinHttpOpen(utf8ToWide(userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) return failure("opening WinHTTP", GetLastError());
    const int timeout = static_cast<int>(limits.stepTimeout.count());
    WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);
    // Wine waits for an answer without end unless this is set as well.
    DWORD responseTimeout = static_cast<DWORD>(timeout);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);

    const InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failure("connecting", GetLastError());
    const InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                    WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    const DWORD_PTR context = request ? transfer.attach(request.get()) : 0;
    if (!context) return failure("opening the request", GetLastError());
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context))
        return failure("the request", GetLastError());
    if (auto failed = transfer.await("the request")) return *failed;
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return failure("waiting for the answer", GetLastError());
    if (auto failed = transfer.await("waiting for the answer")) return *failed;

    DWORD status = 0;
    DWORD statusBytes = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusBytes, WINHTTP_NO_HEADER_INDEX))
        return failure("reading the answer", GetLastError());
    if (status != 200) return failure("the server answered " + std::to_string(status));
    std::uint64_t announced = 0;
    const bool hasLength = contentLength(request.get(), announced);
    if (hasLength && announced > limits.maxBytes) return tooLarge(limits.maxBytes);

    std::string body;
    if (auto failed = readBody(request.get(), transfer, limits.maxBytes, body)) return *failed;
    // A connection that closes early ends in a read of 0 bytes, as a whole answer does.
    if (hasLength && body.size() != announced) return failure("the answer was cut short");
    return {true, false, std::move(body), {}};
}

} // namespace kestrava::update
