// The worker's real surroundings: the steady clock, the built-in service and
// the game, token and sync operations.

#include "agent/agent.h"
#include "agent/game/game_files.h"
#include "agent/game/game_watcher.h"
#include "sync/sign_in.h"
#include "sync/spray_download.h"
#include "sync/spray_upload.h"
#include "sync/token_store.h"

namespace kestrava {

AgentEnvironment systemEnvironment(const std::string& baseUrl)
{
    AgentEnvironment env;
    env.clock = steadyWorkerClock();
    env.refresh = [](GameWatcher& watcher, StatusSnapshot& s) { watcher.refresh(s); };
    env.snapshotForGameDir = &snapshotForGameDir;
    env.detectGameState = &detectGameState;
    env.deleteConfiguredSpray = [](const std::filesystem::path& gameDir, std::string* error) {
        return deleteConfiguredSpray(gameDir, error);
    };
    env.readServiceToken = &readServiceToken;
    env.deleteServiceToken = &deleteServiceToken;
    env.startLogin = [baseUrl](PendingLogin& pending, SteadyNanos now) { return startLogin(baseUrl, pending, now); };
    env.pollLoginClaim = [baseUrl](PendingLogin& pending, SteadyNanos now) {
        return pollLoginClaim(baseUrl, pending, now);
    };
    env.recordSelectedSpray = &recordSelectedSpray;
    env.uploadSpray = [baseUrl](const StatusSnapshot& s) { return uploadSpray(s, baseUrl); };
    env.deleteRemoteSpray = [baseUrl] { return deleteRemoteSpray(baseUrl); };
    env.forgetUploadedSpray = &forgetUploadedSpray;
    env.downloadSprayByName = [baseUrl](const std::filesystem::path& gameDir, const SeenName& seen) {
        return downloadSprayByName(gameDir, baseUrl, seen);
    };
    env.applyBlocklist = [baseUrl](const std::filesystem::path& gameDir, RevokedNames& revokedNames) {
        return applyBlocklist(gameDir, baseUrl, revokedNames);
    };
    return env;
}

// The program's Agent: the real surroundings.
Agent::Agent(std::function<std::vector<std::string>()> fetchSeenNames, std::function<void()> notify)
    : Agent(std::move(fetchSeenNames), std::move(notify), systemEnvironment(defaultBaseUrl()))
{}

} // namespace kestrava
