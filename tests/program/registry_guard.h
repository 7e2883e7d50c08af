#pragma once
// Saves one registry value of HKEY_CURRENT_USER and puts it back (or removes
// it again) when the test ends.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrava::test {

class RegistryValueGuard {
public:
    RegistryValueGuard(std::wstring keyPath, std::wstring valueName)
        : key(std::move(keyPath)), name(std::move(valueName))
    {
        DWORD size = 0;
        DWORD type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                         &size) != ERROR_SUCCESS)
            return;
        std::vector<BYTE> data(size);
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(),
                         &size) == ERROR_SUCCESS) {
            data.resize(size);
            saved = Saved{type, std::move(data)};
        }
    }
    ~RegistryValueGuard()
    {
        if (saved)
            RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), saved->type, saved->data.data(),
                            static_cast<DWORD>(saved->data.size()));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
    }
    RegistryValueGuard(const RegistryValueGuard&) = delete;
    RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

    void setDword(DWORD value) const
    {
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &value, sizeof(value));
    }
    void setString(const std::wstring& value) const
    {
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    void remove() const { RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str()); }
    std::optional<DWORD> readDword() const
    {
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }

private:
    struct Saved {
        DWORD type;
        std::vector<BYTE> data;
    };
    std::wstring key;
    std::wstring name;
    std::optional<Saved> saved;
};

} // namespace kestrava::test
