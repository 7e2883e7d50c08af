#include "sync/sign_in.h"

#include <windows.h>
#include <shellapi.h>

#include <chrono>

#include "agent/base/hex.h"
#include "agent/base/log.h"
#include "agent/base/text.h"
#include "sync/http_client.h"
#include "sync/token_store.h"

namespace kestrava {
namespace {

constexpr char kStartPath[] = "/v1/auth/start";
constexpr char kClaimPath[] = "/v1/auth/claim";

LoginResult finish(LoginStatus status, const char* message)
{
    LoginResult result;
    result.status = status;
    result.message = message;
    writeLog(LogCategory::Agent, "login: " + result.message);
    return result;
}

} // namespace

std::string defaultBaseUrl() { return KESTRAVA_SERVICE_BASE_URL; }

bool openInBrowser(const std::string& url)
{
    const std::wstring wide = utf8ToWide(url);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

LoginResult startLogin(const std::string& baseUrl, PendingLogin& pending, SteadyNanos now)
{
    pending.requestId = randomHex(32);
    pending.deadline = now + kLoginTimeout;
    pending.statusLogged = false;

    // The request id is the claim's only secret: the log, readable by anything
    // running as the user, gets the page without it.
    writeLog(LogCategory::Agent, "login: opening " + baseUrl + kStartPath);
    const std::string url = baseUrl + kStartPath + "?request=" + pending.requestId;
    if (!openInBrowser(url)) {
        LoginResult result = finish(LoginStatus::BrowserFailed, "could not open the browser");
        result.url = url;
        return result;
    }
    writeLog(LogCategory::Agent, "login: waiting for the browser half");
    LoginResult result;
    result.status = LoginStatus::Waiting;
    result.url = url;
    return result;
}

LoginResult pollLoginClaim(const std::string& baseUrl, PendingLogin& pending, SteadyNanos now)
{
    if (now >= pending.deadline) return finish(LoginStatus::Expired, "gave up waiting");

    const std::string body = "{\"request\":\"" + pending.requestId + "\"}";
    const http::Response response = http::sendPostJson(baseUrl + kClaimPath, body, "");
    LoginResult waiting;
    waiting.status = LoginStatus::Waiting;
    if (!response.ok) {
        writeLog(LogCategory::Agent, "login: claim failed: " + response.error);
        return waiting;
    }
    if (!pending.statusLogged) {
        writeLog(LogCategory::Agent, "login: claim status " + std::to_string(response.status));
        pending.statusLogged = true;
    }
    if (response.status == 410) return finish(LoginStatus::Expired, "login expired");
    if (response.status != 200) return waiting;

    const std::string token = jsonStringField(response.body, "token");
    if (token.empty()) return finish(LoginStatus::TokenFailed, "no token in response");
    if (!storeServiceToken(token)) return finish(LoginStatus::TokenFailed, "could not store the token");
    return finish(LoginStatus::SignedIn, "token stored");
}

std::string jsonStringField(const std::string& text, const std::string& key)
{
    const std::string quoted = "\"" + key + "\"";
    const std::size_t at = text.find(quoted);
    if (at == std::string::npos) return {};
    const std::size_t colon = text.find(':', at + quoted.size());
    if (colon == std::string::npos) return {};
    const std::size_t open = text.find('"', colon + 1);
    if (open == std::string::npos) return {};
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

} // namespace kestrava
