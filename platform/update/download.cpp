#include "platform/update/download.h"

#include <windows.h>
#include <winhttp.h>

#include <charconv>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/update/text.h"

namespace kestrava::update {

namespace {

constexpr DWORD kReadChunk = 65536;

struct InternetClose {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetClose>;

Fetched failure(std::string text) { return {false, false, {}, std::move(text)}; }

Fetched failure(const char* what, DWORD error)
{
    // Wine reports a time-out as the socket's error.
    if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) return failure(std::string(what) + " timed out");
    return failure(std::string(what) + " failed (WinHTTP error " + std::to_string(error) + ")");
}

Fetched tooLarge(std::uint64_t limit) { return {false, true, {}, "larger than " + std::to_string(limit) + " bytes"}; }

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

} // namespace

Fetched fetch(const std::string& url, const std::string& userAgent, const FetchLimits& limits,
              const std::atomic<bool>& stop)
{
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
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

    const Internet session(WinHttpOpen(utf8ToWide(userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failure("opening WinHTTP", GetLastError());
    const int timeout = static_cast<int>(limits.stepTimeout.count());
    WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);
    // Wine waits for an answer without end unless this is set as well.
    DWORD responseTimeout = static_cast<DWORD>(timeout);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);

    const Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failure("connecting", GetLastError());
    const Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failure("opening the request", GetLastError());
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return failure("the request", GetLastError());
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return failure("waiting for the answer", GetLastError());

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
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        if (stop) return failure("stopped");
        if (std::chrono::steady_clock::now() > deadline) return failure("the transfer took too long");
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), kReadChunk, &read))
            return failure("reading the answer", GetLastError());
        if (read == 0) break;
        if (body.size() + read > limits.maxBytes) return tooLarge(limits.maxBytes);
        body.append(chunk.data(), read);
    }
    // A connection that closes early ends in a read of 0 bytes, as a whole answer does.
    if (hasLength && body.size() != announced) return failure("the answer was cut short");
    return {true, false, std::move(body), {}};
}

} // namespace kestrava::update
