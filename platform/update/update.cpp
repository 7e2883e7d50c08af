// The exported functions over one process-wide Updater.

#include "platform/update/update.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/update/updater.h"

namespace {

std::atomic<win_sparkle_can_shutdown_callback_t> canShutdownCallback{nullptr};
std::atomic<win_sparkle_shutdown_request_callback_t> shutdownRequestCallback{nullptr};
std::mutex updaterMutex;
std::unique_ptr<kestrava::update::Updater> updater;

void check(bool interactive)
{
    std::lock_guard lock(updaterMutex);
    if (updater) updater->check(interactive);
}

} // namespace

extern "C" {

void win_sparkle_set_automatic_check_for_updates(int) {}

void win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t callback)
{
    canShutdownCallback = callback;
}

void win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t callback)
{
    shutdownRequestCallback = callback;
}

void win_sparkle_init(void)
{
    using namespace kestrava::update;
    std::lock_guard lock(updaterMutex);
    if (updater) return;
    Host host;
    host.canShutdown = [] {
        const win_sparkle_can_shutdown_callback_t callback = canShutdownCallback;
        return !callback || callback() != 0;
    };
    host.requestShutdown = [] {
        if (const win_sparkle_shutdown_request_callback_t callback = shutdownRequestCallback) callback();
    };
    updater = std::make_unique<Updater>(readModuleSettings(GetModuleHandleW(nullptr)), dialogUi(), std::move(host));
}

void win_sparkle_check_update_without_ui(void) { check(false); }

void win_sparkle_check_update_with_ui(void) { check(true); }

void win_sparkle_cleanup(void)
{
    std::unique_ptr<kestrava::update::Updater> ending;
    {
        std::lock_guard lock(updaterMutex);
        ending = std::move(updater);
    }
    ending.reset();
}

} // extern "C"
