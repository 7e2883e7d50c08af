#include "platform/winhttp/failures.h"

#include <windows.h>
#include <winhttp.h>

namespace kestrava::winhttp {
namespace {

constexpr char kReadFailedPrefix[] = "WinHttpReadData failed (err ";

} // namespace

std::string readFailure(std::uint32_t code)
{
    if (code == WSAETIMEDOUT) code = ERROR_WINHTTP_TIMEOUT;
    return kReadFailedPrefix + std::to_string(code) + ")";
}

bool gotNoAnswer(std::string_view failure)
{
    return failure == kSendFailed || failure == kReceiveFailed || failure.starts_with(kReadFailedPrefix);
}

} // namespace kestrava::winhttp
