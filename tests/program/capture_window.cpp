// capture_window CLASS OUTPUT.png [SECONDS]: waits for a visible top-level
// window of CLASS (at most SECONDS, 20 by default), captures its client area
// and writes it as PNG. Exit code 0 on success. Used by scripts/run.

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "tests/support/window_capture.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: capture_window CLASS OUTPUT.png [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 3 ? _wtoi(argv[3]) : 20;
    HWND window = nullptr;
    for (int waited = 0; waited < seconds * 1000 && !window; waited += 100) {
        const HWND found = FindWindowW(argv[1], nullptr);
        if (found && IsWindowVisible(found))
            window = found;
        else
            Sleep(100);
    }
    if (!window) {
        std::fwprintf(stderr, L"capture_window: no visible window of class %ls\n", argv[1]);
        return 1;
    }
    Sleep(500); // let it finish drawing
    return kestrava::test::savePng(kestrava::test::captureWindow(window, kestrava::test::CaptureSource::Screen),
                                   argv[2])
               ? 0
               : 1;
}
