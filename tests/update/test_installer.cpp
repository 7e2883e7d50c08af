// Stands in for an update's installer: reads its own file and enters its
// folder, as installers do, then writes "installed" to the file that the
// environment variable KESTRAVA_TEST_INSTALLER_MARKER names, or what it could
// not do. Built a second time as another program that writes "impostor"
// there instead.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef KESTRAVA_TEST_MARKER_TEXT
#define KESTRAVA_TEST_MARKER_TEXT "installed"
#endif

namespace {

std::string failed(const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

// What this program could not do with its own file and folder, or empty.
std::string readItself()
{
    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length >= self.size()) return failed("could not name itself");
    self.resize(length);
    const HANDLE file = CreateFileW(self.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed("could not read itself");
    CloseHandle(file);
    if (!SetCurrentDirectoryW(self.substr(0, self.rfind(L'\\')).c_str())) return failed("could not enter its folder");
    return {};
}

} // namespace

int main()
{
    const char* marker = std::getenv("KESTRAVA_TEST_INSTALLER_MARKER");
    if (!marker) return 1;
    std::string outcome = readItself();
    if (outcome.empty()) outcome = KESTRAVA_TEST_MARKER_TEXT;
    std::FILE* file = std::fopen(marker, "wb");
    if (!file) return 2;
    std::fputs(outcome.c_str(), file);
    return std::fclose(file) == 0 ? 0 : 3;
}
