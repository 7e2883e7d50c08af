#pragma once
// The agent's one text log, its per-user data folder and the data-file paths.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/base/records.h"

namespace kestrava {

enum class LogCategory : std::uint8_t {
    Agent = 0,
    Game = 1,
    Spray = 2,
    Service = 3, // the web-service operations
};

inline constexpr std::uintmax_t kLogRotateBytes = 524288;

// Appends one line to agent.log; callable from any thread, never throws for
// file errors (the line is then lost).
void writeLog(LogCategory category, const std::string& message);

// One line of the web-service operations (category Service).
inline void logService(const std::string& message) { writeLog(LogCategory::Service, message); }

// Logs "text (err code)" in category Agent.
void logWinError(const std::string& text, std::uint32_t code);

std::filesystem::path dataDirectory();
std::filesystem::path logFilePath();
std::filesystem::path indexFilePath();
std::filesystem::path uploadedFilePath();

// Logs what changed between the status updates the UI thread takes.
class StateChangeLog {
public:
    void observe(const StatusSnapshot& s);

private:
    bool seenAny = false;
    GameState lastGameState = GameState::Unknown;
    bool hadSpray = false;
    std::string lastSprayHash;
    std::vector<std::string> lastIssues;
};

} // namespace kestrava
