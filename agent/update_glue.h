#pragma once
// The program's side of the update library: the AutoCheck setting, the
// daily silent check and the library's request to quit.

#include <windows.h>

namespace kestrava {

inline constexpr UINT WM_UPDATER_QUIT = WM_APP + 4;
inline constexpr UINT_PTR IDT_UPDATE_CHECK = 2;
inline constexpr UINT kUpdateCheckMilliseconds = 86'400'000; // 24 hours

inline constexpr wchar_t kSettingsKey[] = L"Software\\Quorvane\\Kestrava";
inline constexpr wchar_t kAutoCheckValue[] = L"AutoCheck";

// True unless the setting holds a REG_DWORD 0 (missing or unreadable is on).
bool readAutoCheck();
// Flips the setting and starts (with a check at once) or stops the daily timer.
void toggleAutoCheck();

// `window` receives WM_UPDATER_QUIT and owns the daily timer.
void initUpdater(HWND window);
void onUpdateTimer();
void checkForUpdatesWithUi();
void shutdownUpdater();
// Called by the library, from any thread, when the program must end.
void onUpdaterShutdownRequest();

} // namespace kestrava
