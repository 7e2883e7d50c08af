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
    if (result.status == LoginStatus::Waiting) {
        pendingLogin = std::move(login);
        nextClaimPoll = 0; // the last sign-in's slow claim is no reason to wait
    } else if (result.status != LoginStatus::SignedIn) {
        pendingMessages.push_back(std::move(result.message));
    }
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

// Keeps one step's operations with the service within kStepRequestTime of the
// step's start: another one starts only while one as long as the step's
// longest so far would still end in time. One that waited out its deadline
// leaves no time for another.
class Agent::StepTime {
public:
    explicit StepTime(const std::function<std::int64_t()>& now) : now_(now), start_(now()) {}

    bool allowsAnother() const { return now_() - start_ + longest_ <= kStepRequestTime; }

    template <class Operation>
    auto spend(Operation&& operation)
    {
        const std::int64_t began = now_();
        auto result = operation();
        longest_ = std::max(longest_, now_() - began);
        return result;
    }

private:
    const std::function<std::int64_t()>& now_;
    const std::int64_t start_;
    std::int64_t longest_ = 0;
};

void Agent::syncStep(StatusSnapshot& s)
{
    if (interrupted()) return;

    if (s.hasSpray && s.sprayHash != indexedHash && env.recordSelectedSpray(s)) indexedHash = s.sprayHash;

    // The step's requests keep within about one request's deadline, so that
    // the game is looked at again soon however slowly the service answers;
    // what they leave stays due for the next step. When due, the blocklist
    // goes first, so that nothing slow or stalled can hold it off.
    StepTime time(env.clock.now);
    if (!s.gameDir.empty() && blocklistDue(s)) checkBlocklist(s, time);
    if (interrupted()) return;

    if (pendingLogin && env.clock.now() >= nextClaimPoll && time.allowsAnother()) pollClaim(time);
    if (interrupted()) return;

    s.signedIn = tokenStored();
    uploadIfDue(s, time);
    if (interrupted()) return;

    takeNewNames();
    bool lookupsAnswered = true;
    if (s.gameState == GameState::NotRunning)
        seenNames.clear(); // no name outlives a run of the game
    else if (!s.gameDir.empty())
        lookupsAnswered = lookUpDueNames(s, time);
    // Names left for want of time go on at once; after a lookup without an
    // answer they wait the usual tick, so that a service that refuses
    // connections does not make the ticks run back to back.
    workDue = !s.gameDir.empty() && ((lookupsAnswered && nextDueName() != nullptr) || blocklistDue(s));
}

bool Agent::blocklistDue(const StatusSnapshot& s) const
{
    return s.gameDir != blocklistGameDir || env.clock.now() >= nextBlocklistCheck;
}

// A check without an answer waits its minute as any other failure does: a
// stalled blocklist then costs one step a minute, not every step. The names
// it revokes stay those of the last list applied.
void Agent::checkBlocklist(const StatusSnapshot& s, StepTime& time)
{
    const RevokedNames before = revokedNames;
    if (time.spend([&] { return env.applyBlocklist(s.gameDir, revokedNames); }) == SyncOutcome::Succeeded) {
        // A name the list no longer revokes may be looked up again.
        for (SeenName& seen : seenNames)
            if (before.count(seen.name) && !revokedNames.count(seen.name)) seen.nextTry = 0;
    }
    blocklistGameDir = s.gameDir;
    nextBlocklistCheck = env.clock.now() + kBlocklistInterval;
}

void Agent::pollClaim(StepTime& time)
{
    const std::int64_t began = env.clock.now();
    LoginResult result = time.spend([&] { return env.pollLoginClaim(*pendingLogin, env.clock.now()); });
    // A poll that took long waits as long again, so that a slow or silent
    // claim leaves every other step to the lookups.
    const std::int64_t ended = env.clock.now();
    nextClaimPoll = ended + (ended - began);
    if (result.status == LoginStatus::SignedIn) tokenMayHaveChanged(); // just stored
    if (result.status != LoginStatus::Waiting) {
        pendingLogin.reset();
        if (result.status != LoginStatus::SignedIn) pendingMessages.push_back(std::move(result.message));
    }
}

void Agent::uploadIfDue(StatusSnapshot& s, StepTime& time)
{
    // Upload retries belong to one (spray, signed-in) pair; a new pair starts afresh.
    if (s.sprayHash != uploadKeyHash || s.signedIn != uploadKeySignedIn) {
        uploadKeyHash = s.sprayHash;
        uploadKeySignedIn = s.signedIn;
        nextUploadAttempt = 0;
        uploadBackoffSeconds = kUploadBackoffInitial;
    }
    if (!s.hasSpray || !s.signedIn || s.uploaded || s.sprayTooLarge || env.clock.now() < nextUploadAttempt ||
        !time.allowsAnother())
        return;
    if (time.spend([&] { return env.uploadSpray(s); }) == SyncOutcome::Succeeded) {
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

bool Agent::lookUpDueNames(const StatusSnapshot& s, StepTime& time)
{
    // A revoked spray is not fetched again while the blocklist names it.
    for (SeenName& seen : seenNames)
        if (revokedNames.count(seen.name)) seen.nextTry = kLookupDone;

    for (int lookups = 0; lookups < kLookupsPerStep; ++lookups) {
        SeenName* seen = nextDueName();
        if (!seen || interrupted() || !time.allowsAnother()) break;
        const SyncOutcome found = time.spend([&] { return env.downloadSprayByName(s.gameDir, *seen); });
        seen->nextTry = found == SyncOutcome::Succeeded ? kLookupDone : env.clock.now() + kLookupRetryDelay;
        // Its server is unreachable or stalled: the other due names stay due,
        // untried, until the next step.
        if (found == SyncOutcome::NoAnswer) return false;
    }
    return true;
}

// Due names go in the order they fell due, new ones first and ties in the
// order they came: a name just tried goes behind every name due now, so names
// that keep failing or stalling cannot hold back the others.
SeenName* Agent::nextDueName()
{
    const auto first = std::min_element(seenNames.begin(), seenNames.end(),
                                        [](const SeenName& a, const SeenName& b) { return a.nextTry < b.nextTry; });
    return first != seenNames.end() && first->nextTry <= env.clock.now() ? &*first : nullptr;
}

} // namespace kestrava
