#include "agent/ui/modal_windows.h"

#include <algorithm>
#include <vector>

namespace kestrava {
namespace {

// The latest last.
std::vector<ModalWindowRecord*>& openModalWindows()
{
    static std::vector<ModalWindowRecord*> records;
    return records;
}

void forget(const ModalWindowRecord& record)
{
    std::vector<ModalWindowRecord*>& records = openModalWindows();
    records.erase(std::find(records.begin(), records.end(), &record));
}

// A system call's window is the first top-level window made over its owner
// while the call runs.
LRESULT CALLBACK noteCreation(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* created = code == HCBT_CREATEWND ? reinterpret_cast<const CBT_CREATEWNDW*>(lParam)->lpcs : nullptr;
    if (created && !(created->style & WS_CHILD)) {
        std::vector<ModalWindowRecord*>& records = openModalWindows();
        const auto awaiting =
            std::find_if(records.rbegin(), records.rend(), [created](const ModalWindowRecord* record) {
                return !record->window && record->owner == created->hwndParent;
            });
        if (awaiting != records.rend()) (*awaiting)->window = reinterpret_cast<HWND>(wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

OpenModalWindow::OpenModalWindow(HWND window) : record{window} { openModalWindows().push_back(&record); }

OpenModalWindow::~OpenModalWindow() { forget(record); }

ModalCall::ModalCall(HWND owner)
    : record{nullptr, owner}, creationHook(SetWindowsHookExW(WH_CBT, noteCreation, nullptr, GetCurrentThreadId()))
{
    openModalWindows().push_back(&record);
}

ModalCall::~ModalCall()
{
    if (creationHook) UnhookWindowsHookEx(creationHook);
    forget(record);
}

HWND topModalWindow(HWND base)
{
    const std::vector<ModalWindowRecord*>& records = openModalWindows();
    const auto open = std::find_if(records.rbegin(), records.rend(),
                                   [](const ModalWindowRecord* record) { return IsWindow(record->window); });
    return open != records.rend() ? (*open)->window : base;
}

void bringTopModalWindowForward(HWND base) { SetForegroundWindow(topModalWindow(base)); }

int modalMessageBox(HWND owner, const std::wstring& text, const wchar_t* title, UINT type)
{
    const ModalCall call(owner);
    return MessageBoxW(owner, text.c_str(), title, type);
}

} // namespace kestrava
