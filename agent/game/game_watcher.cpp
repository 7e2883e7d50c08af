#include "agent/game/game_watcher.h"

#include <windows.h>

#include <chrono>

#include "agent/game/game_files.h"
#include "agent/game/hashes.h"
#include "agent/game/steam.h"
#include "agent/base/handle.h"
#include "agent/base/log.h"
#include "platform/kit/vtf.h"
#include "spray/limits.h"

namespace kestrava {

namespace {

constexpr SteadyNanos kRescanInterval = 60'000'000'000;

bool stampChanged(const FileStamp& now, const FileStamp& before)
{
    return !now.exists || !before.exists || now.lastWriteTime != before.lastWriteTime || now.size != before.size;
}

std::optional<std::string> gameWindowTitle()
{
    const auto window = findGameWindow(kGameWindowClass);
    if (!window) return std::nullopt;
    return windowTitle(*window);
}

// The spray's part of a snapshot: what the file at `sprayPath` is.
StatusSnapshot sprayFacts(const std::filesystem::path& sprayPath)
{
    StatusSnapshot facts;
    facts.sprayPath = sprayPath;
    // Exactly the file's size: a read that fails or ends early is no spray.
    const std::optional<std::string> bytes = sprayPath.empty() ? std::nullopt : readWholeFile(sprayPath);
    if (!bytes || bytes->empty()) return facts;
    const auto data = asBytes(*bytes);
    if (!isUsableVtf(data)) {
        facts.sprayInvalid = true;
        facts.issues.emplace_back(kIssueInvalidSpray);
        return facts;
    }
    char name[9];
    facts.sprayCrc = crc32(data.data(), data.size());
    cacheNameFromCrc(facts.sprayCrc, name);
    facts.cacheName = name;
    facts.sprayHash = sha256Hex(data);
    facts.spraySize = data.size();
    facts.hasSpray = true;
    facts.sprayTooLarge = data.size() > sprayui::kSpraySizeLimit;
    return facts;
}

// What every refresh reads afresh for `out.gameDir`: the game's state and
// window title, the upload marker, and the issues that follow.
void addLiveState(StatusSnapshot& out)
{
    out.gameState = detectGameState();
    if (out.gameDir.empty()) {
        out.issues.emplace_back(kIssueGameNotFound);
        return;
    }
    if (out.hasSpray) out.uploaded = readFileToString(uploadedFilePath()) == out.sprayHash;
    if (const auto title = gameWindowTitle()) out.windowTitle = *title;
    if (!out.hasSpray) out.issues.emplace_back(kIssueNoSpray);
}

} // namespace

GameWatcher::GameWatcher(SteadyClockFn clock, std::uint32_t codePage, GameDirSearch search)
    : clock(std::move(clock)), codePage(codePage), search(std::move(search))
{
    if (!this->search) this->search = [codePage] { return findGameDirs(codePage); };
}

void GameWatcher::reset() { *this = GameWatcher(std::move(clock), codePage, std::move(search)); }

void GameWatcher::refresh(StatusSnapshot& out, const std::filesystem::path& gameDirOverride)
{
    const SteadyNanos now = clock();
    const bool due = now >= nextReread;
    const std::filesystem::path folder = gameDirOverride.empty() ? searchedGameDir(now) : gameDirOverride;
    rereadConfigIfChanged(folder, now, due);
    rereadSprayIfChanged(due);
    // Only a refresh that got this far has made the minute's re-read.
    if (due) nextReread = now + kRescanInterval;

    out = cached;
    out.gameDir = folder;
    addLiveState(out);
}

std::filesystem::path GameWatcher::searchedGameDir(SteadyNanos now)
{
    if (now >= nextGameDirScan) {
        const auto candidates = search();
        gameDir = candidates.empty() ? std::filesystem::path() : candidates.front();
        nextGameDirScan = now + kRescanInterval; // only after a search that completed
    }
    return gameDir;
}

void GameWatcher::rereadConfigIfChanged(const std::filesystem::path& folder, SteadyNanos now, bool due)
{
    const std::filesystem::path config = folder.empty() ? std::filesystem::path() : folder / "cfg" / "config.cfg";
    const FileStamp newConfigStamp = FileStamp::of(config);
    if (!due && config == configPath && !stampChanged(newConfigStamp, configStamp)) return;
    // Stored before the value is read: a value that cannot be converted
    // is read again only when the file changes or a re-read is due.
    configPath = config;
    configStamp = newConfigStamp;
    // Until a read succeeds no spray is configured: the one named before
    // must not go on being reported, recorded and uploaded.
    sprayPath.clear();
    try {
        if (!folder.empty()) sprayPath = configuredSprayPath(folder, codePage);
    } catch (...) {
        // This was the minute's re-read: the failure comes back once a
        // minute or when the config changes, not on every tick.
        if (due) nextReread = now + kRescanInterval;
        throw;
    }
}

void GameWatcher::rereadSprayIfChanged(bool due)
{
    const FileStamp newSprayStamp = FileStamp::of(sprayPath);
    if (!due && sprayPath == cached.sprayPath && !stampChanged(newSprayStamp, sprayStamp)) return;
    cached = sprayFacts(sprayPath);
    // A missing, empty or unreadable spray is tried again next time.
    sprayStamp = newSprayStamp;
    if (!cached.hasSpray && !cached.sprayInvalid) sprayStamp.exists = false;
}

StatusSnapshot snapshotForGameDir(const std::filesystem::path& gameDir)
{
    GameWatcher watcher;
    StatusSnapshot snapshot;
    watcher.refresh(snapshot, gameDir);
    return snapshot;
}

GameState detectGameState()
{
    const std::optional<bool> process = isGameProcessRunning();
    const std::optional<bool> steam = readSteamAppRunning(kTf2AppId);
    // The window is looked at only when neither signal says running.
    if (process.value_or(false) || steam.value_or(false)) return GameState::Running;
    return gameStateFrom(process, steam, gameWindowTitle());
}

bool isUsableVtf(std::span<const std::uint8_t> bytes)
{
    try {
        const kit::ParsedVtf header = kit::parseVtfBytes(bytes, true, false);
        return kit::vtfWidth(header, 0) != 0 && kit::vtfHeight(header, 0) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kestrava
