#pragma once
// A fake Steam install for the discovery and watcher tests: real registry
// values (restored afterwards), real library folders, a stand-in game
// process and a game window.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/base/handle.h"
#include "agent/base/text.h"
#include "tests/support/game_fixture.h"

namespace kestrava::test {

// The key, or an empty one when it cannot be opened.
inline UniqueRegistryKey openKey(HKEY root, const std::wstring& path, REGSAM access)
{
    HKEY key = nullptr;
    RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, access, &key);
    return UniqueRegistryKey(key);
}

// Remembers a registry key as it was (in one registry view) and puts it back:
// keys the test created are deleted, named values are restored.
class RegistryGuard {
public:
    RegistryGuard(HKEY root, std::wstring path, REGSAM view, std::vector<std::wstring> values)
        : root_(root), view_(view)
    {
        std::wstring prefix;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(L'\\', start);
            if (end == std::wstring::npos) end = path.size();
            const std::wstring next = path.substr(0, end);
            if (!openKey(root_, next, KEY_READ | view_)) {
                parent_ = prefix;
                leaf_ = path.substr(start, end - start);
                return; // everything from here down is the test's
            }
            prefix = next;
            start = end + 1;
        }
        path_ = path;
        for (auto& name : values) {
            SavedValue saved{name, false, 0, {}};
            DWORD type = 0;
            DWORD bytes = 0;
            const UniqueRegistryKey key = openKey(root_, path_, KEY_READ | view_);
            if (key && RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
                saved.data.resize(bytes);
                if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, saved.data.data(), &bytes) ==
                    ERROR_SUCCESS) {
                    saved.existed = true;
                    saved.type = type;
                }
            }
            saved_.push_back(std::move(saved));
        }
    }
    ~RegistryGuard()
    {
        if (!leaf_.empty()) {
            if (const UniqueRegistryKey parent = openKey(root_, parent_, KEY_ALL_ACCESS | view_)) {
                RegDeleteTreeW(parent.get(), leaf_.c_str());
                RegDeleteKeyExW(parent.get(), leaf_.c_str(), view_, 0);
            }
            return;
        }
        const UniqueRegistryKey key = openKey(root_, path_, KEY_ALL_ACCESS | view_);
        if (!key) return;
        for (const auto& v : saved_) {
            if (v.existed)
                RegSetValueExW(key.get(), v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
            else
                RegDeleteValueW(key.get(), v.name.c_str());
        }
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    struct SavedValue {
        std::wstring name;
        bool existed;
        DWORD type;
        std::vector<BYTE> data;
    };
    HKEY root_;
    REGSAM view_;
    std::wstring path_;   // the key, when it existed
    std::wstring parent_; // else: the deepest existing key ...
    std::wstring leaf_;   // ... and the first missing one below it
    std::vector<SavedValue> saved_;
};

inline UniqueRegistryKey createKey(HKEY root, const std::wstring& path, REGSAM view)
{
    HKEY key = nullptr;
    RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr);
    return UniqueRegistryKey(key);
}

