#pragma once
// The About dialog: icon, product name, version and the third-party notices.

#include <windows.h>

#include <string>
#include <string_view>

namespace kestrava {

inline constexpr int IDD_ABOUT = 301;
inline constexpr int IDR_NOTICES = 200;
inline constexpr int IDC_ABOUT_ICON = 3101;
inline constexpr int IDC_ABOUT_TITLE = 3102;
inline constexpr int IDC_ABOUT_VERSION = 3103;
inline constexpr int IDC_ABOUT_NOTICES = 3104;
inline constexpr int IDC_ABOUT_CLOSE = 3105;

// Runs the dialog modally, owned by `owner`; returns when it has ended.
void showAboutDialog(HWND owner);
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The notices resource as text for a multi-line edit control.
std::wstring loadNoticesText();
// Every line end (LF, CR LF or LF CR) as one CR LF; a lone CR dropped.
std::wstring withCrLfLineEnds(std::wstring_view text);

} // namespace kestrava
