#include "agent/shell_calls.h"

#include "agent/ui/modal_windows.h"

namespace kestrava {
namespace {

ShellCalls current = systemShellCalls();

} // namespace

ShellCalls systemShellCalls()
{
    ShellCalls calls;
    calls.messageBox = [](HWND owner, const std::wstring& text, UINT type) {
        return modalMessageBox(owner, text, L"Kestrava", type);
    };
    calls.notifyIcon = [](DWORD action, NOTIFYICONDATAW& data) { return Shell_NotifyIconW(action, &data); };
    calls.trackMenu = [](HMENU menu, HWND owner, POINT at) {
        TrackPopupMenu(menu, TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr);
    };
    return calls;
}

const ShellCalls& shellCalls() { return current; }
void setShellCalls(ShellCalls calls) { current = std::move(calls); }

} // namespace kestrava
