#include "agent/tray.h"

#include "agent/base/handle.h"
#include "agent/shell_calls.h"
#include "agent/ui/modal_windows.h"
#include "agent/update_glue.h"

namespace kestrava {
namespace {

NOTIFYICONDATAW trayIconData{};

} // namespace

void addTrayIcon(HWND mainWindow, HICON icon)
{
    trayIconData = NOTIFYICONDATAW{};
    trayIconData.cbSize = sizeof(trayIconData);
    trayIconData.hWnd = mainWindow;
    trayIconData.uID = kTrayIconId;
    trayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    trayIconData.uCallbackMessage = WM_TRAY_NOTIFY;
    trayIconData.hIcon = icon;
    lstrcpynW(trayIconData.szTip, L"Kestrava", ARRAYSIZE(trayIconData.szTip));
    shellCalls().notifyIcon(NIM_ADD, trayIconData);
}

void setTrayTip(const std::wstring& tip)
{
    static_assert(ARRAYSIZE(NOTIFYICONDATAW{}.szTip) == kTrayTipMaxChars + 1);
    lstrcpynW(trayIconData.szTip, tip.c_str(), ARRAYSIZE(trayIconData.szTip));
    trayIconData.uFlags = NIF_TIP;
    shellCalls().notifyIcon(NIM_MODIFY, trayIconData);
}

void removeTrayIcon() { shellCalls().notifyIcon(NIM_DELETE, trayIconData); }

void showTrayMenu(HWND mainWindow)
{
    POINT cursor{};
    GetCursorPos(&cursor);
    const UniqueMenu owned(CreatePopupMenu());
    const HMENU menu = owned.get();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, ID_TRAY_OPEN, L"Open Kestrava");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, ID_TRAY_CHECK_UPDATES, L"Check for Updates...");
    AppendMenuW(menu, MF_STRING | (readAutoCheck() ? MF_CHECKED : MF_UNCHECKED), ID_TRAY_AUTO_CHECK,
                L"Check for Updates Automatically");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, ID_TRAY_ABOUT, L"About Kestrava...");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, ID_TRAY_QUIT, L"Quit");
    // The menu closes on a click elsewhere only while the program is in the
    // foreground; under a modal window, the main window would then keep the
    // keyboard while it cannot take input.
    bringTopModalWindowForward(mainWindow);
    shellCalls().trackMenu(menu, mainWindow, cursor);
    // Without it the next notification-area menu may close as soon as it opens.
    PostMessageW(mainWindow, WM_NULL, 0, 0);
}

} // namespace kestrava
