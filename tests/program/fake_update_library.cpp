#include "tests/program/fake_update_library.h"

#include <algorithm>

namespace kestrava::test {
namespace {

win_sparkle_can_shutdown_callback_t canShutdown = nullptr;
win_sparkle_shutdown_request_callback_t shutdownRequest = nullptr;

} // namespace

std::vector<std::string>& updateLibraryCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

int updateLibraryCount(const std::string& call)
{
    const std::vector<std::string>& calls = updateLibraryCalls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

win_sparkle_can_shutdown_callback_t registeredCanShutdown() { return canShutdown; }
win_sparkle_shutdown_request_callback_t registeredShutdownRequest() { return shutdownRequest; }

} // namespace kestrava::test

using kestrava::test::updateLibraryCalls;

extern "C" {
void win_sparkle_set_automatic_check_for_updates(int state)
{
    updateLibraryCalls().push_back("automatic " + std::to_string(state));
}
void win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t callback)
{
    kestrava::test::canShutdown = callback;
    updateLibraryCalls().push_back("can shutdown callback");
}
void win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t callback)
{
    kestrava::test::shutdownRequest = callback;
    updateLibraryCalls().push_back("shutdown request callback");
}
void win_sparkle_init() { updateLibraryCalls().push_back("init"); }
void win_sparkle_cleanup() { updateLibraryCalls().push_back("cleanup"); }
void win_sparkle_check_update_with_ui() { updateLibraryCalls().push_back("check with ui"); }
void win_sparkle_check_update_without_ui() { updateLibraryCalls().push_back("check silent"); }
}
