#pragma once
// One HTTP(S) GET through WinHTTP with a size limit, per-step time-outs and
// an overall deadline, on the calling thread.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrava::update {

struct FetchLimits {
    std::uint64_t maxBytes = 0;
    // Each of resolve, connect, send, waiting for the answer and each read.
    std::chrono::milliseconds stepTimeout{0};
    // The whole exchange, however the server paces its bytes.
    std::chrono::milliseconds deadline{0};
};

struct Fetched {
    bool ok = false;
    bool tooLarge = false; // announced or sent more than maxBytes
    std::string body;      // empty unless ok
    std::string error;     // empty when ok
};

// Only plain http and https URLs (winhttp::isPlainUrl). A failure reads as the
// web-service client's do (platform/winhttp/failures.h); any status but 200 is
// "the server answered " and the status. Setting the event `stop` ends the
// exchange at once.
Fetched fetch(const std::string& url, const std::string& userAgent, const FetchLimits& limits, HANDLE stop);

} // namespace kestrava::update
