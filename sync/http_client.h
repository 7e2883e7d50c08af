#pragma once
// Synchronous HTTP client for the web service, one session per calling thread.
// Failures never throw: each becomes one fixed text in Response::error.
// Each exchange ends at its deadline however the server paces its bytes, and
// at once when the calling thread's stop signal is raised.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "agent/base/records.h"
#include "platform/winhttp/failures.h"
#include "platform/winhttp/url.h"

namespace kestrava::http {

// Largest response body accepted, as announced Content-Length and as bytes read.
inline constexpr std::size_t kMaxBodyBytes = 16777216;

// Limits of one exchange. Each bounds one wait of the stack; the exchange as a
// whole gets overall(), every stage's limit taken once: resolving, connecting,
// sending, the response headers and the body. The overall deadline is kept
// from outside the stack's waits, so a server that sends a byte now and then
// cannot stretch it.
struct Timeouts {
    std::int32_t resolveMs = 10000;
    std::int32_t connectMs = 10000;
    std::int32_t sendMs = 15000;
    std::int32_t receiveMs = 15000;

    std::chrono::milliseconds overall() const
    {
        return std::chrono::milliseconds(std::int64_t{resolveMs} + connectMs + sendMs + 2 * std::int64_t{receiveMs});
    }
};

struct Response {
    bool ok = false;         // exactly when error is empty
    std::int32_t status = 0; // 0 when no response arrived
    std::string body;        // always empty when request() failed
    std::string location;    // empty when absent or over 1,023 characters
    std::string sha256;      // X-Spray-SHA256; empty when absent or over 127 characters
    std::string error;
};

using Url = winhttp::Url;

// One exchange. An empty token sends no Authorization header. With
// followRedirects false the stack hands back 3xx answers as they are; a request
// that carries a token never lets the stack follow a redirect, so the token
// cannot travel to another host. A wait past its limit, or the exchange past
// its deadline, fails the step that was waiting.
Response request(const std::string& url, const std::string& method, std::span<const std::uint8_t> body,
                 const std::string& contentType, const std::string& token, bool followRedirects,
                 const Timeouts& timeouts = {});

Response sendGet(const std::string& url, const std::string& token);
Response sendGetNoRedirect(const std::string& url, const std::string& token);
Response sendDelete(const std::string& url, const std::string& token);
Response sendPostJson(const std::string& url, const std::string& json, const std::string& token);
Response sendPutOctets(const std::string& url, std::span<const std::uint8_t> bytes, const std::string& token);

// A GET chain followed hop by hop: an https chain stays on https, and the token
// goes only to hops on the first URL's origin (scheme, host and port).
Response getFollowingRedirects(const std::string& url, const std::string& token, int maxRedirects);

// An IPv6 literal host is written in brackets ("http://[::1]:8080/") and
// comes back without them.
Url parseUrl(const std::string& url);
std::string hostOf(const std::string& url);

// Closes the calling thread's session; runs by itself when the thread ends.
void closeThreadSession();

// Failure text of an exchange ended by a raised StopSignal.
inline constexpr auto& kStoppedError = winhttp::kStopped;

// Whether the exchange got no answer: the server could not be reached, or it
// did not answer (or finish answering) in time.
inline bool gotNoAnswer(const Response& r) { return !r.ok && winhttp::gotNoAnswer(r.error); }

// The outcome of an operation that failed on `r`.
inline SyncOutcome failureOutcome(const Response& r)
{
    return gotNoAnswer(r) ? SyncOutcome::NoAnswer : SyncOutcome::Failed;
}

// Ends the exchanges of the threads bound to it: the one running when it is
// raised fails at once with kStoppedError, and so does every later one.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise();
    // The event a wait can watch; signalled once raised.
    void* event() const { return event_; }

    // Binds the calling thread to `signal` for the binding's life.
    class Binding {
    public:
        explicit Binding(const StopSignal& signal);
        ~Binding();
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        const StopSignal* previous_;
    };

private:
    void* event_; // a manual-reset event
};

} // namespace kestrava::http
