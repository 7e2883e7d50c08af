#pragma once
// A scripted stand-in for everything the Agent's worker reaches: a clock that
// only moves when the test moves it, and game, token and web-service
// operations that answer from a script and record what was asked of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "tests/support/data_folder_guard.h"

namespace kestrava::test {

constexpr std::int64_t seconds(std::int64_t n) { return n * kNanosecondsPerSecond; }

// One call the worker made, with the fake time it was made at.
struct Call {
    std::string what; // "upload", "lookup abcd1234", "blocklist C:/tf", ...
    std::int64_t at;
    int tick; // number of refreshes before the call
};

class FakeWorld {
public:
    static constexpr std::int64_t kStart = seconds(1000);

    // --- Script: what the operations answer. Change only while the worker is idle
    // (after settle()) or from inside a hook.
    StatusSnapshot game;              // what a refresh reports
    std::optional<std::string> token; // the stored service token
    GameState detectedState = GameState::NotRunning;
    std::optional<StatusSnapshot> freshSnapshot; // snapshotForGameDir; `game` when empty
    bool localDeleteOk = true;
    std::string localDeleteError = "Could not delete the configured spray";
    bool tokenDeleteOk = true;
    LoginResult startResult{LoginStatus::Waiting, "", "https://service.test/v1/auth/start?request=x"};
    LoginResult pollResult{LoginStatus::Waiting, "", ""};
    bool recordOk = true;
    bool uploadOk = true;
    bool remoteDeleteOk = true;
    std::set<std::string> failingNames;            // lookups of these fail
    std::set<std::string> silentNames;             // lookups of these get no answer
    std::map<std::string, std::int64_t> slowNames; // lookups of these take this long to answer, not answerTime
    RevokedNames blocklist;                        // what an applied blocklist revokes
    std::vector<std::vector<std::string>> pipe;    // one batch per fetch, front first
    std::string throwOn;                           // a call whose text begins with this throws "boom"
    std::string noAnswerOn;                        // a service call whose text begins with this gets no answer
    std::int64_t answerTime = 0;                   // the clock's move while the service answers a call
    std::int64_t noAnswerTime = seconds(15);       // and while a call waits in vain: a request's deadline
    std::function<void()> onRefresh;               // runs on the worker, outside the lock
    std::function<void()> onUpload;
    std::function<void()> onStartLogin;
    std::function<void(const std::string& name)> onLookup;
    std::function<void()> onNotify; // runs on the worker after each notification

    static constexpr char kBaseUrl[] = "https://service.test";

    AgentEnvironment environment()
    {
        AgentEnvironment env;
        env.clock.now = [this] {
            std::lock_guard lock(m);
            return now;
        };
        env.clock.waitUntil = [this](std::condition_variable& wake, std::unique_lock<std::mutex>& agentLock,
                                     std::int64_t deadline, const std::function<bool()>& ready) {
            for (;;) {
                {
                    std::lock_guard lock(m);
                    if (ready() || now >= deadline) {
                        idle = false;
                        return;
                    }
                    if (!idle) {
                        idle = true;
                        idleDeadline = deadline;
                        ++idleCount;
                        changed.notify_all();
                    }
                }
                // The fake clock cannot signal the Agent's condition variable,
                // so look at it again shortly; posts still wake the wait at once.
                wake.wait_for(agentLock, std::chrono::milliseconds(1));
            }
        };
        env.refresh = [this](GameWatcher&, StatusSnapshot& out) {
            runHook(onRefresh);
            std::lock_guard lock(m);
            ++ticks;
            out = game;
        };
        env.snapshotForGameDir = [this](const std::filesystem::path& dir) {
            return record("fresh snapshot " + dir.generic_string(), freshSnapshot.value_or(game));
        };
        env.detectGameState = [this] { return record("detect", detectedState); };
        env.deleteConfiguredSpray = [this](const std::filesystem::path& dir, std::string* error) {
            std::lock_guard lock(m);
            log("delete local " + dir.generic_string());
            if (!localDeleteOk && error) *error = localDeleteError;
            return localDeleteOk;
        };
        env.readServiceToken = [this] {
            std::lock_guard lock(m);
            ++tokenReads;
            return token;
        };
        env.deleteServiceToken = [this] {
            std::lock_guard lock(m);
            log("delete token");
            if (tokenDeleteOk) token.reset();
            return tokenDeleteOk;
        };
        env.startLogin = [this](PendingLogin& pending, SteadyNanos startedAt) {
            EXPECT_EQ(startedAt, currentTime()) << "the sign-in deadline must follow the worker's clock";
            runHook(onStartLogin);
            std::lock_guard lock(m);
            log(std::string("start login ") + kBaseUrl);
            pending.requestId = std::string(64, 'a');
            pending.deadline = startedAt + seconds(300);
            return startResult;
        };
        env.pollLoginClaim = [this](PendingLogin& pending, SteadyNanos polledAt) {
            EXPECT_EQ(polledAt, currentTime()) << "the claim poll must read the worker's clock";
            if (serviceCall("poll " + pending.requestId.substr(0, 4), true) == SyncOutcome::NoAnswer)
                return LoginResult{LoginStatus::Waiting, "", ""};
            std::lock_guard lock(m);
            if (pollResult.status == LoginStatus::SignedIn) token = "token";
            return pollResult;
        };
        env.recordSelectedSpray = [this](const StatusSnapshot& s) { return record("record " + s.sprayHash, recordOk); };
        env.uploadSpray = [this](const StatusSnapshot& s) {
            runHook(onUpload);
            return serviceCall("upload " + s.sprayHash, uploadOk);
        };
        env.deleteRemoteSpray = [this] { return record("delete remote", remoteDeleteOk); };
        env.forgetUploadedSpray = [this] { record("forget uploaded", true); };
        env.downloadSprayByName = [this](const std::filesystem::path&, const SeenName& seen) {
            if (onLookup) onLookup(seen.name);
            std::lock_guard lock(m);
            const auto slow = slowNames.find(seen.name);
            return answer("lookup " + seen.name, failingNames.count(seen.name) == 0, silentNames.count(seen.name) > 0,
                          slow == slowNames.end() ? answerTime : slow->second);
        };
        env.applyBlocklist = [this](const std::filesystem::path& gameDir, RevokedNames& revoked) {
            const SyncOutcome outcome = serviceCall("blocklist " + gameDir.generic_string(), true);
            std::lock_guard lock(m);
            if (outcome == SyncOutcome::Succeeded) revoked = blocklist;
            return outcome;
        };
        return env;
    }

