#include "agent/ui/modal_windows.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrava {
namespace {

// The latest last.
std::vector<const ModalWindowRecord*>& openModalWindows()
{
    static std::vector<const ModalWindowRecord*> records;
    return records;
}

void forget(const ModalWindowRecord& record)
{
    std::vector<const ModalWindowRecord*>& records = openModalWindows();
    records.erase(std::find(records.begin(), records.end(), &record));
}

// The record of a system call that has not made its window yet, and the
// window that window goes over.
struct AwaitedWindow {
    ModalWindowRecord* record = nullptr;
    HWND owner = nullptr;
};
AwaitedWindow awaited;

// The call's window is the first top-level window made over its owner.
LRESULT CALLBACK noteCreation(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && awaited.record) {
        const CREATESTRUCTW& created = *reinterpret_cast<const CBT_CREATEWNDW*>(lParam)->lpcs;
        if (!(created.style & WS_CHILD) && created.hwndParent == awaited.owner) {
            awaited.record->window = reinterpret_cast<HWND>(wParam);
            awaited = {};
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

OpenModalWindow::OpenModalWindow(HWND window) : record{window} { openModalWindows().push_back(&record); }

OpenModalWindow::~OpenModalWindow() { forget(record); }

ModalCall::ModalCall(HWND owner) : creationHook(SetWindowsHookExW(WH_CBT, noteCreation, nullptr, GetCurrentThreadId()))
{
    awaited = {&record, owner};
    openModalWindows().push_back(&record);
}

ModalCall::~ModalCall()
{
    if (awaited.record == &record) awaited = {};
    if (creationHook) UnhookWindowsHookEx(creationHook);
    forget(record);
}

HWND topModalWindow(HWND base)
{
    const std::vector<const ModalWindowRecord*>& records = openModalWindows();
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
