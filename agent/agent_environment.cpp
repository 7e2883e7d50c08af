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

AgentEnvironment systemEnvironment()
{
    AgentEnvironment env;
    env.baseUrl = defaultBaseUrl();
    env.clock = steadyWorkerClock();
    env.refresh = [](GameWatcher& watcher, StatusSnapshot& s) { watcher.refresh(s); };
    env.snapshotForGameDir = &snapshotForGameDir;
    env.detectGameState = &detectGameState;
    env.deleteConfiguredSpray = [](const std::filesystem::path& gameDir, std::string& error) {
        return deleteConfiguredSpray(gameDir, &error);
    };
    env.readServiceToken = &readServiceToken;
    env.deleteServiceToken = &deleteServiceToken;
    env.startLogin = &startLogin;
    env.pollLoginClaim = &pollLoginClaim;
    env.recordSelectedSpray = &recordSelectedSpray;
    env.uploadSpray = &uploadSpray;
    env.deleteRemoteSpray = &deleteRemoteSpray;
    env.forgetUploadedSpray = &forgetUploadedSpray;
    env.downloadSprayByName = [](const StatusSnapshot& s, const std::string& baseUrl, const SeenName& seen) {
        return downloadSprayByName(s.gameDir, baseUrl, seen);
    };
    env.applyBlocklist = [](const StatusSnapshot& s, const std::string& baseUrl) {
        applyBlocklist(s.gameDir, baseUrl);
    };
    return env;
}

// The program's Agent: the real surroundings.
Agent::Agent(std::function<std::vector<std::string>()> fetchSeenNames, std::function<void()> notify)
    : Agent(std::move(fetchSeenNames), std::move(notify), systemEnvironment())
{
}

} // namespace kestrava
