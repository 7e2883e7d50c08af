// Under Wine without a window manager, destroying a visible top-level window
// waits two seconds for a state change that never comes. This test program's
// windows are therefore left unmanaged (Wine draws their frames itself). The
// per-program setting is read when the process starts, so the first run in a
// fresh prefix stores it and runs itself once more.
#include <windows.h>

#include <string>

namespace {

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::wstring programName()
{
    wchar_t path[MAX_PATH]{};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t* name = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') name = path + i + 1;
    }
    return name;
}

void runAgainAndExit()
{
    std::wstring commandLine = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    DWORD exitCode = 1;
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &exitCode);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    ExitProcess(exitCode);
}

const bool unmanagedWindows = [] {
    if (!underWine()) return false;
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + programName() + L"\\X11 Driver";
    wchar_t value[4]{};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Managed", RRF_RT_REG_SZ, nullptr, value, &size) ==
            ERROR_SUCCESS &&
        value[0] == L'N') {
        return true;
    }
    if (RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Managed", REG_SZ, L"N", 2 * sizeof(wchar_t)) ==
        ERROR_SUCCESS) {
        runAgainAndExit();
    }
    return false;
}();

} // namespace
