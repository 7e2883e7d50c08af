/*
 * Writes the agent's single text log and works out the per-user data folder that holds it and the
 * other data files. Every log line goes through writeLog. writeLog serializes callers on one
 * process-wide mutex, moves the file to a ".1" sibling once it reaches kLogRotateBytes, and
 * reopens the file for each line so other processes can read it in between. StateChangeLog turns
 * successive status snapshots into log lines only for what differs from the previous snapshot, so
 * it must see the snapshots in the order they were taken.
 */
#include "agent/base/log.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <share.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace kestrava {
namespace {

// A function-local static, so the mutex is constructed on first use, whichever thread logs first.
std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}

// The lower-case word written in the brackets of each line; a value outside the enum falls back to
// "agent", the same word as Agent.
const char* categoryWord(LogCategory category)
{
    switch (category) {
    case LogCategory::Game:
        return "game";
    case LogCategory::Spray:
        return "spray";
    case LogCategory::Service:
        return "service";
    default:
        return "agent";
    }
}

// An environment value converted from the process's narrow code page.
std::filesystem::path environmentPath(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable gives an empty path, so the components the caller appends form a relative
    // path.
    if (!value) return {};
    // Passing -1 makes the count include the terminating NUL, which the resize below trims: "C:\x"
    // measures 5 and ends as 4 characters.
    int length = MultiByteToWideChar(CP_ACP, 0, value, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, value, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length) - 1);
    return std::filesystem::path(wide);
}

} // namespace

std::filesystem::path dataDirectory()
{
    PWSTR known = nullptr;
    // The known-folder call comes first; the environment variables are used only when it fails.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
        std::filesystem::path result = std::filesystem::path(known) / L"Kestrava" / L"data";
        CoTaskMemFree(known);
        return result;
    }
    // The out pointer is released on failure too, as the call requires; CoTaskMemFree accepts
    // null.
    CoTaskMemFree(known);
    // Checking LOCALAPPDATA first keeps an unset variable from yielding a bare relative "…\data"
    // path; the USERPROFILE form is used instead.
    if (std::getenv("LOCALAPPDATA")) return environmentPath("LOCALAPPDATA") / L"Kestrava" / L"data";
    return environmentPath("USERPROFILE") / L"AppData" / L"Local" / L"Kestrava" / L"data";
}

// Nothing is cached: each call goes through dataDirectory again.
std::filesystem::path logFilePath() { return dataDirectory() / L"agent.log"; }
std::filesystem::path indexFilePath() { return dataDirectory() / L"index.tsv"; }
std::filesystem::path uploadedFilePath() { return dataDirectory() / L"uploaded.txt"; }

void writeLog(LogCategory category, const std::string& message)
{
    // The lock covers rotation as well as the append, so two threads cannot both rotate, or write
    // into a file that is being moved.
    std::lock_guard lock(logMutex());
    const std::filesystem::path path = logFilePath();
    std::error_code ec;
    // Errors are left in ec and ignored; a folder that still does not exist shows up as a failed
    // open below, and the line is dropped.
    std::filesystem::create_directories(path.parent_path(), ec);

    // For a log that does not exist yet, file_size fails, ec is set and rotation is skipped.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Only one older generation is kept: the move replaces any earlier agent.log.1. A file of
    // exactly kLogRotateBytes bytes is moved before the next line is written, so that line starts
    // the new agent.log. The move's result is ignored; if it fails, the line is appended to the
    // old file.
    if (!ec && size >= kLogRotateBytes) {
        std::filesystem::path rotated = path;
        rotated += L".1";
        MoveFileExW(path.c_str(), rotated.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    }

    // _wfsopen with _SH_DENYNO: other processes keep read and write access.
    FILE* file = _wfsopen(path.c_str(), L"at", _SH_DENYNO);
    // A failed open drops the line without an error, keeping the header's promise not to throw for
    // file errors.
    if (!file) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    // The prefix has the form "YYYY-MM-DD hh:mm:ss [word] ": tm_year counts from 1900 and tm_mon
    // from zero, hence the offsets.
    std::fprintf(file, "%04d-%02d-%02d %02d:%02d:%02d [%s] ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec, categoryWord(category));
    // The message bytes are written as given, so embedded line feeds split it over several log
    // lines; text mode writes each '\n' as CR LF.
    std::fwrite(message.data(), 1, message.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

void logWinError(const std::string& text, std::uint32_t code)
{
    // For example, ("OpenProcess failed", 5) logs "OpenProcess failed (err 5)".
    writeLog(LogCategory::Agent, text + " (err " + std::to_string(code) + ")");
}

void StateChangeLog::observe(const StatusSnapshot& s)
{
    // seenAny is false only on the first call, so the start line comes before anything the first
    // snapshot logs.
    if (!seenAny) writeLog(LogCategory::Agent, "agent started");

    // On the first snapshot only Running is logged. After that, only changes into Running or
    // NotRunning are logged. A change into Unknown is silent but still updates lastGameState, so
    // Running, Unknown, Running logs "game opened" twice.
    if (!seenAny || s.gameState != lastGameState) {
        if (s.gameState == GameState::Running) {
            writeLog(LogCategory::Game, s.windowTitle.empty() ? "game opened" : "game opened: " + s.windowTitle);
        } else if (s.gameState == GameState::NotRunning && seenAny) {
            writeLog(LogCategory::Game, "game closed");
        }
        lastGameState = s.gameState;
    }

    // Shows only the first 12 characters of the hash; substr copes with a shorter hash.
    if (s.hasSpray && (!hadSpray || s.sprayHash != lastSprayHash)) {
        writeLog(LogCategory::Spray, "spray changed: " + s.cacheName + " (" + s.sprayHash.substr(0, 12) + ")");
    } else if (!s.hasSpray && hadSpray) {
        writeLog(LogCategory::Spray, "spray cleared");
    }
    hadSpray = s.hasSpray;
    // The hash is kept only while a spray exists; a spray that reappears is logged through the
    // !hadSpray test whatever its hash.
    lastSprayHash = s.hasSpray ? s.sprayHash : std::string();

    auto contains = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    // Issue lists are compared by linear search: each text that is new since the last snapshot is
    // logged as "issue", and each one that vanished is logged as "resolved". A text repeated
    // within one list is logged once per copy.
    for (const std::string& issue : s.issues)
        if (!contains(lastIssues, issue)) writeLog(LogCategory::Agent, "issue: " + issue);
    for (const std::string& issue : lastIssues)
        if (!contains(s.issues, issue)) writeLog(LogCategory::Agent, "resolved: " + issue);
    lastIssues = s.issues;

    seenAny = true;
}

} // namespace kestrava
