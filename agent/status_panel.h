#pragma once
// The main window's panel: the preview, the "Spray" group with its two lines
// and the Create and Delete buttons, the sign-in line, the Delete tip, and the
// texts of the tray tip. UI thread only.

#include <windows.h>

#include <cstdint>
#include <string>

#include "agent/base/records.h"

namespace kestrava {

inline constexpr int IDC_CREATE = 1004;
inline constexpr int IDC_DELETE = 1005;
inline constexpr int IDC_LOGIN = 1012;

inline constexpr int kClientWidth = 476; // at 96 DPI
inline constexpr int kClientHeight = 158;

// Creates the seven controls and the Delete tip; false, with the failed
// creation's error code left in GetLastError, when one of the seven cannot be
// made (a missing tip only disables the tip).
bool createMainControls(HWND mainWindow);
void destroyMainControls();
// Gives the Delete tip its maximum width at the current DPI.
void scaleDeleteTip();
void layoutMainControls(int width, int height);
// Makes the client area 476 x 158 scaled to the window's DPI.
void fitClientSize(HWND mainWindow);

void paintMainWindow(HDC dc);
void drawGroupFrame(HDC dc, const RECT& frame, const wchar_t* caption);
// WM_CTLCOLORSTATIC: the status label is red while it shows an error.
void colorStatusLabel(HDC dc, HWND control);

void trackDeleteTip(HWND mainWindow, int x, int y);
void hideDeleteTip();

void showStatus(const StatusSnapshot& s);

// "Kestrava", then the game line and the issues, one per line.
std::wstring trayTipText(const StatusSnapshot& s);
std::wstring joinIssues(const StatusSnapshot& s);
std::wstring formatByteSize(std::uint64_t bytes);

} // namespace kestrava
