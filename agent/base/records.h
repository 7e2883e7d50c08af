#pragma once
// Plain value records that cross between the agent's worker thread, its UI
// thread and the sync code.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrava {

enum class GameState : std::int32_t {
    Unknown = 0,    // the process list could not be read and no game window was found
    NotRunning = 1, // known not to run: the only value that allows deleting the spray
    Running = 2,
};

struct StatusSnapshot {
    std::filesystem::path gameDir;
    std::filesystem::path sprayPath;
    std::vector<std::string> issues;
    GameState gameState = GameState::Unknown;
    std::string windowTitle;
    bool hasSpray = false;
    bool sprayTooLarge = false;
    bool sprayInvalid = false;
    bool uploaded = false;
    std::string sprayHash;
    std::string cacheName;
    std::uint64_t spraySize = 0;
    std::uint32_t sprayCrc = 0;
    bool signedIn = false;
    bool loginPending = false;

    // Every field, in field order; paths with the filesystem's own equality.
    bool operator==(const StatusSnapshot&) const = default;
};

struct StatusUpdate {
    StatusSnapshot status;
    std::vector<std::string> messages; // oldest first, one error box each
};

enum class CommandKind : std::int32_t {
    Refresh = 0,
    SignIn = 1,
    SignOut = 2,
    DeleteSpray = 3,
};

struct AgentCommand {
    CommandKind kind = CommandKind::Refresh;
    std::filesystem::path gameDir; // DeleteSpray: the folder the user was looking at
    std::string sprayHash;         // DeleteSpray: the hash the user confirmed
};

struct PendingLogin {
    std::string requestId;     // 64 lower-case hex digits
    std::int64_t deadline = 0; // steady-clock ns
    bool statusLogged = false; // the claim's first status has been logged
};

struct SeenName {
    std::string name;         // 8 lower-case hex digits
    std::int64_t nextTry = 0; // 0: due now; INT64_MAX: done; else next attempt (steady ns)
};

enum class LoginStatus : std::uint8_t {
    Waiting = 0,
    SignedIn = 1,
    Expired = 2,
    BrowserFailed = 3,
    TokenFailed = 4,
    None = 5, // initial value only
};

struct LoginResult {
    LoginStatus status = LoginStatus::None;
    std::string message;
    std::string url;
};

// How one operation with the web service ended. NoAnswer: one of its requests
// could not reach the service or got no answer in time, so the service is
// unreachable or stalled for now.
enum class SyncOutcome : std::uint8_t {
    Succeeded = 0,
    Failed = 1,
    NoAnswer = 2,
};

} // namespace kestrava
