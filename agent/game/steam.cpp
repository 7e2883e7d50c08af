#include "agent/game/steam.h"

#include <tlhelp32.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "agent/base/files.h"
#include "agent/base/handle.h"
#include "agent/base/hex.h"
#include "agent/base/log.h"
#include "platform/kit/keyvalues.h"

namespace kestrava {

namespace {

constexpr wchar_t kSteamKey[] = L"SOFTWARE\\Valve\\Steam";
constexpr DWORD kInstallPathBytes = 32768;
constexpr std::string_view kManifestPrefix = "appmanifest_";
constexpr std::string_view kManifestSuffix = ".acf";
constexpr char kGameTitlePrefix[] = "Team Fortress 2";

std::filesystem::path readSteamPath()
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSteamKey, 0, KEY_WOW64_32KEY | KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSteamKey, 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return {};
    const UniqueRegistryKey key(opened);
    std::wstring buffer(kInstallPathBytes / sizeof(wchar_t), L'\0');
    DWORD bytes = kInstallPathBytes;
    if (RegQueryValueExW(key.get(), L"InstallPath", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
        ERROR_SUCCESS)
        return {};
    buffer.resize(bytes / sizeof(wchar_t));
    const std::size_t nul = buffer.find(L'\0');
    if (nul != std::wstring::npos) buffer.resize(nul);
    return std::filesystem::path(buffer);
}

std::filesystem::path libraryListFile(const std::filesystem::path& steamPath)
{
    for (const char* folder : {"config", "steamapps"}) {
        std::filesystem::path file = steamPath / folder / "libraryfolders.vdf";
        if (pathExistsOrAbsent(file)) return file;
    }
    return {};
}

// Letter case counts.
bool isManifestName(std::string_view name)
{
    return name.starts_with(kManifestPrefix) && name.ends_with(kManifestSuffix);
}

// strtol rules in base 10; no value when the text does not begin with a
// number or the number does not fit in 32 signed bits.
std::optional<std::uint32_t> parseAppId(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// Steam writes its files in UTF-8; a file that is not valid UTF-8 (an older or
// hand-edited one) is read through the code page.
bool isValidUtf8(std::string_view bytes)
{
    if (bytes.empty()) return true;
    if (bytes.size() > INT_MAX) return false;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                               0) > 0;
}

std::uint32_t fileCodePage(std::string_view bytes, std::uint32_t codePage)
{
    return isValidUtf8(bytes) ? CP_UTF8 : codePage;
}

// Bytes that could not be decoded, readable in the log.
std::string printable(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += toHex(std::span<const std::uint8_t>(&byte, 1));
        }
    }
    return out;
}

// Something the search cannot use: it goes on without it.
void logSkipped(const std::string& what, const std::error_code& error)
{
    writeLog(LogCategory::Game, "steam: skipped " + what + ": " + error.message());
}

std::string shown(const std::filesystem::path& path) { return wideToUtf8(path.native()); }

void readManifest(const std::filesystem::path& file, std::size_t library, SteamLibraries& result,
                  std::uint32_t codePage)
{
    const std::string text = readFileToString(file);
    const kit::KeyValues root = kit::parseKeyValuesText(text, false);
    const kit::KeyValues* state = kit::keyValuesChild(root, "AppState");
    if (!state) return;
    const kit::KeyValues* name = kit::keyValuesChild(*state, "name");
    const kit::KeyValues* installDir = kit::keyValuesChild(*state, "installdir");
    const kit::KeyValues* appId = kit::keyValuesChild(*state, "appid");
    if (!name || !installDir || !appId) return;
    const auto id = parseAppId(appId->value);
    if (!id) return; // an unusable appid is skipped like a missing one
    std::filesystem::path folder;
    try {
        folder = pathFromCodePage(installDir->value, fileCodePage(text, codePage));
    } catch (const std::system_error& e) {
        logSkipped(shown(file), e.code());
        return;
    }
    result.apps[*id] = SteamApp{name->value, std::move(folder), library};
}

void readLibrary(const std::filesystem::path& steamapps, SteamLibraries& result, std::uint32_t codePage)
{
    result.libraries.push_back(steamapps);
    const std::size_t library = result.libraries.size() - 1;
    std::error_code ec;
    std::filesystem::directory_iterator it(steamapps, ec);
    if (ec) {
        // No permission, not a folder, or gone since the existence test: the
        // library lists nothing. Anything else is a real failure.
        if (ec != std::errc::permission_denied && ec != std::errc::no_such_file_or_directory &&
            ec != std::errc::not_a_directory)
            throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", steamapps, ec);
        logSkipped(shown(steamapps), ec);
        return;
    }
    for (const auto& entry : it) {
        std::string name;
        try {
            name = narrowFromWide(entry.path().filename().native(), codePage);
        } catch (const std::system_error& e) {
            logSkipped(shown(entry.path()), e.code());
            continue;
        }
        if (isManifestName(name)) readManifest(entry.path(), library, result, codePage);
    }
}

} // namespace

