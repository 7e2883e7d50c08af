#include "platform/update/download.h"

#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "platform/update/owned.h"
#include "platform/update/text.h"
#include "platform/winhttp/async_exchange.h"

namespace kestrava::update {

namespace {

using Clock = std::chrono::steady_clock;
using InternetHandle = Owned<HINTERNET, &WinHttpCloseHandle>;

Fetched failure(std::string text) { return {false, false, {}, std::move(text)}; }

Fetched failure(const char* what, DWORD error)
{
    // Wine reports a time-out as the socket's error.
    if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) return failure(std::string(what) + " timed out");
    return failure(std::string(what) + " failed (WinHTTP error " + std::to_string(error) + ")");
}

Fetched tooLarge(std::uint64_t limit) { return {false, true, {}, "larger than " + std::to_string(limit) + " bytes"}; }

// One WinHTTP exchange whose every wait is our own, bounded by the deadline
// and the stop event.
class Transfer {
public:
    Transfer(Clock::time_point deadline, HANDLE stop) : deadline_(deadline), stop_(stop) {}

    // Waits for the call just made; empty when it completed, else the failure.
    std::optional<Fetched> await(const char* what) const
    {
        switch (winhttp::await(*exchange_, deadline_, stop_)) {
        case winhttp::Outcome::Completed:
            return std::nullopt;
        case winhttp::Outcome::Failed:
            // Some stacks wait for the answer inside the send.
            return failure(exchange_->failedCall == API_RECEIVE_RESPONSE ? "waiting for the answer" : what,
                           exchange_->error);
        case winhttp::Outcome::Stopped:
            return failure("stopped");
        case winhttp::Outcome::TimedOut:
            break;
        }
        return failure("the transfer took too long");
    }

    // Hands the exchange to the stack's callbacks for the request's life;
    // the context value that the callbacks get, 0 on failure.
    DWORD_PTR attach(HINTERNET request) const { return winhttp::attach(request, exchange_); }

    winhttp::Exchange& exchange() const { return *exchange_; }

private:
    const Clock::time_point deadline_;
    const HANDLE stop_;
    const std::shared_ptr<winhttp::Exchange> exchange_ = std::make_shared<winhttp::Exchange>();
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
    winhttp::Exchange& exchange = transfer.exchange();
    for (;;) {
        if (!WinHttpQueryDataAvailable(request, nullptr)) return failure("reading the answer", GetLastError());
        if (auto failed = transfer.await("reading the answer")) return failed;
        if (exchange.bytes == 0) return std::nullopt;
        if (!WinHttpReadData(request, exchange.chunk.data(), std::min(exchange.bytes, winhttp::kReadChunk), nullptr))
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
