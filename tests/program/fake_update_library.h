#pragma once
// Records the update library's calls for the in-process window tests.

#include <string>
#include <vector>

#include "platform/update/update.h"

namespace kestrava::test {

// "automatic 0", "init", "check silent", "check with ui", "cleanup", ...
std::vector<std::string>& updateLibraryCalls();
int updateLibraryCount(const std::string& call);
// The callbacks the program registered.
win_sparkle_can_shutdown_callback_t registeredCanShutdown();
win_sparkle_shutdown_request_callback_t registeredShutdownRequest();

} // namespace kestrava::test