    std::function<std::vector<std::string>()> fetchSeenNames()
    {
        return [this] {
            std::lock_guard lock(m);
            log("fetch");
            if (pipe.empty()) return std::vector<std::string>{};
            std::vector<std::string> batch = std::move(pipe.front());
            pipe.erase(pipe.begin());
            return batch;
        };
    }

    std::function<void()> notify()
    {
        return [this] {
            {
                std::lock_guard lock(m);
                ++notifications;
            }
            runHook(onNotify);
        };
    }

    // Waits until the worker blocks in its wait with a deadline still ahead,
    // having blocked at least `count` times since it started.
    void settleAfter(int count)
    {
        std::unique_lock lock(m);
        const bool ok = changed.wait_for(lock, std::chrono::seconds(20), [&] { return idle && idleCount >= count; });
        ASSERT_TRUE(ok) << "the worker did not come to rest";
    }
    void settleFirst() { settleAfter(1); }
    // Runs `action` (which must wake the worker) and waits for the worker to rest again.
    template <class F>
    void act(F&& action)
    {
        const int before = idleCountNow();
        action();
        settleAfter(before + 1);
    }

    // Moves the clock to the worker's deadline and waits for it to rest again.
    void tick()
    {
        const int before = idleCountNow();
        {
            std::lock_guard lock(m);
            now = idleDeadline;
        }
        settleAfter(before + 1);
    }
    // Ticks until the clock has reached `time`, or a tick's wait failed.
    void runUntil(std::int64_t time)
    {
        while (currentTime() < time && !testing::Test::HasFatalFailure())
            tick();
    }
    // For a worker that may never rest (lookups always due, each answered
    // late): lets it run, moving the clock to its deadline whenever it rests,
    // until `done` holds for the calls made so far or the clock has reached
    // `time`. Returns whether `done` held.
    bool runUntilDone(std::int64_t time, const std::function<bool(const std::vector<Call>&)>& done)
    {
        std::unique_lock lock(m);
        while (!done(log_)) {
            if (now >= time) return false;
            if (idle) now = std::max(now, idleDeadline);
            const std::size_t callsBefore = log_.size();
            const int restsBefore = idleCount;
            const bool moved = changed.wait_for(lock, std::chrono::seconds(20),
                                                [&] { return log_.size() != callsBefore || idleCount != restsBefore; });
            if (!moved) {
                ADD_FAILURE() << "the worker neither called out nor came to rest";
                return false;
            }
        }
        return true;
    }
    // Moves the clock without waking a worker whose deadline is still ahead.
    void advanceBy(std::int64_t delta)
    {
        std::lock_guard lock(m);
        now += delta;
    }

    int idleCountNow()
    {
        std::lock_guard lock(m);
        return idleCount;
    }
    std::int64_t currentTime()
    {
        std::lock_guard lock(m);
        return now;
    }
    std::int64_t deadline()
    {
        std::lock_guard lock(m);
        return idleDeadline;
    }
    int notificationCount()
    {
        std::lock_guard lock(m);
        return notifications;
    }
    int tickCount()
    {
        std::lock_guard lock(m);
        return ticks;
    }
    int tokenReadCount()
    {
        std::lock_guard lock(m);
        return tokenReads;
    }

