// Stands in for the update library until it is part of the build: no checks.

#include "agent/update_library.h"

extern "C" {
void win_sparkle_set_automatic_check_for_updates(int) {}
void win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t) {}
void win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t) {}
void win_sparkle_init() {}
void win_sparkle_cleanup() {}
void win_sparkle_check_update_with_ui() {}
void win_sparkle_check_update_without_ui() {}
}
