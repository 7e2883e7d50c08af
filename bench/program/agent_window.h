#pragma once
// The agent's main window as the benches find and quit it.

#include <windows.h>

#include "agent/tray.h"

namespace kestrava::bench {

// The visible main window of process `processId`, or null.
inline HWND shownMainWindow(DWORD processId)
{
    for (HWND w = FindWindowExW(nullptr, nullptr, L"KestravaMainWindow", nullptr); w;
         w = FindWindowExW(nullptr, w, L"KestravaMainWindow", nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == processId && IsWindowVisible(w)) return w;
    }
    return nullptr;
}

} // namespace kestrava::bench