std::filesystem::path SteamLibraries::appInstallPath(std::uint32_t appId) const
{
    const auto it = apps.find(appId);
    if (it == apps.end() || it->second.library >= libraries.size()) return {};
    return libraries[it->second.library] / "common" / it->second.installDir;
}

SteamLibraries readSteamLibraries(std::uint32_t codePage)
{
    SteamLibraries result;
    result.steamPath = readSteamPath();
    if (result.steamPath.empty()) return result;
    const std::filesystem::path listFile = libraryListFile(result.steamPath);
    if (listFile.empty()) return result;

    const std::string text = readFileToString(listFile);
    const std::uint32_t textCodePage = fileCodePage(text, codePage);
    const kit::KeyValues root = kit::parseKeyValuesText(text, true);
    const kit::KeyValues* folders = kit::keyValuesChild(root, "libraryfolders");
    if (!folders) return result;
    for (const kit::KeyValues& entry : folders->children) {
        if (entry.key == "TimeNextStatsReport" || entry.key == "ContentStatsID") continue;
        const kit::KeyValues* path = kit::keyValuesChild(entry, "path");
        if (!path) continue;
        std::filesystem::path steamapps;
        try {
            steamapps = pathFromCodePage(path->value, textCodePage) / "steamapps";
        } catch (const std::system_error& e) {
            logSkipped("library " + printable(path->value), e.code());
            continue;
        }
        if (!pathExistsOrAbsent(steamapps)) continue;
        readLibrary(steamapps, result, codePage);
    }
    return result;
}

bool hasCfgFolder(const std::filesystem::path& folder) { return pathExists(folder / "cfg"); }

void addGameDirCandidate(std::vector<std::filesystem::path>& candidates, const std::filesystem::path& folder)
{
    if (folder.empty() || !hasCfgFolder(folder)) return;
    // Element-wise comparison: '/' and '\' and runs of them are one separator.
    for (const auto& known : candidates)
        if (known == folder) return;
    candidates.push_back(folder);
}

std::vector<std::filesystem::path> findGameDirs(std::uint32_t codePage)
{
    std::vector<std::filesystem::path> candidates;
    const SteamLibraries steam = readSteamLibraries(codePage);
    if (!steam.hasApps()) return candidates;
    const std::filesystem::path installed = steam.appInstallPath(kTf2AppId);
    if (!installed.empty()) addGameDirCandidate(candidates, installed / "tf");
    for (const auto& library : steam.libraryPaths())
        addGameDirCandidate(candidates, library / "common" / "Team Fortress 2" / "tf");
    return candidates;
}

std::optional<bool> readSteamAppRunning(std::uint32_t appId)
{
    const std::wstring subkey = L"Software\\Valve\\Steam\\Apps\\" + std::to_wstring(appId);
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), L"Running", RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value != 0;
}

std::optional<bool> isGameProcessRunning()
{
    const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return std::nullopt;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::optional<bool> result;
    if (Process32FirstW(snapshot.get(), &entry)) {
        do {
            if (_wcsicmp(entry.szExeFile, L"tf_win64.exe") == 0 || _wcsicmp(entry.szExeFile, L"tf.exe") == 0) {
                result = true;
                break;
            }
        } while (Process32NextW(snapshot.get(), &entry));
        if (!result && GetLastError() == ERROR_NO_MORE_FILES) result = false;
    }
    return result;
}

std::optional<HWND> findGameWindow(const char* windowClass)
{
    HWND window = FindWindowA(windowClass, nullptr);
    if (!window) return std::nullopt;
    return window;
}

std::string windowTitle(HWND window)
{
    char title[512];
    const int length = GetWindowTextA(window, title, sizeof title);
    return length > 0 ? std::string(title, static_cast<std::size_t>(length)) : std::string();
}

GameState gameStateFrom(std::optional<bool> processRunning, std::optional<bool> steamRunning,
                        const std::optional<std::string>& gameWindowTitle)
{
    if (processRunning.value_or(false) || steamRunning.value_or(false)) return GameState::Running;
    if (gameWindowTitle && gameWindowTitle->starts_with(kGameTitlePrefix)) return GameState::Running;
    return processRunning ? GameState::NotRunning : GameState::Unknown;
}

} // namespace kestrava
