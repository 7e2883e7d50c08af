/*
 * Tests for the browser sign-in flow against a FakeService: the plain-text JSON lookup, the shape
 * of the default base URL, startLogin opening a browser with a fresh request id, and
 * pollLoginClaim turning each claim answer into a LoginResult. Each test isolates state with
 * DataFolderGuard and CredentialGuard. It checks the returned status and message, the token that
 * readServiceToken finds afterwards, the agent log lines and the requests the fake recorded.
 * startLogin fills the PendingLogin that later pollLoginClaim calls reuse, and pollLoginClaim sets
 * statusLogged once it has logged an answered status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "agent/base/hex.h"
#include "sync/sign_in.h"
#include "sync/token_store.h"
#include "tests/support/data_folder_guard.h"
#include "tests/support/browser_association.h"
#include "tests/support/fake_service.h"
#include "tests/support/sync_test_support.h"

namespace kestrava {
namespace {

using test::BrowserAssociation;
using test::CredentialGuard;
using test::fakeBrowserCommand;
using test::FakeService;
using test::Route;
using testing::ElementsAre;

// The cases pin down a text search, not a JSON parse: a non-string value makes the search return
// the next quoted string ("next", "user"), an escaped quote ends the value early at "ab\", the
// first duplicate key wins, and unterminated input or an empty string gives "".
TEST(JsonStringField, FindsTheStringMemberByPlainSearch)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"token":"abc"})", "abc"},
        {R"({ "token" : "a b" , "x":"y"})", "a b"},
        {R"({"token":""})", ""},
        {R"({"other":"abc"})", ""},
        {R"({"token":null,"next":"v"})", "next"},
        {R"({"token":42,"user":"u"})", "user"},
        {R"({"token":"ab\"cd"})", "ab\\"},
        {R"({"token":"unterminated)", ""},
        {R"({"token")", ""},
        {R"("token": "first", "token": "second")", "first"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonStringField(c.text, "token"), c.expected) << c.text;
}

TEST(DefaultBaseUrl, IsAnHttpsOriginWithoutTrailingSlash)
{
    const std::string base = defaultBaseUrl();
    EXPECT_EQ(base.rfind("https://", 0), 0u) << base;
    EXPECT_GT(base.size(), 8u);
    EXPECT_EQ(base.find('/', 8), std::string::npos) << base;
}

TEST(SignIn, RunsThroughTheBrowserToAStoredToken)
{
    test::DataFolderGuard data;
    CredentialGuard credentials;
    FakeService fake;
    BrowserAssociation browser(fakeBrowserCommand());
    fake.nextSignInToken("issued-\xC3\xA9-token");

    // The pending login starts with stale values in all three fields so the checks below prove
    // that startLogin overwrites each one.
    PendingLogin pending{"stale", 1, true};
    const std::int64_t before = steadyNow();
    const LoginResult started = startLogin(fake.baseA(), pending);
    EXPECT_EQ(started.status, LoginStatus::Waiting);
    EXPECT_EQ(started.message, "");
    ASSERT_EQ(pending.requestId.size(), 64u);
    EXPECT_EQ(started.url, fake.baseA() + "/v1/auth/start?request=" + pending.requestId);
    // The deadline is bracketed by the clock read before and after startLogin, each plus
    // kLoginTimeout, so it must be computed from the time of the call.
    EXPECT_GE(pending.deadline, before + kLoginTimeout);
    EXPECT_LE(pending.deadline, steadyNow() + kLoginTimeout);
    EXPECT_FALSE(pending.statusLogged);

    // The browser fetches the page on its own time; until then the claim waits.
    LoginResult result;
    // Up to 200 polls 50 ms apart give the fake browser about ten seconds to fetch the page before
    // the claim stops answering Waiting.
    for (int i = 0; i < 200; ++i) {
        result = pollLoginClaim(fake.baseA(), pending);
        if (result.status != LoginStatus::Waiting) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result.status, LoginStatus::SignedIn);
    EXPECT_EQ(result.message, "token stored");
    EXPECT_EQ(result.url, "");
    EXPECT_TRUE(pending.statusLogged);
    EXPECT_EQ(readServiceToken(), "issued-\xC3\xA9-token");

    const std::vector<std::string> lines = test::logLines();
    // At least four lines are expected: opening, waiting, one claim status and the stored-token
    // line.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[agent] login: opening " + fake.baseA() + "/v1/auth/start");
    EXPECT_EQ(lines[1], "[agent] login: waiting for the browser half");
    EXPECT_EQ(lines.back(), "[agent] login: token stored");
    int statusLines = 0;
    // No log line may contain the request id or any part of the issued token, and exactly one line
    // may report a claim status, however many polls ran.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(pending.requestId), std::string::npos) << line;
        EXPECT_EQ(line.find("issued-"), std::string::npos) << line;
        if (line.rfind("[agent] login: claim status ", 0) == 0) ++statusLines;
    }
    EXPECT_EQ(statusLines, 1);

    bool pageFetched = false;
    for (const test::LoggedRequest& e : fake.log()) {
        if (e.method == "GET") {
            EXPECT_EQ(e.path, "/v1/auth/start?request=" + pending.requestId);
            pageFetched = true;
        } else {
            EXPECT_EQ(e.method, "POST");
            EXPECT_EQ(e.path, "/v1/auth/claim");
            EXPECT_EQ(e.contentType, "application/json");
            EXPECT_EQ(e.authorization, "");
            // A body length of {"request":""} plus 64 bytes means the claim body is exactly that
            // object around the 64-character id, sent with no Authorization header.
            EXPECT_EQ(e.bodyLength, std::string(R"({"request":""})").size() + 64);
        }
    }
    EXPECT_TRUE(pageFetched);
}

TEST(SignIn, ABrowserThatCannotBeStartedFailsTheSignIn)
{
    test::DataFolderGuard data;
    // The association points at an executable that cannot exist, so the browser launch fails; port
    // 1 is never contacted because no claim is polled.
    BrowserAssociation browser(L"\"Z:\\no-such-folder\\no-such-browser.exe\" \"%1\"");
    PendingLogin pending;
    const LoginResult result = startLogin("http://127.0.0.1:1", pending);
    EXPECT_EQ(result.status, LoginStatus::BrowserFailed);
    EXPECT_EQ(result.message, "could not open the browser");
    // Even on failure the result still carries the full start URL with the new request id.
    EXPECT_EQ(result.url, "http://127.0.0.1:1/v1/auth/start?request=" + pending.requestId);
    EXPECT_THAT(test::logLines(), ElementsAre("[agent] login: opening http://127.0.0.1:1/v1/auth/start",
                                              "[agent] login: could not open the browser"));
}

TEST(PollLoginClaim, TurnsEachClaimAnswerIntoItsResult)
{
    FakeService fake;
    struct Case {
        std::string name;
        Route claim;
        LoginStatus status;
        std::string message;
        std::optional<std::string> stored;
        std::vector<std::string> log;
    };
    // 410 becomes Expired, 200 with a non-empty token becomes SignedIn and stores it, 200 with an
    // empty or missing token becomes TokenFailed, and 404, 500 or a dropped connection keep the
    // login Waiting with no message.
    const Case cases[] = {
        {"expired",
         {.method = "POST", .path = "/v1/auth/claim", .status = 410},
         LoginStatus::Expired,
         "login expired",
         std::nullopt,
         {"[agent] login: claim status 410", "[agent] login: login expired"}},
        {"token",
         {.method = "POST", .path = "/v1/auth/claim", .status = 200, .body = R"({"token": "t-1", "user": "u"})"},
         LoginStatus::SignedIn,
         "token stored",
         "t-1",
         {"[agent] login: claim status 200", "[agent] login: token stored"}},
        {"empty token",
         {.method = "POST", .path = "/v1/auth/claim", .status = 200, .body = R"({"token":""})"},
         LoginStatus::TokenFailed,
         "no token in response",
         std::nullopt,
         {"[agent] login: claim status 200", "[agent] login: no token in response"}},
        {"no token",
         {.method = "POST", .path = "/v1/auth/claim", .status = 200, .body = R"({"status":"ok"})"},
         LoginStatus::TokenFailed,
         "no token in response",
         std::nullopt,
         {"[agent] login: claim status 200", "[agent] login: no token in response"}},
        {"not ready",
         {.method = "POST", .path = "/v1/auth/claim", .status = 404},
         LoginStatus::Waiting,
         "",
         std::nullopt,
         {"[agent] login: claim status 404"}},
        {"server error",
         {.method = "POST", .path = "/v1/auth/claim", .status = 500},
         LoginStatus::Waiting,
         "",
         std::nullopt,
         {"[agent] login: claim status 500"}},
        {"dropped",
         {.method = "POST", .path = "/v1/auth/claim", .drop = true},
         LoginStatus::Waiting,
         "",
         std::nullopt,
         {"[agent] login: claim failed: WinHttpReceiveResponse failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::DataFolderGuard data;
        CredentialGuard credentials;
        fake.reset();
        fake.route(c.claim);
        // The pending login is built by hand, with a deadline that has not passed yet, so
        // pollLoginClaim is tested without startLogin.
        PendingLogin pending{randomHex(32), steadyNow() + kLoginTimeout, false};
        const LoginResult result = pollLoginClaim(fake.baseA(), pending);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.url, "");
        EXPECT_EQ(readServiceToken(), c.stored);
        EXPECT_EQ(test::logLines(), c.log);
        // statusLogged must be true exactly when an HTTP status was logged, so a dropped
        // connection leaves it false.
        EXPECT_EQ(pending.statusLogged, c.log[0].find("claim status") != std::string::npos);
    }
}

TEST(PollLoginClaim, LogsTheFirstAnsweredStatusOnce)
{
    test::DataFolderGuard data;
    FakeService fake;
    PendingLogin pending{randomHex(32), steadyNow() + kLoginTimeout, false};
    // Only the first claim is dropped; later polls reach the fake's default claim handling, which
    // answers 202 for an unknown request.
    fake.route({.method = "POST", .path = "/v1/auth/claim", .drop = true, .times = 1});
    EXPECT_EQ(pollLoginClaim(fake.baseA(), pending).status, LoginStatus::Waiting);
    EXPECT_FALSE(pending.statusLogged);
    // The second poll gets the first real status and logs it; the third still waits but adds no
    // log line, as the expected log below shows.
    EXPECT_EQ(pollLoginClaim(fake.baseA(), pending).status, LoginStatus::Waiting);
    EXPECT_TRUE(pending.statusLogged);
    EXPECT_EQ(pollLoginClaim(fake.baseA(), pending).status, LoginStatus::Waiting);
    fake.setClaim(pending.requestId, "expired");
    // Once statusLogged is set, the expired answer logs only "login expired" and no second status
    // line.
    EXPECT_EQ(pollLoginClaim(fake.baseA(), pending).status, LoginStatus::Expired);
    EXPECT_THAT(test::logLines(), ElementsAre("[agent] login: claim failed: WinHttpReceiveResponse failed",
                                              "[agent] login: claim status 202", "[agent] login: login expired"));
}

TEST(PollLoginClaim, GivesUpAtTheDeadlineWithoutARequest)
{
    test::DataFolderGuard data;
    FakeService fake;
    // A deadline equal to now, zero or negative already counts as passed, so each poll gives up
    // before any request.
    for (std::int64_t deadline : {steadyNow(), std::int64_t{0}, std::int64_t{-1}}) {
        test::clearLog();
        PendingLogin pending{randomHex(32), deadline, false};
        const LoginResult result = pollLoginClaim(fake.baseA(), pending);
        EXPECT_EQ(result.status, LoginStatus::Expired);
        EXPECT_EQ(result.message, "gave up waiting");
        EXPECT_THAT(test::logLines(), ElementsAre("[agent] login: gave up waiting"));
    }
    // The fake's empty request log proves no claim was sent for any of the three deadlines.
    EXPECT_TRUE(fake.log().empty());
}

TEST(PollLoginClaim, ATokenTheStoreRefusesFailsTheSignIn)
{
    test::DataFolderGuard data;
    CredentialGuard credentials;
    FakeService fake;
    // The credential write is made to fail with ERROR_NOT_ENOUGH_MEMORY, which appears as err 8 in
    // the token store's log line.
    credentialCalls().write = [](PCREDENTIALW, DWORD) -> BOOL {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    };
    PendingLogin pending{randomHex(32), steadyNow() + kLoginTimeout, false};
    // The fake is primed so the very first claim returns 200 with a token, putting the failure in
    // the store step rather than the claim.
    fake.setClaim(pending.requestId, "ready", "refused-token");
    const LoginResult result = pollLoginClaim(fake.baseA(), pending);
    EXPECT_EQ(result.status, LoginStatus::TokenFailed);
    EXPECT_EQ(result.message, "could not store the token");
    // After a refused write, no token may be left behind in the credential store.
    EXPECT_FALSE(readServiceToken().has_value());
    EXPECT_THAT(test::logLines(),
                ElementsAre("[agent] login: claim status 200", "[agent] token: credential manager write failed (err 8)",
                            "[agent] login: could not store the token"));
}

} // namespace
} // namespace kestrava
