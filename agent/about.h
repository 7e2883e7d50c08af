#pragma once
// The About dialog: icon, product name, version and the third-party notices.

#include <windows.h>

#include <string>
#include <string_view>

#include "resources/resource.h"

namespace kestrava {

// Runs the dialog modally, owned by `owner`; returns when it has ended. While
// it is open already, brings it forward instead.
void showAboutDialog(HWND owner);
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The notices resource as text for a multi-line edit control.
std::wstring loadNoticesText();
// Every line end (LF, CR LF or LF CR) as one CR LF; a lone CR dropped.
std::wstring withCrLfLineEnds(std::wstring_view text);

} // namespace kestrava