inline void setRegistryString(HKEY root, const std::wstring& path, REGSAM view, const wchar_t* name,
                              const std::wstring& value)
{
    RegSetValueExW(createKey(root, path, view).get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

inline void setRegistryDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value)
{
    RegSetValueExW(createKey(root, path, 0).get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
}

inline void deleteRegistryValue(HKEY root, const std::wstring& path, REGSAM view, const wchar_t* name)
{
    if (const UniqueRegistryKey key = openKey(root, path, KEY_ALL_ACCESS | view)) RegDeleteValueW(key.get(), name);
}

inline const std::wstring kSteamKeyPath = L"SOFTWARE\\Valve\\Steam";
inline const std::wstring kGameAppKeyPath = L"Software\\Valve\\Steam\\Apps\\440";

// Both views of Steam's key and the game's Running flag, as the test found them.
struct SteamRegistryGuard {
    RegistryGuard steam32{HKEY_LOCAL_MACHINE, kSteamKeyPath, KEY_WOW64_32KEY, {L"InstallPath"}};
    RegistryGuard steam64{HKEY_LOCAL_MACHINE, kSteamKeyPath, KEY_WOW64_64KEY, {L"InstallPath"}};
    RegistryGuard running{HKEY_CURRENT_USER, kGameAppKeyPath, 0, {L"Running"}};

    SteamRegistryGuard()
    {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
            removeSteamKey(view);
        deleteRegistryValue(HKEY_CURRENT_USER, kGameAppKeyPath, 0, L"Running");
    }
    // Without subkeys the key goes; otherwise at least its InstallPath does.
    static void removeSteamKey(REGSAM view)
    {
        deleteRegistryValue(HKEY_LOCAL_MACHINE, kSteamKeyPath, view, L"InstallPath");
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSteamKeyPath.c_str(), view, 0);
    }
};

// Library paths as Steam writes them: backslashes doubled.
inline std::string vdfPath(const std::filesystem::path& p)
{
    std::string out;
    for (const char c : p.string()) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

inline std::string libraryFoldersVdf(const std::vector<std::filesystem::path>& libraries)
{
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < libraries.size(); ++i)
        text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + vdfPath(libraries[i]) +
                "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"440\"\t\t\"0\"\n\t\t}\n\t}\n";
    return text + "}\n";
}

inline std::string appManifest(std::uint32_t appId, const std::string& name, const std::string& installDir)
{
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(appId) +
           "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" + name +
           "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + installDir + "\"\n}\n";
}

// A Steam folder and a second library on disk, with InstallPath pointing at
// the Steam folder in the 32-bit view.
class FakeSteam {
public:
    FakeSteam()
    {
        std::filesystem::create_directories(steam() / "steamapps");
        std::filesystem::create_directories(library2() / "steamapps");
    }
    std::filesystem::path steam() const { return root / "Steam"; }
    std::filesystem::path library2() const { return root / "Games Library"; }

    void registerInstallPath(REGSAM view = KEY_WOW64_32KEY) const
    {
        setRegistryString(HKEY_LOCAL_MACHINE, kSteamKeyPath, view, L"InstallPath", steam().wstring());
    }
    void writeLibraryList(const std::vector<std::filesystem::path>& libraries, const char* folder = "config") const
    {
        writeFile(steam() / folder / "libraryfolders.vdf", libraryFoldersVdf(libraries));
    }
    void writeManifest(const std::filesystem::path& library, std::uint32_t appId, const std::string& installDir,
                       const std::string& fileName = {}) const
    {
        const std::string file = fileName.empty() ? "appmanifest_" + std::to_string(appId) + ".acf" : fileName;
        writeFile(library / "steamapps" / file, appManifest(appId, "App " + std::to_string(appId), installDir));
    }
    // A further library folder with its steamapps folder; the name is UTF-8.
    std::filesystem::path makeLibrary(const std::string& utf8Name) const
    {
        const auto library = root / utf8ToWide(utf8Name);
        std::filesystem::create_directories(library / "steamapps");
        return library;
    }
    // library/steamapps/common/<folder>/tf with a cfg folder; returns tf.
    std::filesystem::path makeGameFolder(const std::filesystem::path& library,
                                         const std::filesystem::path& folder) const
    {
        const auto tf = library / "steamapps" / "common" / folder / "tf";
        std::filesystem::create_directories(tf / "cfg");
        return tf;
    }

    // The usual install: Steam plus a second library holding the game under
    // its own folder name, and the default folder name in Steam's library.
    void standardInstall() const
    {
        registerInstallPath();
        writeLibraryList({steam(), library2()});
        writeManifest(steam(), 228980, "Steamworks Shared");
        writeManifest(library2(), 440, "TF2 Custom");
        makeGameFolder(library2(), "TF2 Custom");
        makeGameFolder(steam(), "Team Fortress 2");
    }

    ScratchFolder root;
    SteamRegistryGuard registry;
};

// A stand-in game process: the sleeper copied under the game's name.
class FakeGameProcess {
public:
    FakeGameProcess(const std::filesystem::path& folder, const wchar_t* exeName)
    {
        const auto exe = folder / exeName;
        std::filesystem::copy_file(TEST_SLEEPER_PATH, exe, std::filesystem::copy_options::overwrite_existing);
        std::wstring commandLine = L"\"" + exe.wstring() + L"\" 60";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info)) {
            const UniqueKernelHandle thread(info.hThread); // only the process is kept
            process.reset(info.hProcess);
            processId = info.dwProcessId;
        }
    }
    ~FakeGameProcess() { stop(); }
    bool started() const { return static_cast<bool>(process); }
    DWORD pid() const { return processId; }
    void stop()
    {
        if (!process) return;
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), 10000);
        process.reset();
    }

private:
    UniqueKernelHandle process;
    DWORD processId = 0;
};

// A top-level window of the game's class with the given title.
class GameWindow {
public:
    explicit GameWindow(const wchar_t* title)
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"Valve001";
        RegisterClassW(&wc); // fails harmlessly when already registered
        window = CreateWindowExW(0, L"Valve001", title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 wc.hInstance, nullptr);
    }
    ~GameWindow()
    {
        if (window) DestroyWindow(window);
    }
    HWND handle() const { return window; }

private:
    HWND window = nullptr;
};

} // namespace kestrava::test
