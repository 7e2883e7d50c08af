#pragma once
// The agent's one background worker: a thread that refreshes the game state,
// syncs with the web service and runs the UI's commands, and hands its status
// to the UI through a single coalescing update slot.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/base/clock.h"
#include "agent/game/game_watcher.h"
#include "agent/base/records.h"
#include "sync/blocklist.h"
#include "sync/http_client.h"

namespace kestrava {

inline constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
inline constexpr std::int64_t kTickInterval = 2 * kNanosecondsPerSecond;

inline constexpr std::size_t kMaxSeenNames = 100;
inline constexpr int kLookupsPerStep = 8;
inline constexpr std::int64_t kLookupRetryDelay = 60 * kNanosecondsPerSecond;
inline constexpr std::int64_t kBlocklistInterval = 60 * kNanosecondsPerSecond;
inline constexpr std::int64_t kUploadBackoffInitial = 2; // seconds
inline constexpr std::int64_t kUploadBackoffMax = 60;    // seconds
// The most a step spends asking the service: about one request's deadline, so
// that the game and the spray are looked at again soon however slowly the
// service answers.
inline constexpr std::int64_t kStepRequestTime = std::int64_t{http::Timeouts{}.receiveMs} * 1'000'000;

// The steady clock the worker schedules by, in nanoseconds.
struct WorkerClock {
    std::function<std::int64_t()> now;
    // With `lock` held on the mutex that `wake` is used with: returns once
    // `ready()` holds or the clock has reached `deadline`.
    std::function<void(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, std::int64_t deadline,
                       const std::function<bool()>& ready)>
        waitUntil;
};

WorkerClock steadyWorkerClock();

// Everything the worker reaches outside itself: the clock and the game, token
// and web-service operations it calls, each with the shape of the operation it
// stands for. The web-service operations have the service's base URL bound.
// The program uses systemEnvironment(); tests put their own functions in.
struct AgentEnvironment {
    WorkerClock clock;

    std::function<void(GameWatcher&, StatusSnapshot&)> refresh;
    std::function<StatusSnapshot(const std::filesystem::path& gameDir)> snapshotForGameDir;
    std::function<GameState()> detectGameState;
    std::function<bool(const std::filesystem::path& gameDir, std::string* error)> deleteConfiguredSpray;

    std::function<std::optional<std::string>()> readServiceToken;
    std::function<bool()> deleteServiceToken;
    std::function<LoginResult(PendingLogin&, SteadyNanos now)> startLogin;
    std::function<LoginResult(PendingLogin&, SteadyNanos now)> pollLoginClaim;

    std::function<bool(const StatusSnapshot&)> recordSelectedSpray;
    std::function<SyncOutcome(const StatusSnapshot&)> uploadSpray;
    std::function<bool()> deleteRemoteSpray;
    std::function<void()> forgetUploadedSpray;
    std::function<SyncOutcome(const std::filesystem::path& gameDir, const SeenName&)> downloadSprayByName;
    std::function<SyncOutcome(const std::filesystem::path& gameDir, RevokedNames& revokedNames)> applyBlocklist;
};

// The real operations, talking to the service at baseUrl.
AgentEnvironment systemEnvironment(const std::string& baseUrl);

class Agent {
public:
    // Starts the worker thread; the first tick follows at once. Both callbacks
    // must be callable. fetchSeenNames returns the cache names the monitor
    // pipe delivered since its last call; notify tells the UI that an update
    // waits and runs on the worker thread.
    Agent(std::function<std::vector<std::string>()> fetchSeenNames, std::function<void()> notify);
    Agent(std::function<std::vector<std::string>()> fetchSeenNames, std::function<void()> notify,
          AgentEnvironment environment);
    ~Agent();

    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // UI thread.
    void post(AgentCommand command);
    std::optional<StatusUpdate> takeUpdate();
    // Ends a running web exchange at once and waits for the worker to end.
    void stop(); // never from the worker thread

private:
    // Worker thread.
    void run();
    StatusSnapshot snapshot();
    void publish(StatusSnapshot s);
    bool interrupted();
    void execute(const AgentCommand& command);
    void syncStep(StatusSnapshot& s);

    // One step's time with the service.
    class StepTime;

    void runTick();
    void signIn();
    void signOut();
    void deleteSpray(const AgentCommand& command);
    bool blocklistDue(const StatusSnapshot& s) const;
    void checkBlocklist(const StatusSnapshot& s, StepTime& time);
    void pollClaim(StepTime& time);
    void uploadIfDue(StatusSnapshot& s, StepTime& time);
    void takeNewNames();
    // False when a lookup got no answer.
    bool lookUpDueNames(const StatusSnapshot& s, StepTime& time);
    SeenName* nextDueName();
    bool tokenStored();
    void tokenMayHaveChanged();
    void showSignIn(StatusSnapshot& s);

    std::function<std::vector<std::string>()> fetchSeenNames;
    std::function<void()> notify;
    AgentEnvironment env;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<AgentCommand> commands;
    std::optional<StatusUpdate> update;
    std::optional<StatusSnapshot> lastPublished;
    GameWatcher watcher;
    std::atomic<bool> stopping{false};
    http::StopSignal exchangesStop; // bound to the worker thread
    std::optional<PendingLogin> pendingLogin;
    std::int64_t nextClaimPoll = 0;
    std::deque<SeenName> seenNames;
    std::string indexedHash;
    std::filesystem::path blocklistGameDir;
    std::int64_t nextBlocklistCheck = 0;
    RevokedNames revokedNames; // by the last blocklist applied
    std::string uploadKeyHash;
    bool uploadKeySignedIn = false;
    std::int64_t nextUploadAttempt = 0;
    std::int64_t uploadBackoffSeconds = kUploadBackoffInitial;
    bool workDue = false;
    // Whether a token is stored, as last read: the store is read once per pass
    // of the loop and again only after an operation that may have changed it.
    std::optional<bool> tokenKnown;
    std::vector<std::string> pendingMessages;
    std::thread thread;
};

} // namespace kestrava
