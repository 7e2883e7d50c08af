#pragma once
// Kestrava's update library: checks the update feed and installs a signed
// newer version. The feed URL, the Ed25519 key and the running version come
// from the program's own resources (APPCAST/FEEDURL, EDDSA/EDDSAPUB and the
// version block); calls pass none of them.

#ifdef __cplusplus
extern "C" {
#endif

// Answers non-zero when the program may be shut down for an install; called
// on the library's own thread, after the download checked out and was saved,
// just before the installer starts.
typedef int (*win_sparkle_can_shutdown_callback_t)(void);
// Asks the program to end so that the installer can replace it; called on the
// library's own thread.
typedef void (*win_sparkle_shutdown_request_callback_t)(void);

// The library schedules no checks of its own: any value leaves checks to the
// calls below.
void win_sparkle_set_automatic_check_for_updates(int state);
void win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t callback);
void win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t callback);

// Reads the settings from the resources; call once before any check.
void win_sparkle_init(void);

// A check on the library's thread. Up to date or failed: one debug-output line
// and nothing shown. A newer version: the user is asked to install it.
void win_sparkle_check_update_without_ui(void);
// The same, but the outcome is always shown in a dialog.
void win_sparkle_check_update_with_ui(void);

// Ends a running check (closing its dialog) and waits for it.
void win_sparkle_cleanup(void);

#ifdef __cplusplus
}
#endif
