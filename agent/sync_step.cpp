// What each UI command does, and what one tick does with the web service, the
// spray index and the names from the monitor pipe.

#include <algorithm>
#include <limits>

#include "agent/agent.h"
#include "agent/base/log.h"

namespace kestrava {
namespace {

constexpr std::int64_t kLookupDone = std::numeric_limits<std::int64_t>::max();

} // namespace

void Agent::execute(const AgentCommand& command)
{
    switch (command.kind) {
    case CommandKind::Refresh:
        watcher.reset();
        break;
    case CommandKind::SignIn:
        signIn();
        break;
    case CommandKind::SignOut:
        signOut();
        break;
    case CommandKind::DeleteSpray:
        deleteSpray(command);
        break;
    default:
        break;
    }
}

void Agent::signIn()
{
    if (pendingLogin || tokenStored()) return;
    PendingLogin login;
    LoginResult result = env.startLogin(login, env.clock.now());
    if (result.status == LoginStatus::Waiting)
        pendingLogin = std::move(login);
    else if (result.status != LoginStatus::SignedIn)
        pendingMessages.push_back(std::move(result.message));
}

void Agent::signOut()
{
    pendingLogin.reset();
    uploadKeyHash.clear();
    const bool deleted = env.deleteServiceToken();
    tokenMayHaveChanged();
    if (!deleted && tokenStored()) {
        pendingMessages.emplace_back("Could not remove the saved login");
        return;
    }
    env.forgetUploadedSpray();
    writeLog(LogCategory::Agent, "login: signed out");
}

void Agent::deleteSpray(const AgentCommand& command)
{
    const StatusSnapshot fresh = env.snapshotForGameDir(command.gameDir);
    if (env.detectGameState() != GameState::NotRunning) {
        pendingMessages.emplace_back("Close Team Fortress 2 before deleting its spray");
        return;
    }
    if (!fresh.hasSpray || fresh.sprayHash != command.sprayHash) {
        pendingMessages.emplace_back("The selected spray changed; please try deleting it again");
        return;
    }
    std::string error;
    if (!env.deleteConfiguredSpray(command.gameDir, &error)) {
        pendingMessages.push_back(std::move(error));
        return;
    }
    env.forgetUploadedSpray();
    if (stopping) return;
    if (env.deleteRemoteSpray()) return;
    tokenMayHaveChanged(); // a token the service refused is dropped
    if (tokenStored()) pendingMessages.emplace_back("Spray deleted locally, but could not be removed from Kestrava");
}

void Agent::syncStep(StatusSnapshot& s)
{
    if (interrupted()) return;

    if (s.hasSpray && s.sprayHash != indexedHash && env.recordSelectedSpray(s)) indexedHash = s.sprayHash;

    // Once a request of the step gets no answer, the service is unreachable or
    // stalled: the step asks it nothing more, so that the game is looked at
    // again after one request's deadline, not after all of them, and the next
    // step waits its usual time even with names due.
    bool serviceAnswers = true;
    if (pendingLogin && !interrupted()) {
        LoginResult result = env.pollLoginClaim(*pendingLogin, env.clock.now());
        serviceAnswers = !result.noAnswer;
        if (result.status == LoginStatus::SignedIn) tokenMayHaveChanged(); // just stored
        if (result.status != LoginStatus::Waiting) {
            pendingLogin.reset();
            if (result.status != LoginStatus::SignedIn) pendingMessages.push_back(std::move(result.message));
        }
    }
    if (interrupted()) return;

    s.signedIn = tokenStored();
    if (serviceAnswers) serviceAnswers = uploadIfDue(s);
    if (interrupted()) return;

    takeNewNames();
    if (s.gameState == GameState::NotRunning)
        seenNames.clear(); // no name outlives a run of the game
    else if (!s.gameDir.empty() && serviceAnswers)
        serviceAnswers = lookUpDueNames(s);
    workDue = serviceAnswers && !s.gameDir.empty() && anyNameDue();

    if (interrupted() || s.gameDir.empty() || !serviceAnswers) return;

    if (s.gameDir != blocklistGameDir || env.clock.now() >= nextBlocklistCheck) {
        env.applyBlocklist(s.gameDir);
        blocklistGameDir = s.gameDir;
        nextBlocklistCheck = env.clock.now() + kBlocklistInterval;
    }
}

bool Agent::uploadIfDue(StatusSnapshot& s)
{
    // Upload retries belong to one (spray, signed-in) pair; a new pair starts afresh.
    if (s.sprayHash != uploadKeyHash || s.signedIn != uploadKeySignedIn) {
        uploadKeyHash = s.sprayHash;
        uploadKeySignedIn = s.signedIn;
        nextUploadAttempt = 0;
        uploadBackoffSeconds = kUploadBackoffInitial;
    }
    if (!s.hasSpray || !s.signedIn || s.uploaded || s.sprayTooLarge || env.clock.now() < nextUploadAttempt) return true;
    const SyncOutcome uploaded = env.uploadSpray(s);
    if (uploaded == SyncOutcome::Succeeded) {
        s.uploaded = true;
        uploadBackoffSeconds = kUploadBackoffInitial;
    } else {
        tokenMayHaveChanged(); // a token the service refused is dropped
        nextUploadAttempt = env.clock.now() + uploadBackoffSeconds * kNanosecondsPerSecond;
        uploadBackoffSeconds = std::min(uploadBackoffSeconds * 2, kUploadBackoffMax);
    }
    // The window shows the upload's result now, not after the lookups.
    showSignIn(s);
    publish(s);
    return uploaded != SyncOutcome::NoAnswer;
}

void Agent::takeNewNames()
{
    for (std::string& name : fetchSeenNames()) {
        const bool known =
            std::any_of(seenNames.begin(), seenNames.end(), [&](const SeenName& seen) { return seen.name == name; });
        if (known) continue;
        if (seenNames.size() >= kMaxSeenNames) seenNames.pop_front();
        seenNames.push_back(SeenName{std::move(name), 0});
    }
}

bool Agent::lookUpDueNames(const StatusSnapshot& s)
{
    int lookups = 0;
    for (SeenName& seen : seenNames) {
        if (seen.nextTry > env.clock.now()) continue;
        if (interrupted() || lookups == kLookupsPerStep) break;
        ++lookups;
        const SyncOutcome found = env.downloadSprayByName(s.gameDir, seen);
        seen.nextTry = found == SyncOutcome::Succeeded ? kLookupDone : env.clock.now() + kLookupRetryDelay;
        // The names after it stay due, untried.
        if (found == SyncOutcome::NoAnswer) return false;
    }
    return true;
}

bool Agent::anyNameDue() const
{
    const std::int64_t now = env.clock.now();
    return std::any_of(seenNames.begin(), seenNames.end(), [&](const SeenName& seen) { return seen.nextTry <= now; });
}

} // namespace kestrava
