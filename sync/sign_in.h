#pragma once
// Browser sign-in: the agent opens the service's sign-in page with a random
// request id and then claims the token issued for that id.

#include <cstdint>
#include <string>

#include "agent/base/clock.h"
#include "agent/base/records.h"

namespace kestrava {

inline constexpr std::int64_t kLoginTimeout = 300'000'000'000; // steady-clock ns

// The service base URL: an https origin without a trailing slash.
std::string defaultBaseUrl();

// Fills `pending` with a new request id and a deadline `kLoginTimeout` after
// `now` and opens the sign-in page. Waiting when the browser took the page,
// else BrowserFailed.
LoginResult startLogin(const std::string& baseUrl, PendingLogin& pending, SteadyNanos now = steadyNow());

// One claim of the pending sign-in: Waiting, SignedIn, Expired (at or after
// the deadline, without a request) or TokenFailed. A claim that got no answer
// is Waiting.
LoginResult pollLoginClaim(const std::string& baseUrl, PendingLogin& pending, SteadyNanos now = steadyNow());

// Whether the shell accepted the (ASCII) URL for opening in the default browser.
bool openInBrowser(const std::string& url);

// The text of the string member `key` by a plain search; empty when not found.
std::string jsonStringField(const std::string& text, const std::string& key);

} // namespace kestrava
