/*
 * Declares, with C linkage and the __cdecl calling convention, the update library's functions that
 * the program calls, and the two callback function-pointer types it passes to them: one returning
 * int, one returning nothing.
 */
#pragma once
// The C interface of the update library, as the program calls it.

#ifdef __cplusplus
extern "C" {
#endif

typedef int(__cdecl* win_sparkle_can_shutdown_callback_t)(void);
typedef void(__cdecl* win_sparkle_shutdown_request_callback_t)(void);

void __cdecl win_sparkle_set_automatic_check_for_updates(int state);
void __cdecl win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t callback);
void __cdecl win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t callback);
void __cdecl win_sparkle_init(void);
void __cdecl win_sparkle_cleanup(void);
void __cdecl win_sparkle_check_update_with_ui(void);
void __cdecl win_sparkle_check_update_without_ui(void);

#ifdef __cplusplus
}
#endif
