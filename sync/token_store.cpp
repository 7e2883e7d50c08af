#include "sync/token_store.h"

#include "agent/base/log.h"

#include <vector>

namespace kestrava {
namespace {

constexpr wchar_t kTargetName[] = L"Kestrava/service-token";
constexpr wchar_t kUserName[] = L"Kestrava";

} // namespace

CredentialCalls& credentialCalls()
{
    static CredentialCalls calls{CredReadW, CredWriteW, CredDeleteW, CredFree};
    return calls;
}

std::optional<std::string> readServiceToken()
{
    PCREDENTIALW credential = nullptr;
    if (!credentialCalls().read(kTargetName, CRED_TYPE_GENERIC, 0, &credential) || !credential) return std::nullopt;
    std::string token(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    credentialCalls().free(credential);
    if (token.empty()) return std::nullopt;
    return token;
}

bool storeServiceToken(const std::string& token)
{
    std::vector<BYTE> blob(token.begin(), token.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<LPWSTR>(kTargetName);
    credential.UserName = const_cast<LPWSTR>(kUserName);
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (credentialCalls().write(&credential, 0)) return true;
    const DWORD error = GetLastError();
    writeLog(LogCategory::Agent, "token: credential manager write failed (err " + std::to_string(error) + ")");
    return false;
}

bool deleteServiceToken() { return credentialCalls().remove(kTargetName, CRED_TYPE_GENERIC, 0) != FALSE; }

} // namespace kestrava
