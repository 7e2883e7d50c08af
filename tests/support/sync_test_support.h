#pragma once
// Guards that leave the credential store as the tests found it, and a reader
// for the agent's log.

#include <windows.h>
#include <wincred.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/base/log.h"
#include "sync/token_store.h"
#include "tests/support/spray_bytes.h"

namespace kestrava::test {

inline constexpr wchar_t kTokenTarget[] = L"Kestrava/service-token";

// Saves the service-token credential, removes it for the test, and puts the
// saved one back (or none) afterwards; also restores the credential calls.
class CredentialGuard {
public:
    CredentialGuard() : calls_(credentialCalls())
    {
        PCREDENTIALW saved = nullptr;
        if (CredReadW(kTokenTarget, CRED_TYPE_GENERIC, 0, &saved) && saved) {
            blob_.emplace(reinterpret_cast<const char*>(saved->CredentialBlob), saved->CredentialBlobSize);
            CredFree(saved);
        }
        CredDeleteW(kTokenTarget, CRED_TYPE_GENERIC, 0);
    }
    ~CredentialGuard()
    {
        credentialCalls() = calls_;
        CredDeleteW(kTokenTarget, CRED_TYPE_GENERIC, 0);
        if (blob_) storeServiceToken(*blob_);
    }
    CredentialGuard(const CredentialGuard&) = delete;
    CredentialGuard& operator=(const CredentialGuard&) = delete;

private:
    CredentialCalls calls_;
    std::optional<std::string> blob_;
};

// The credential as the store holds it, whatever its blob.
inline bool credentialExists()
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(kTokenTarget, CRED_TYPE_GENERIC, 0, &credential) || !credential) return false;
    CredFree(credential);
    return true;
}

// The messages of agent.log, each as "[category] message".
inline std::vector<std::string> logLines()
{
    std::ifstream in(logFilePath(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t bracket = line.find(" [");
        lines.push_back(bracket == std::string::npos ? line : line.substr(bracket + 1));
    }
    return lines;
}

inline void clearLog()
{
    std::error_code ec;
    std::filesystem::remove(logFilePath(), ec);
}

} // namespace kestrava::test
