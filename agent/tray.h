#pragma once
// The notification-area icon of the main window and its menu.

#include <windows.h>

#include <string>

namespace kestrava {

inline constexpr UINT WM_TRAY_NOTIFY = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;
inline constexpr std::size_t kTrayTipMaxChars = 127;

inline constexpr UINT ID_TRAY_OPEN = 2001;
inline constexpr UINT ID_TRAY_CHECK_UPDATES = 2002;
inline constexpr UINT ID_TRAY_AUTO_CHECK = 2003;
inline constexpr UINT ID_TRAY_ABOUT = 2006;
inline constexpr UINT ID_TRAY_QUIT = 2007;

// Adds the icon with the tip "Kestrava" (again after the shell restarted).
void addTrayIcon(HWND mainWindow, HICON icon);
// Replaces the tip with at most its first 127 characters.
void setTrayTip(const std::wstring& tip);
void removeTrayIcon();

// The tray menu at the cursor; the chosen item arrives as WM_COMMAND.
void showTrayMenu(HWND mainWindow);

} // namespace kestrava
