#pragma once
// The calls of the agent's windows that wait for the user or reach the
// shell: message boxes, the tray icon and its menu. The program uses the
// system's; tests put recorders in that answer for the user.

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

namespace kestrava {

struct ShellCalls {
    // MessageBoxW with the title "Kestrava", counted as an open modal window;
    // returns the button chosen.
    std::function<int(HWND owner, const std::wstring& text, UINT type)> messageBox;
    // Shell_NotifyIconW.
    std::function<BOOL(DWORD action, NOTIFYICONDATAW& data)> notifyIcon;
    // Shows the menu at `at`; the chosen item arrives at `owner` as WM_COMMAND.
    std::function<void(HMENU menu, HWND owner, POINT at)> trackMenu;
};

ShellCalls systemShellCalls();

// The calls in use; the system's until a test replaces them.
const ShellCalls& shellCalls();
void setShellCalls(ShellCalls calls);

} // namespace kestrava
