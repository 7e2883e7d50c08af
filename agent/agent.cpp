#include "agent/agent.h"

#include <chrono>
#include <exception>
#include <utility>

namespace kestrava {

WorkerClock steadyWorkerClock()
{
    using std::chrono::steady_clock;
    WorkerClock clock;
    clock.now = steadyNow;
    clock.waitUntil = [](std::condition_variable& wake, std::unique_lock<std::mutex>& lock, std::int64_t deadline,
                         const std::function<bool()>& ready) {
        const auto until = steady_clock::time_point(
            std::chrono::duration_cast<steady_clock::duration>(std::chrono::nanoseconds(deadline)));
        wake.wait_until(lock, until, ready);
    };
    return clock;
}

Agent::Agent(std::function<std::vector<std::string>()> fetchSeenNames, std::function<void()> notify,
             AgentEnvironment environment)
    : fetchSeenNames(std::move(fetchSeenNames)), notify(std::move(notify)), env(std::move(environment)),
      watcher(env.clock.now)
{
    thread = std::thread(&Agent::run, this);
}

Agent::~Agent() { stop(); }

void Agent::post(AgentCommand command)
{
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        commands.push_back(std::move(command));
    }
    wake.notify_one();
}

std::optional<StatusUpdate> Agent::takeUpdate()
{
    std::lock_guard lock(mutex);
    std::optional<StatusUpdate> result = std::move(update);
    update.reset();
    return result;
}

void Agent::stop()
{
    {
        std::lock_guard lock(mutex);
        stopping.exchange(true);
    }
    exchangesStop.raise();
    wake.notify_one();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex);
    commands.clear();
    update.reset();
}

void Agent::run()
{
    const http::StopSignal::Binding bound(exchangesStop);
    std::int64_t deadline = env.clock.now();
    for (;;) {
        if (stopping) return;
        std::optional<AgentCommand> command;
        {
            std::unique_lock lock(mutex);
            env.clock.waitUntil(wake, lock, deadline, [this] { return stopping || !commands.empty(); });
            if (stopping) return;
            if (!commands.empty()) {
                command = std::move(commands.front());
                commands.pop_front();
            }
        }

        tokenKnown.reset();
        std::optional<std::string> failure;
        try {
            if (command) {
                execute(*command);
                publish(snapshot());
            } else {
                runTick();
            }
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unexpected error";
        }
        if (failure) {
            // The text reaches the user; the default snapshot reads as "game not
            // found" until the next tick publishes real state.
            pendingMessages.push_back(std::move(*failure));
            StatusSnapshot failed;
            failed.loginPending = pendingLogin.has_value();
            publish(std::move(failed));
        }

        if (!command) deadline = workDue ? env.clock.now() : env.clock.now() + kTickInterval;
    }
}

void Agent::runTick()
{
    workDue = false;
    StatusSnapshot s = snapshot();
    // The game and spray state first, before the slower web requests.
    publish(s);
    syncStep(s);
    showSignIn(s);
    publish(std::move(s)); // clears `uploaded` unless signed in
}

StatusSnapshot Agent::snapshot()
{
    StatusSnapshot s;
    env.refresh(watcher, s);
    showSignIn(s);
    return s;
}

void Agent::showSignIn(StatusSnapshot& s)
{
    s.signedIn = tokenStored();
    s.loginPending = pendingLogin.has_value();
}

void Agent::publish(StatusSnapshot s)
{
    if (stopping) return;
    // The uploaded marker only counts while signed in; without this the first
    // publication of a tick would show it and the last one hide it again.
    if (!s.signedIn) s.uploaded = false;
    if (lastPublished && *lastPublished == s && pendingMessages.empty()) return;
    lastPublished = s;

    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex);
        wasEmpty = !update.has_value();
        if (wasEmpty) update.emplace();
        update->status = std::move(s);
        for (std::string& message : pendingMessages)
            update->messages.push_back(std::move(message));
        pendingMessages.clear();
    }
    if (wasEmpty) notify();
}

bool Agent::tokenStored()
{
    if (!tokenKnown) tokenKnown = env.readServiceToken().has_value();
    return *tokenKnown;
}

void Agent::tokenMayHaveChanged() { tokenKnown.reset(); }

bool Agent::interrupted()
{
    std::lock_guard lock(mutex);
    return stopping || !commands.empty();
}

} // namespace kestrava