    // The calls whose text begins with `prefix`, oldest first.
    std::vector<Call> calls(const std::string& prefix = "")
    {
        std::lock_guard lock(m);
        std::vector<Call> result;
        for (const Call& call : log_)
            if (call.what.rfind(prefix, 0) == 0) result.push_back(call);
        return result;
    }
    std::vector<std::string> callTexts(const std::string& prefix = "")
    {
        std::vector<std::string> texts;
        for (const Call& call : calls(prefix))
            texts.push_back(call.what);
        return texts;
    }
    void clearCalls()
    {
        std::lock_guard lock(m);
        log_.clear();
    }

    // Lets a test change the script while the worker may run.
    template <class F>
    void edit(F&& change)
    {
        std::lock_guard lock(m);
        change(*this);
    }

private:
    template <class T>
    T record(const std::string& what, T result)
    {
        std::lock_guard lock(m);
        log(what);
        return result;
    }
    SyncOutcome serviceCall(const std::string& what, bool succeeds)
    {
        std::lock_guard lock(m);
        return answer(what, succeeds, false, answerTime);
    }
    // A call to the web service, with `m` held: recorded, and answered as
    // `succeeds` says after `takes` unless it is `silent` or the script gives
    // it no answer; the clock moves meanwhile.
    SyncOutcome answer(const std::string& what, bool succeeds, bool silent, std::int64_t takes)
    {
        log(what);
        if (silent || (!noAnswerOn.empty() && what.rfind(noAnswerOn, 0) == 0)) {
            now += noAnswerTime;
            return SyncOutcome::NoAnswer;
        }
        now += takes;
        return succeeds ? SyncOutcome::Succeeded : SyncOutcome::Failed;
    }
    void log(const std::string& what)
    {
        log_.push_back(Call{what, now, ticks});
        changed.notify_all();
        if (!throwOn.empty() && what.rfind(throwOn, 0) == 0) throw std::runtime_error("boom");
    }
    void runHook(const std::function<void()>& hook)
    {
        std::function<void()> copy;
        {
            std::lock_guard lock(m);
            copy = hook;
        }
        if (copy) copy();
    }

    std::mutex m;
    std::condition_variable changed;
    std::int64_t now = kStart;
    bool idle = false;
    std::int64_t idleDeadline = 0;
    int idleCount = 0;
    int notifications = 0;
    int ticks = 0;
    int tokenReads = 0;
    std::vector<Call> log_;
};

// An Agent on a FakeWorld, with a base script: the game found and running,
// with a spray, nobody signed in.
class WorkerTest : public ::testing::Test {
protected:
    WorkerTest()
    {
        world.game.gameDir = L"C:/Games/tf";
        world.game.gameState = GameState::Running;
        world.game.hasSpray = true;
        world.game.sprayHash = "h1";
        world.game.cacheName = "0badf00d";
        world.game.spraySize = 4096;
    }
    ~WorkerTest() override { stopAgent(); }

    // The worker may announce its first update before make_unique returns, so
    // the notify hook reaches the Agent only under agentMutex.
    void start()
    {
        launch();
        world.settleFirst();
    }
    // Starts the worker without waiting for its first tick.
    void launch()
    {
        std::lock_guard lock(agentMutex);
        agent = std::make_unique<Agent>(world.fetchSeenNames(), world.notify(), world.environment());
    }
    void stopAgent()
    {
        std::unique_ptr<Agent> stopping;
        {
            std::lock_guard lock(agentMutex);
            stopping = std::move(agent);
        }
        stopping.reset();
    }
    // Takes every update the moment it is announced, as the UI does.
    void takeEveryUpdate()
    {
        world.onNotify = [this] {
            std::optional<StatusUpdate> update;
            {
                std::lock_guard lock(agentMutex);
                if (!agent) return; // being stopped
                update = agent->takeUpdate();
            }
            ASSERT_TRUE(update.has_value());
            std::lock_guard lock(takenMutex);
            taken.push_back(std::move(*update));
        };
    }
    std::vector<StatusUpdate> updates()
    {
        std::lock_guard lock(takenMutex);
        return taken;
    }
    void post(AgentCommand command)
    {
        world.act([&] { agent->post(std::move(command)); });
    }
    // For the world's hooks, which run on the worker: its first step can come
    // before make_unique has returned.
    void postFromWorker(AgentCommand command)
    {
        std::lock_guard lock(agentMutex);
        if (agent) agent->post(std::move(command));
    }
    static AgentCommand command(CommandKind kind) { return AgentCommand{kind, {}, {}}; }

    DataFolderGuard dataFolder; // sign-out and the sync code write agent.log
    FakeWorld world;
    std::mutex takenMutex;
    std::vector<StatusUpdate> taken;
    std::mutex agentMutex;
    std::unique_ptr<Agent> agent; // declared last: stopped before what its worker calls into
};

} // namespace kestrava::test
