#pragma once
// Finding Steam, its libraries and the game's tf folder, and the raw signals
// of whether the game runs. Nothing is cached: each call reads afresh.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <windows.h>

#include "agent/base/text.h"
#include "agent/base/records.h"

namespace kestrava {

inline constexpr std::uint32_t kTf2AppId = 440;
inline constexpr char kGameWindowClass[] = "Valve001";

struct SteamApp {
    std::string name;
    std::filesystem::path installDir; // folder name below the library's common folder
    std::size_t library = 0;          // index into SteamLibraries::libraries
};

struct SteamLibraries {
    std::unordered_map<std::uint32_t, SteamApp> apps;
    std::filesystem::path steamPath;
    std::vector<std::filesystem::path> libraries; // each "<library>/steamapps", existing ones only

    bool hasApps() const { return !apps.empty(); }
    // library / "common" / installDir; empty for an unknown app.
    std::filesystem::path appInstallPath(std::uint32_t appId) const;
    std::span<const std::filesystem::path> libraryPaths() const { return libraries; }
};

// Steam's files are read as UTF-8, or through the code page when they are not
// valid UTF-8. A library, manifest or file name that cannot be converted, and
// a library folder that cannot be listed, is skipped with a log line. Throws
// std::filesystem::filesystem_error for listing failures other than absence,
// missing permission or not being a folder.
SteamLibraries readSteamLibraries(std::uint32_t codePage = kAnsiCodePage);

// Candidate tf folders, best first: the game's own manifest, then
// "Team Fortress 2" in each library; only folders with a cfg entry.
std::vector<std::filesystem::path> findGameDirs(std::uint32_t codePage = kAnsiCodePage);
bool hasCfgFolder(const std::filesystem::path& folder);
void addGameDirCandidate(std::vector<std::filesystem::path>& candidates, const std::filesystem::path& folder);

// Steam's Running flag of the app; no value when it cannot be read.
std::optional<bool> readSteamAppRunning(std::uint32_t appId);
// Whether tf_win64.exe or tf.exe runs; no value when the process list could
// not be read completely.
std::optional<bool> isGameProcessRunning();
std::optional<HWND> findGameWindow(const char* windowClass);
std::string windowTitle(HWND window);

// The game-state rule: process or Running flag, else a window whose title
// begins with "Team Fortress 2", else not running when the process check ran.
// windowTitle is the title of the game window when there is one.
GameState gameStateFrom(std::optional<bool> processRunning, std::optional<bool> steamRunning,
                        const std::optional<std::string>& windowTitle);

} // namespace kestrava
