#pragma once
// The web service's bearer token, kept as one generic credential of the user
// in the Credential Manager and nowhere else.

#include <windows.h>
#include <wincred.h>

#include <optional>
#include <string>

namespace kestrava {

// Reads the token; no value when there is none, reading fails or the blob is empty.
std::optional<std::string> readServiceToken();
// Creates or replaces the credential; logs and returns false when the store refuses.
bool storeServiceToken(const std::string& token);
// Removes the credential; false when the store refuses, also when there is none.
bool deleteServiceToken();

// The credential calls the token store makes. The program always uses the
// platform's; tests swap single entries to reach refusals that Wine never gives.
struct CredentialCalls {
    BOOL(WINAPI* read)(LPCWSTR target, DWORD type, DWORD flags, PCREDENTIALW* credential);
    BOOL(WINAPI* write)(PCREDENTIALW credential, DWORD flags);
    BOOL(WINAPI* remove)(LPCWSTR target, DWORD type, DWORD flags);
    VOID(WINAPI* free)(PVOID buffer);
};
CredentialCalls& credentialCalls();

} // namespace kestrava
