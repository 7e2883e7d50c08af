#include "platform/update/download.h"

#include <winhttp.h>

#include <memory>

#include "platform/update/owned.h"
#include "platform/update/text.h"
#include "platform/winhttp/async_exchange.h"

namespace kestrava::update {

namespace {

using InternetHandle = Owned<HINTERNET, &WinHttpCloseHandle>;

Fetched failure(std::string text) { return {false, text == winhttp::kBodyTooLarge, {}, std::move(text)}; }

} // namespace

Fetched fetch(const std::string& url, const std::string& userAgent, const FetchLimits& limits, HANDLE stop)
{
    const int stepMs = static_cast<int>(limits.stepTimeout.count());
    const winhttp::Waits waits{
        {stepMs, stepMs, stepMs, stepMs}, std::chrono::steady_clock::now() + limits.deadline, stop};
    std::wstring wideUrl = utf8ToWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wideUrl.empty() || !WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0)
        return failure(winhttp::kInvalidUrl);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return failure(winhttp::kStopped);

    // Asynchronous, so that every wait is ours: the stack's time-outs apply to
    // each socket receive, and a server sending a byte now and then never
    // meets them.
    const InternetHandle session(WinHttpOpen(utf8ToWide(userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) return failure(winhttp::kOpenFailed);
    const InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failure(winhttp::kConnectFailed);
    const InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                    WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    const auto exchange = std::make_shared<winhttp::Exchange>();
    const DWORD_PTR context = request ? winhttp::attach(request.get(), exchange) : 0;
    if (!context) return failure(winhttp::kOpenRequestFailed);
    if (std::string failed = winhttp::sendAndReceive(request.get(), context, *exchange, waits); !failed.empty())
        return failure(std::move(failed));

    DWORD status = 0;
    DWORD statusBytes = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusBytes, WINHTTP_NO_HEADER_INDEX);
    if (status != 200) return failure("the server answered " + std::to_string(status));
    std::string body;
    if (std::string failed = winhttp::readBody(request.get(), *exchange, waits, limits.maxBytes, body); !failed.empty())
        return failure(std::move(failed));
    return {true, false, std::move(body), {}};
}

} // namespace kestrava::update
