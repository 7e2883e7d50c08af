#pragma once
// The failure texts of an exchange, one set for the web-service client and the
// update library. Free of Windows headers, so that the client's header stays so.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrava::winhttp {

inline constexpr char kInvalidUrl[] = "invalid url";
inline constexpr char kOpenFailed[] = "WinHttpOpen failed";
inline constexpr char kConnectFailed[] = "WinHttpConnect failed";
inline constexpr char kOpenRequestFailed[] = "WinHttpOpenRequest failed";
inline constexpr char kSendFailed[] = "WinHttpSendRequest failed";
inline constexpr char kReceiveFailed[] = "WinHttpReceiveResponse failed";
inline constexpr char kBodyTooLarge[] = "response body exceeds limit";
inline constexpr char kBodyIncomplete[] = "incomplete response body";
inline constexpr char kStopped[] = "request stopped";

// A read that failed with the stack's error `code`. Every time-out reads as
// the stack's own time-out code, whichever timer ended the read: Wine reports
// its socket's.
std::string readFailure(std::uint32_t code);

// Whether `failure` says that the server could not be reached or did not
// answer in time, rather than that an answer was refused or cut off.
bool gotNoAnswer(std::string_view failure);

} // namespace kestrava::winhttp
