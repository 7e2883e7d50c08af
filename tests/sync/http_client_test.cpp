/*
 * Tests the WinHTTP client: URL splitting, the verbs and their headers, how far status, Location
 * and hash headers are captured, the body size limit, time-outs, the per-thread session, the stop
 * signal, redirect handling, IPv6 hosts and certificate checks. Requests go to a FakeService with
 * several listeners (A, B, A under the name localhost, IPv6, https), or to a PacedServer that
 * times each byte it sends. A failure comes back in the Response with ok false and an error naming
 * the WinHTTP call that failed, status 0 when no answer arrived. ImportPatch and
 * FailingSessionOpen rewrite this program's import table so that WinHttpOpen can fail on demand.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sync/http_client.h"
#include "tests/support/fake_service.h"
#include "tests/support/paced_server.h"
#include "tests/support/url_table.h"
#include "tests/support/wait.h"

namespace kestrava::http {
namespace {

using test::FakeService;
using test::LoggedRequest;
using test::Pace;
using test::PacedServer;
using test::Route;

// Views the string's bytes without copying; the string must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Limits small enough for the time-out tests to take seconds: 0.5 s for each
// wait, so 2.5 s for a whole exchange.
constexpr Timeouts kShortTimeouts{500, 500, 500, 500};

// Fractional seconds on the steady clock, so a wall-clock change cannot skew the timing checks.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Puts `replacement` in this program's import table in place of `function`
// of `dll` for the patch's life, so that a system call can fail on demand.
class ImportPatch {
public:
    // Only the main executable's import table is searched, so calls made from other modules are
    // not redirected. If the library is not loaded, real is null and the loop never runs; if no
    // slot holds the real address, slot_ stays null, nothing is written and applied() is false.
    ImportPatch(const char* dll, const char* function, void* replacement)
    {
        const HMODULE module = GetModuleHandleA(dll);
        void* const real = module ? reinterpret_cast<void*>(GetProcAddress(module, function)) : nullptr;
        auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        const auto* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        // The descriptor table ends at an entry whose Name is zero.
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); real && d->Name;
             ++d) {
            // The library's name is compared ignoring case.
            if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
            // FirstThunk is the table of addresses the loader filled in, so a slot is found by
            // comparing it with the real address; with several matches the last one wins.
            for (auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); thunk->u1.Function; ++thunk)
                if (reinterpret_cast<void*>(thunk->u1.Function) == real) slot_ = &thunk->u1.Function;
        }
        if (!slot_) return;
        original_ = real;
        write(replacement);
    }
    ~ImportPatch()
    {
        // Restores the real address only when a slot was patched.
        if (slot_) write(original_);
    }
    // Two owners would both write the original back.
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool applied() const { return slot_ != nullptr; }
    void* original() const { return original_; }

private:
    void write(void* value)
    {
        DWORD protection = 0;
        // The address table may sit in read-only pages: the slot is made writable, written, and
        // its old protection put back.
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
        *slot_ = reinterpret_cast<ULONG_PTR>(value);
        VirtualProtect(slot_, sizeof *slot_, protection, &protection);
    }

    decltype(IMAGE_THUNK_DATA::u1.Function)* slot_ = nullptr;
    void* original_ = nullptr;
};

// WinHttpOpen as the program calls it, failing the first `failures` calls.
class FailingSessionOpen {
public:
    // The replacement is a plain function and cannot carry an object, so the real pointer and
    // counters are static and shared by every instance.
    explicit FailingSessionOpen(int failures) : patch_("winhttp.dll", "WinHttpOpen", reinterpret_cast<void*>(&open))
    {
        // The real WinHttpOpen is taken from the patch, so calls that are not failed still reach
        // it.
        real_ = reinterpret_cast<decltype(&WinHttpOpen)>(patch_.original());
        failuresLeft_ = failures;
        calls_ = 0;
    }

    bool applied() const { return patch_.applied(); }
    int calls() const { return calls_; }

private:
    static HINTERNET WINAPI open(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags)
    {
        ++calls_;
        // Post-decrement: with one failure the first call sees 1 and fails, leaving 0; the next
        // sees 0 and passes through.
        if (failuresLeft_-- > 0) {
            // A real-looking error code, as a failed open would leave.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return real_(agent, access, proxy, bypass, flags);
    }

    static inline decltype(&WinHttpOpen) real_ = nullptr;
    // Atomic because the opens run on test threads while the main thread reads calls().
    static inline std::atomic<int> failuresLeft_{0};
    static inline std::atomic<int> calls_{0};
    ImportPatch patch_;
};

// The split itself is tested in tests/winhttp; the client widens its parts.
TEST(ParseUrl, GivesTheSplitPartsWidened)
{
    // Only lower-case http and https are schemes: with HTTPS the text before the colon becomes the
    // host, port 0. The oversized port wraps modulo 2^32 (99999999999 gives 1215752191). Each byte
    // widens to the code point of the same value, so C3 A9 becomes two characters, not one.
    const std::pair<std::string, Url> cases[] = {
        {"https://example.com/v1/x?a=b", {true, L"example.com", 443, L"/v1/x?a=b"}},
        {"HTTPS://example.com/x", {false, L"HTTPS", 0, L"//example.com/x"}},
        {"http://[::1]:41483/x", {false, L"::1", 41483, L"/x"}},
        {"http://h:99999999999/x", {false, L"h", 1215752191, L"/x"}},
        {"", {false, L"", 80, L"/"}},
        {"http://h\xC3/\xC3\xA9", {false, L"h\u00C3", 80, L"/\u00C3\u00A9"}},
    };
    for (const auto& [url, expected] : cases) {
        const Url u = parseUrl(url);
        EXPECT_EQ(std::tie(u.secure, u.host, u.port, u.path),
                  std::tie(expected.secure, expected.host, expected.port, expected.path))
            << url;
    }
}

TEST(HostOf, TakesTheHostOfHttpAndHttpsOnly)
{
    // Brackets come off an IPv6 literal and the port is dropped; letter case is kept. Other
    // schemes, upper-case ones, a missing host and an unclosed bracket give an empty host.
    const std::pair<std::string, std::string> cases[] = {
        {"https://Example.COM:8443/x", "Example.COM"},
        {"http://a", "a"},
        {"http://a:1", "a"},
        {"https://", ""},
        {"http:/", ""},
        {"ftp://host/x", ""},
        {"host/x", ""},
        {"HTTP://host/x", ""},
        {"http://[::1]:41483/x", "::1"},
        {"https://[2001:DB8::a]/", "2001:DB8::a"},
        {"http://[::1", ""},
        {"[::1]/x", ""},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(hostOf(url), host) << url;
}

TEST(Request, UrlsWithoutHostFailBeforeAnyExchange)
{
    for (const std::string url :
         {"", "/v1/blocklist", ":80/x", "https://", "http://", "http://[::1/x", "http://[]/x"}) {
        SCOPED_TRACE(url);
        // A token is passed, yet nothing goes out: these fail with status 0 and an empty body.
        const Response r = sendGet(url, "token");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "invalid url");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.body.empty());
    }
}

TEST(Request, ReachesWhatEachUrlNames)
{
    FakeService fake;
    // Runs the shared URL table, reducing each answer to its status or error text and comparing
    // with the table's client column.
    test::checkUrlCases(
        fake,
        [](const std::string& url) {
            const Response r = sendGet(url, "");
            return r.ok ? "status " + std::to_string(r.status) : r.error;
        },
        &test::UrlCase::client);
}

TEST(Request, EachVerbSendsItsMethodContentTypeBodyAndAgent)
{
    FakeService fake;
    const std::string json = "{\"request\":\"x\"}";
    // The length is given so the embedded NUL does not end the string.
    const std::string octets("\x00\x01\xFF spray", 9);
    struct Case {
        std::function<Response(const std::string&, const std::string&)> send;
        std::string method;
        std::string contentType;
        std::string body;
    };
    // GET, the no-redirect GET and DELETE send no body but still declare JSON; POST sends JSON and
    // PUT sends octets.
    const Case cases[] = {
        {[](auto& u, auto& t) { return sendGet(u, t); }, "GET", "application/json", ""},
        {[](auto& u, auto& t) { return sendGetNoRedirect(u, t); }, "GET", "application/json", ""},
        {[](auto& u, auto& t) { return sendDelete(u, t); }, "DELETE", "application/json", ""},
        {[&](auto& u, auto& t) { return sendPostJson(u, json, t); }, "POST", "application/json", json},
        {[&](auto& u, auto& t) { return sendPutOctets(u, bytesOf(octets), t); }, "PUT", "application/octet-stream",
         octets},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Clears routes and the log, so each verb is checked on its own two requests.
        fake.reset();
        fake.route({.method = c.method, .path = "/echo?x=1", .status = 200, .body = "fine"});
        const Response plain = c.send(fake.baseA() + "/echo?x=1", "");
        // A token with non-ASCII UTF-8 bytes reaches the server as given after Bearer.
        const Response bearer = c.send(fake.baseA() + "/echo?x=1", "t\xC3\xA9k");
        EXPECT_TRUE(plain.ok) << plain.error;
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.body, "fine");
        EXPECT_TRUE(bearer.ok) << bearer.error;
        const std::vector<LoggedRequest> log = fake.log();
        ASSERT_EQ(log.size(), 2u);
        for (const LoggedRequest& e : log) {
            EXPECT_EQ(e.method, c.method);
            EXPECT_EQ(e.path, "/echo?x=1");
            EXPECT_EQ(e.userAgent, "Kestrava/1.2.2");
            EXPECT_EQ(e.contentType, c.contentType);
            EXPECT_EQ(e.bodyLength, c.body.size());
        }
        EXPECT_EQ(log[0].authorization, "");
        EXPECT_EQ(log[1].authorization, "Bearer t\xC3\xA9k");
    }
}

TEST(Request, CapturesStatusLocationAndSprayHashWithinTheirBuffers)
{
    FakeService fake;
    struct Case {
        std::size_t locationLength;
        std::size_t sha256Length;
        bool locationKept;
        bool sha256Kept;
    };
    // The Location buffer holds up to 1023 characters and the hash buffer up to 127; one more and
    // the header is dropped whole, not cut.
    const Case cases[] = {
        {1023, 127, true, true},
        {1024, 128, false, false},
        {40, 64, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locationLength);
        // The prefix is nine characters, so the Location is exactly locationLength long.
        const std::string location = "http://x/" + std::string(c.locationLength - 9, 'l');
        const std::string sha(c.sha256Length, 'f');
        fake.route(
            {.path = "/h", .status = 302, .body = "moved", .location = location, .sha256 = sha, .sendSha256 = true});
        const Response r = sendGetNoRedirect(fake.baseA() + "/h", "");
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 302);
        EXPECT_EQ(r.body, "moved");
        EXPECT_EQ(r.location, c.locationKept ? location : "");
        EXPECT_EQ(r.sha256, c.sha256Kept ? sha : "");
    }
    fake.route({.path = "/none", .status = 404});
    const Response r = sendGet(fake.baseA() + "/none", "");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.location, "");
    EXPECT_EQ(r.sha256, "");
}

TEST(Request, EnforcesTheBodyLimitAndTheAnnouncedLength)
{
    FakeService fake;
    constexpr long long kLimit = static_cast<long long>(kMaxBodyBytes);
    struct Case {
        long long fill;
        std::string length;
        std::string error;
    };
    // kMaxBodyBytes is allowed, one more byte fails whether the length is announced, absent or
    // chunked; a body shorter than its announced length is incomplete.
    const Case cases[] = {
        {kLimit, "exact", ""},
        {kLimit + 1, "exact", "response body exceeds limit"},
        {kLimit, "none", ""},
        {kLimit + 1, "none", "response body exceeds limit"},
        {kLimit + 1, "chunked", "response body exceeds limit"},
        {100000, "chunked", ""},
        {0, "exact", ""},
        {0, "none", ""},
        {5000, "short", "incomplete response body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fill) + " " + c.length);
        fake.route({.path = "/big",
                    .status = 200,
                    .location = "http://elsewhere/",
                    .sha256 = "abc",
                    .sendSha256 = true,
                    .fill = c.fill,
                    .length = c.length});
        const Response r = sendGet(fake.baseA() + "/big", "");
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.ok, c.error.empty());
        EXPECT_EQ(r.status, 200);
        // Headers are captured before the body is read, so status, Location and hash are kept even
        // when the body fails.
        EXPECT_EQ(r.location, "http://elsewhere/");
        EXPECT_EQ(r.sha256, "abc");
        EXPECT_EQ(r.body.size(), c.error.empty() ? static_cast<std::size_t>(c.fill) : 0u);
    }
}

TEST(Request, ReportsTransportFailuresWithStatusZero)
{
    FakeService fake;
    // The fake closes the connection after the request, so the wait for headers fails.
    fake.route({.path = "/drop", .drop = true});
    const Response dropped = sendGet(fake.baseA() + "/drop", "");
    EXPECT_EQ(dropped.error, "WinHttpReceiveResponse failed");
    EXPECT_EQ(dropped.status, 0);

    // Port 1 on loopback has no listener: the connection is refused while sending.
    const Response refused = sendGet("http://127.0.0.1:1/x", "");
    EXPECT_EQ(refused.error, "WinHttpSendRequest failed");
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.ok);
}

// The read's own time-out and the exchange's deadline read alike: as the
// stack's time-out code (12002), whichever timer ends the read.
constexpr char kReadTimedOut[] = "WinHttpReadData failed (err 12002)";

TEST(Request, ABodyThatStallsFailsTheReadAsTimedOut)
{
    FakeService fake;
    fake.route({.path = "/slow", .status = 200, .fill = 1000, .stallBody = 30});
    // The server sends headers and then stalls 30 s, so status 200 is already set when the 0.5 s
    // read limit ends the body.
    const Response r = request(fake.baseA() + "/slow", "GET", {}, "application/json", "", true, kShortTimeouts);
    EXPECT_EQ(r.error, kReadTimedOut);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
}

TEST(Request, AServerThatNeverAnswersTimesOutWaitingForTheHeaders)
{
    FakeService fake;
    // A request with a body has the wait for the answer inside the send on
    // some stacks; both must end at the limit.
    const std::pair<std::string, std::string> cases[] = {{"GET", ""}, {"POST", "{}"}};
    for (const auto& [method, body] : cases) {
        SCOPED_TRACE(method);
        fake.route({.method = method, .path = "/silent", .stall = 20});
        const auto start = std::chrono::steady_clock::now();
        const Response r =
            request(fake.baseA() + "/silent", method, bytesOf(body), "application/json", "", true, kShortTimeouts);
        const double elapsed = secondsSince(start);
        EXPECT_EQ(r.error, "WinHttpReceiveResponse failed");
        EXPECT_EQ(r.status, 0);
        // The 0.5 s receive limit ends the wait, not the server's 20 s.
        EXPECT_GE(elapsed, 0.45);
        EXPECT_LT(elapsed, 3.0);
    }
}

TEST(Request, ATricklingBodyFailsAtTheExchangeDeadline)
{
    FakeService fake;
    const double deadline = std::chrono::duration<double>(kShortTimeouts.overall()).count();
    for (const std::string length : {"exact", "none"}) {
        SCOPED_TRACE(length);
        // Every byte comes well inside the 0.5 s receive limit, but all of them
        // would take 20 s.
        fake.route({.path = "/trickle", .status = 200, .fill = 100, .length = length, .trickle = 0.2});
        const auto start = std::chrono::steady_clock::now();
        const Response r = request(fake.baseA() + "/trickle", "GET", {}, "application/json", "", true, kShortTimeouts);
        const double elapsed = secondsSince(start);
        EXPECT_EQ(r.error, kReadTimedOut);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.empty());
        EXPECT_GE(elapsed, deadline - 0.1);
        EXPECT_LT(elapsed, deadline + 2.0);
    }
}

TEST(Request, EndsAtItsDeadlineHoweverTheServerPacesItsBytes)
{
    const double deadline = std::chrono::duration<double>(kShortTimeouts.overall()).count();
    struct Case {
        Pace pace;
        std::string error;
        double atLeast; // seconds
        double below;
    };
    // Every trickled byte comes well inside the 0.5 s limit of one wait, so
    // only the deadline of the whole exchange can end the trickles.
    const Case cases[] = {
        {Pace::Silent, "WinHttpReceiveResponse failed", 0.45, 3.0},
        {Pace::TrickleHeaders, "WinHttpReceiveResponse failed", deadline - 0.1, deadline + 2.0},
        {Pace::TrickleBody, kReadTimedOut, deadline - 0.1, deadline + 2.0},
        {Pace::TrickleChunks, kReadTimedOut, deadline - 0.1, deadline + 2.0},
        {Pace::SilentChunks, kReadTimedOut, 0.45, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pace));
        // 200 ms between trickled bytes, well inside one 0.5 s wait.
        const PacedServer server(c.pace, std::chrono::milliseconds(200));
        const auto start = std::chrono::steady_clock::now();
        const Response r = request(server.url("/x"), "GET", {}, "application/json", "", true, kShortTimeouts);
        const double elapsed = secondsSince(start);
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.body.empty());
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, c.below);
    }
}

TEST(Request, ARaisedStopSignalEndsTheRunningExchangeAndLaterOnes)
{
    for (const Pace pace :
         {Pace::Silent, Pace::TrickleHeaders, Pace::TrickleBody, Pace::TrickleChunks, Pace::SilentChunks}) {
        SCOPED_TRACE(static_cast<int>(pace));
        const PacedServer server(pace, std::chrono::milliseconds(200));
        StopSignal signal;
        Response running;
        Response later;
        double elapsed = 0;
        std::thread worker([&] {
            // Binds the signal to the worker thread for the binding's life.
            const StopSignal::Binding bound(signal);
            const auto start = std::chrono::steady_clock::now();
            running = sendGet(server.url("/x"), ""); // the default limits: 65 s in all
            elapsed = secondsSince(start);
            later = sendGet(server.url("/y"), "");
        });
        // On failure the test goes on, so that the stop ends the worker.
        EXPECT_TRUE(test::waitUntil("the running exchange's request", [&] { return server.requests() > 0; }));
        // Lets the exchange get well under way, so the stop lands in the middle of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        signal.raise();
        worker.join();
        EXPECT_EQ(running.error, kStoppedError);
        // The default limits run to 65 s, so ending under 10 s shows the stop ended it.
        EXPECT_LT(elapsed, 10.0);
        EXPECT_EQ(later.error, kStoppedError);
        EXPECT_EQ(server.requests(), 1) << "a request after the stop never reaches the server";
    }
}

TEST(Request, AStopSignalBindsOnlyItsOwnThread)
{
    FakeService fake;
    fake.route({.path = "/t", .status = 204});
    StopSignal signal;
    // Raised before any request: every exchange on the bound thread fails at once.
    signal.raise();
    std::thread([&] {
        const StopSignal::Binding bound(signal);
        EXPECT_EQ(sendGet(fake.baseA() + "/t", "").error, kStoppedError);
    }).join();
    // The main thread never bound the signal, so its request goes through.
    const Response unbound = sendGet(fake.baseA() + "/t", "");
    EXPECT_TRUE(unbound.ok) << unbound.error;
}

TEST(Request, EachThreadOpensItsOwnSession)
{
    FakeService fake;
    fake.route({.path = "/t", .status = 204});
    std::vector<Response> results(3);
    std::vector<std::thread> threads;
    // Three threads request at once, each through a session of its own.
    for (Response& slot : results)
        threads.emplace_back([&fake, &slot] { slot = sendGet(fake.baseA() + "/t", ""); });
    for (std::thread& t : threads)
        t.join();
    for (const Response& r : results) {
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 204);
    }
}

TEST(Request, AThreadOpensANewSessionAfterClosingItsOwn)
{
    FakeService fake;
    fake.route({.path = "/t", .status = 204});
    std::thread([&fake] {
        EXPECT_EQ(sendGet(fake.baseA() + "/t", "").status, 204);
        // Closes this thread's session; the next request must open a fresh one.
        closeThreadSession();
        const Response again = sendGet(fake.baseA() + "/t", "");
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.status, 204);
    }).join();
}

// One failed open (low memory, say) must not end the thread's requests for
// good: the worker makes all of the agent's requests on one thread.
TEST(Request, AThreadWhoseSessionDidNotOpenOpensItAtItsNextRequest)
{
    FakeService fake;
    fake.route({.path = "/t", .status = 204});
    const FailingSessionOpen failing(1);
    // The patch holds only where the executable imports WinHttpOpen itself.
    ASSERT_TRUE(failing.applied());
    std::thread([&fake] {
        EXPECT_EQ(sendGet(fake.baseA() + "/t", "").error, "WinHttpOpen failed");
        for (int i = 0; i < 3; ++i) {
            const Response r = sendGet(fake.baseA() + "/t", "");
            EXPECT_TRUE(r.ok) << "request " << i + 1 << ": " << r.error;
            EXPECT_EQ(r.status, 204);
        }
    }).join();
    // Two opens in all: the later requests reuse the session the second open made.
    EXPECT_EQ(failing.calls(), 2) << "the failed open and the one whose session served the rest";
}

// Each thread's session goes when the thread ends: many threads that each
// make requests and end, some of them at once, must leave the process running.
TEST(Request, ThreadsThatMakeRequestsAndEndLeaveTheProcessRunning)
{
    FakeService fake;
    fake.route({.path = "/t", .status = 204});
    // 50 rounds of 8 threads making two requests each: 800 threads, 1600 requests.
    constexpr int kRounds = 50;
    constexpr int kThreadsPerRound = 8;
    int succeeded = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<int> statuses(kThreadsPerRound);
        std::vector<std::thread> threads;
        for (int& status : statuses)
            threads.emplace_back([&fake, &status] {
                status = sendGet(fake.baseA() + "/t", "").status;
                status += sendGet(fake.baseA() + "/t", "").status;
            });
        for (std::thread& thread : threads)
            thread.join();
        for (const int status : statuses)
            succeeded += status == 2 * 204;
    }
    EXPECT_EQ(succeeded, kRounds * kThreadsPerRound);
}

TEST(Request, TheStackFollowsRedirectsOnlyWhereAllowed)
{
    FakeService fake;
    // The redirect leads from listener A to listener B.
    fake.route({.path = "/moved", .status = 302, .location = fake.baseB() + "/target"});
    fake.route({.path = "/target", .status = 200, .body = "there"});
    const Response followed = sendGet(fake.baseA() + "/moved", "");
    EXPECT_TRUE(followed.ok) << followed.error;
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "there");

    const Response kept = sendGetNoRedirect(fake.baseA() + "/moved", "");
    EXPECT_TRUE(kept.ok);
    EXPECT_EQ(kept.status, 302);
    EXPECT_EQ(kept.location, fake.baseB() + "/target");
}

TEST(Request, ARequestWithATokenNeverFollowsARedirect)
{
    FakeService fake;
    const std::string spray = "spray bytes";
    struct Case {
        std::string method;
        int status;
        std::string target; // where the redirect points
    };
    // Methods, redirect statuses and targets vary: another port on the same host, or the same
    // listener under another name.
    const Case cases[] = {
        {"PUT", 307, fake.baseB() + "/v1/me/spray"},    {"PUT", 302, fake.baseLocalhost() + "/v1/me/spray"},
        {"DELETE", 307, fake.baseB() + "/v1/me/spray"}, {"DELETE", 301, fake.baseLocalhost() + "/v1/me/spray"},
        {"GET", 302, fake.baseB() + "/v1/me/spray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " " + c.target);
        fake.reset();
        fake.addToken("secret");
        fake.route({.method = c.method, .path = "/redirected", .status = c.status, .location = c.target});
        const std::string url = fake.baseA() + "/redirected";
        const Response r = c.method == "PUT"      ? sendPutOctets(url, bytesOf(spray), "secret")
                           : c.method == "DELETE" ? sendDelete(url, "secret")
                                                  : sendGet(url, "secret");
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, c.status);
        const std::vector<LoggedRequest> log = fake.log();
        // One request, sent to A under its own address with the bearer header; the redirect comes
        // back to the caller unfollowed.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].host, "127.0.0.1:" + std::to_string(fake.portA()));
        EXPECT_EQ(log[0].authorization, "Bearer secret");
    }
}

// A chain of `hops` redirects from A's /r0 to A's /end with the given status.
void routeChain(FakeService& fake, int hops, int status)
{
    // Each hop's body names it, so a test can tell which response came back; the last hop points
    // at /end.
    for (int i = 0; i < hops; ++i)
        fake.route({.path = "/r" + std::to_string(i),
                    .status = status,
                    .body = "hop" + std::to_string(i),
                    .location = fake.baseA() + (i + 1 == hops ? "/end" : "/r" + std::to_string(i + 1))});
    fake.route({.path = "/end", .status = 200, .body = "payload"});
}

TEST(GetFollowingRedirects, FollowsTheFiveRedirectStatusesAsGets)
{
    FakeService fake;
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        fake.reset();
        routeChain(fake, 2, status);
        const Response r = getFollowingRedirects(fake.baseA() + "/r0", "", 3);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "payload");
        const std::vector<LoggedRequest> log = fake.log();
        // Two hops and the target: three requests, all GETs even after a 307 or 308.
        ASSERT_EQ(log.size(), 3u);
        for (const LoggedRequest& e : log)
            EXPECT_EQ(e.method, "GET");
    }
}

TEST(GetFollowingRedirects, NeverFollowsOtherThreeHundreds)
{
    FakeService fake;
    for (int status : {300, 304, 305, 306}) {
        SCOPED_TRACE(status);
        fake.reset();
        routeChain(fake, 1, status);
        const Response r = getFollowingRedirects(fake.baseA() + "/r0", "", 3);
        // These come back as they are, after one request.
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(fake.log().size(), 1u);
    }
}

TEST(GetFollowingRedirects, StopsWhenTheRedirectsAreUsedUp)
{
    FakeService fake;
    struct Case {
        int hops;
        int maxRedirects;
        int status;
        std::string body;
        std::size_t requests;
    };
    // With 4 hops and at most 3 redirects, r0 to r3 are fetched and r3's 302 returns with body
    // hop3; 3 hops reach /end in 4 requests. A maximum of 0 or below returns the first answer.
    const Case cases[] = {
        {1, 0, 302, "hop0", 1},
        {4, 3, 302, "hop3", 4},
        {3, 3, 200, "payload", 4},
        {2, -1, 302, "hop0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hops) + " hops, max " + std::to_string(c.maxRedirects));
        fake.reset();
        routeChain(fake, c.hops, 302);
        const Response r = getFollowingRedirects(fake.baseA() + "/r0", "", c.maxRedirects);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(fake.log().size(), c.requests);
    }
}

TEST(GetFollowingRedirects, ResolvesRelativeLocationsAgainstThePreviousHop)
{
    FakeService fake;
    fake.route({.path = "/start", .status = 302, .location = fake.baseB() + "/dir/one"});
    fake.route({.path = "/dir/one", .status = 307, .location = "two?x=1"});
    fake.route({.path = "/dir/two", .status = 303, .location = "../top"});
    fake.route({.path = "/top", .status = 308, .location = "/last"});
    fake.route({.path = "/last", .status = 200, .body = "done"});
    const Response r = getFollowingRedirects(fake.baseA() + "/start", "", 5);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "done");
    const std::vector<LoggedRequest> log = fake.log();
    ASSERT_EQ(log.size(), 5u);
    // two?x=1 resolves against /dir/one to /dir/two?x=1, ../top against /dir/two to /top, and
    // /last keeps B's host; the chain stays on B.
    const std::string expected[][2] = {
        {"A", "/start"}, {"B", "/dir/one"}, {"B", "/dir/two?x=1"}, {"B", "/top"}, {"B", "/last"}};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].listener, expected[i][0]);
        EXPECT_EQ(log[i].path, expected[i][1]);
    }
}

TEST(GetFollowingRedirects, TheTokenGoesOnlyToTheFirstOrigin)
{
    FakeService fake;
    // B shares A's host name but not its port; localhost reaches A again but
    // under another name.
    fake.route({.path = "/start", .status = 302, .location = fake.baseB() + "/b"});
    fake.route({.path = "/b", .status = 302, .location = fake.baseLocalhost() + "/c"});
    fake.route({.path = "/c", .status = 302, .location = fake.baseA() + "/d"});
    fake.route({.path = "/d", .status = 200, .body = "ok"});
    const Response r = getFollowingRedirects(fake.baseA() + "/start", "tok", 3);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "ok");
    const std::vector<LoggedRequest> log = fake.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].authorization, "Bearer tok");
    EXPECT_EQ(log[1].authorization, "");
    EXPECT_EQ(log[1].listener, "B");
    EXPECT_EQ(log[2].authorization, "");
    EXPECT_EQ(log[2].host, "localhost:" + std::to_string(fake.portA()));
    EXPECT_EQ(log[3].authorization, "Bearer tok");
}

TEST(GetFollowingRedirects, AHostInOtherLetterCaseIsAnotherHost)
{
    FakeService fake;
    fake.route(
        {.path = "/start", .status = 302, .location = "http://LOCALHOST:" + std::to_string(fake.portA()) + "/next"});
    fake.route({.path = "/next", .status = 200});
    const Response r = getFollowingRedirects(fake.baseLocalhost() + "/start", "tok", 3);
    EXPECT_TRUE(r.ok) << r.error;
    const std::vector<LoggedRequest> log = fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].authorization, "Bearer tok");
    EXPECT_EQ(log[1].authorization, "");
}

TEST(GetFollowingRedirects, EndsOnAFailedHopOrAnUnusableLocation)
{
    FakeService fake;
    // Port 1 has no listener, so the hop fails and its send error ends the chain.
    fake.route({.path = "/to-nowhere", .status = 302, .location = "http://127.0.0.1:1/x"});
    const Response refused = getFollowingRedirects(fake.baseA() + "/to-nowhere", "", 3);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "WinHttpSendRequest failed");
    EXPECT_EQ(refused.status, 0);

    // A Location too long for the client's buffer reads as none: the redirect
    // itself comes back.
    fake.route({.path = "/long", .status = 302, .body = "b", .location = fake.baseB() + "/" + std::string(1100, 'x')});
    const Response longLocation = getFollowingRedirects(fake.baseA() + "/long", "", 3);
    EXPECT_TRUE(longLocation.ok);
    EXPECT_EQ(longLocation.status, 302);
    EXPECT_EQ(longLocation.body, "b");
}

TEST(Request, ReachesAnIpv6LiteralHost)
{
    FakeService fake;
    // Skipped, not failed, where the fake could not listen on IPv6 loopback.
    if (!fake.hasIpv6()) GTEST_SKIP() << "the fake service could not listen on [::1]";
    fake.route({.path = "/v6?q=1", .status = 200, .body = "six"});
    const Response r = sendGet(fake.baseIpv6() + "/v6?q=1", "");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "six");
    const std::vector<LoggedRequest> log = fake.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].listener, "A");
    EXPECT_EQ(log[0].path, "/v6?q=1");
}

TEST(Https, CertificatesAreValidatedAsThePlatformDoes)
{
    FakeService fake;
    if (fake.securePort() == 0) GTEST_SKIP() << "the fake service has no https listener";
    fake.route({.path = "/x", .status = 200, .body = "secret"});
    // A certificate nobody trusts, once under the name it was made for and
    // once under a name it does not carry: both refused before any request.
    for (const std::string& url :
         {fake.baseSecure() + "/x", "https://127.0.0.1:" + std::to_string(fake.securePort()) + "/x"}) {
        SCOPED_TRACE(url);
        const Response r = sendGet(url, "tok");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "WinHttpSendRequest failed");
        EXPECT_EQ(r.status, 0);
    }
    // Both refusals happen before any request is logged, so the token never leaves.
    EXPECT_TRUE(fake.log().empty());
}

} // namespace
} // namespace kestrava::http
