#include "platform/update/download.h"

#include <winhttp.h>

#include <memory>

#include "platform/update/text.h"
#include "platform/winhttp/async_exchange.h"
#include "platform/winhttp/url.h"

namespace kestrava::update {

namespace {

Fetched failure(std::string text) { return {false, text == winhttp::kBodyTooLarge, {}, std::move(text)}; }

} // namespace

Fetched fetch(const std::string& url, const std::string& userAgent, const FetchLimits& limits, HANDLE stop)
{
    const int stepMs = static_cast<int>(limits.stepTimeout.count());
    const winhttp::Waits waits{
        {stepMs, stepMs, stepMs, stepMs}, std::chrono::steady_clock::now() + limits.deadline, stop};
    const winhttp::UrlBytes parts = winhttp::splitUrl(url);
    if (!winhttp::isPlainUrl(parts)) return failure(winhttp::kInvalidUrl);

    // A session of this fetch's own, opened once the request may go out.
    winhttp::InternetHandle session;
    const auto openSession = [&] {
        session = winhttp::openSession(utf8ToWide(userAgent).c_str());
        return session.get();
    };
    const auto exchange = std::make_shared<winhttp::Exchange>();
    const winhttp::OpenedRequest opened =
        winhttp::openRequest({parts.secure, utf8ToWide(parts.host), parts.port, utf8ToWide(parts.path)}, L"GET", stop,
                             openSession, exchange);
    if (!opened.error.empty()) return failure(opened.error);
    if (std::string failed = winhttp::sendAndReceive(opened.request.get(), opened.context, *exchange, waits);
        !failed.empty())
        return failure(std::move(failed));

    DWORD status = 0;
    DWORD statusBytes = sizeof status;
    WinHttpQueryHeaders(opened.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusBytes, WINHTTP_NO_HEADER_INDEX);
    if (status != 200) return failure("the server answered " + std::to_string(status));
    std::string body;
    if (std::string failed = winhttp::readBody(opened.request.get(), *exchange, waits, limits.maxBytes, body);
        !failed.empty())
        return failure(std::move(failed));
    return {true, false, std::move(body), {}};
}

} // namespace kestrava::update
