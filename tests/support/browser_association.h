#pragma once
// Makes the fake browser (or any command) the handler of http URLs for a
// test, so that opening the sign-in page really requests it.

#include <windows.h>

#include <string>

#include "agent/base/text.h"
#include "sync/http_client.h"

namespace kestrava::test {

// Makes `command` the handler of http URLs for the test, and puts the prefix's
// own association (or none) back afterwards.
class BrowserAssociation {
public:
    explicit BrowserAssociation(const std::wstring& command)
    {
        HKEY existing = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kClasses, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
            RegCloseKey(existing);
            RegDeleteTreeW(HKEY_CURRENT_USER, kBackup);
            RegCreateKeyExW(HKEY_CURRENT_USER, kBackup, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &backup_, nullptr);
            RegCopyTreeW(HKEY_CLASSES_ROOT, kClasses, backup_);
            RegDeleteTreeW(HKEY_CLASSES_ROOT, kClasses);
        }
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CLASSES_ROOT, kCommand, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    ~BrowserAssociation()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kClasses);
        if (backup_) {
            HKEY restored = nullptr;
            RegCreateKeyExW(HKEY_CLASSES_ROOT, kClasses, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &restored, nullptr);
            RegCopyTreeW(backup_, nullptr, restored);
            RegCloseKey(restored);
            RegCloseKey(backup_);
            RegDeleteTreeW(HKEY_CURRENT_USER, kBackup);
        }
    }
    BrowserAssociation(const BrowserAssociation&) = delete;
    BrowserAssociation& operator=(const BrowserAssociation&) = delete;

private:
    static constexpr wchar_t kClasses[] = L"http";
    static constexpr wchar_t kCommand[] = L"http\\shell\\open\\command";
    static constexpr wchar_t kBackup[] = L"Software\\Kestrava-test-saved-http";
    HKEY backup_ = nullptr;
};

inline std::wstring fakeBrowserCommand() { return L"\"" + utf8ToWide(KESTRAVA_FAKE_BROWSER) + L"\" \"%1\""; }

} // namespace kestrava::test
