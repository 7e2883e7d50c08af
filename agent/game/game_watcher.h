#pragma once
// Builds the game-and-spray part of the agent's status snapshot. Remembers
// the game folder (searched at most once a minute) and re-reads config.cfg
// and the spray only when their stamps change, or once a minute anyway.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "agent/base/clock.h"
#include "agent/base/files.h"
#include "agent/base/text.h"
#include "agent/base/records.h"

namespace kestrava {

inline constexpr char kIssueGameNotFound[] = "Team Fortress 2 not found";
inline constexpr char kIssueNoSpray[] = "no spray imported";
inline constexpr char kIssueInvalidSpray[] = "configured spray is not a valid VTF";

// The candidate game folders, best first (findGameDirs on the real system).
using GameDirSearch = std::function<std::vector<std::filesystem::path>()>;

class GameWatcher {
public:
    // The clock is injectable so tests need not wait for the minute rules.
    explicit GameWatcher(SteadyClockFn clock = steadyNow, std::uint32_t codePage = kAnsiCodePage,
                         GameDirSearch search = {});

    // Fills every field of the snapshot except signedIn and loginPending,
    // which the worker knows. A non-empty override is used as the game folder
    // without touching the search.
    void refresh(StatusSnapshot& out, const std::filesystem::path& gameDirOverride = {});

    // Back to the initial state, keeping clock, code page and search:
    // the next refresh searches and reads everything.
    void reset();

private:
    // The searched game folder, searched again when a minute has passed.
    std::filesystem::path searchedGameDir(SteadyNanos now);
    // Reads the spray path from `folder`'s config.cfg when it changed or a
    // re-read is `due`; throws what that read throws.
    void rereadConfigIfChanged(const std::filesystem::path& folder, SteadyNanos now, bool due);
    // Reads the spray into `cached` when it changed or a re-read is `due`.
    void rereadSprayIfChanged(bool due);

    SteadyClockFn clock;
    std::uint32_t codePage;
    GameDirSearch search; // findGameDirs(codePage) unless a test gives its own

    std::filesystem::path gameDir;
    SteadyNanos nextGameDirScan = 0;
    std::filesystem::path configPath;
    FileStamp configStamp;
    std::filesystem::path sprayPath;
    FileStamp sprayStamp;
    StatusSnapshot cached;
    SteadyNanos nextReread = 0;
};

// A snapshot of the given folder by a fresh watcher.
StatusSnapshot snapshotForGameDir(const std::filesystem::path& gameDir);

// The game-state rule on live signals.
GameState detectGameState();

// A VTF whose mip 0 has non-zero width and height.
bool isUsableVtf(std::span<const std::uint8_t> bytes);

} // namespace kestrava
