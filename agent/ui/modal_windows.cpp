#include "agent/ui/modal_windows.h"

#include <algorithm>
#include <vector>

namespace kestrava {
namespace {

// The latest last.
std::vector<HWND>& openModalWindows()
{
    static std::vector<HWND> windows;
    return windows;
}

} // namespace

OpenModalWindow::OpenModalWindow(HWND window) : window(window) { openModalWindows().push_back(window); }

OpenModalWindow::~OpenModalWindow()
{
    std::vector<HWND>& windows = openModalWindows();
    windows.erase(std::find(windows.begin(), windows.end(), window));
}

HWND topModalWindow(HWND base)
{
    const std::vector<HWND>& windows = openModalWindows();
    const auto open = std::find_if(windows.rbegin(), windows.rend(), [](HWND window) { return IsWindow(window); });
    return open != windows.rend() ? *open : base;
}

} // namespace kestrava
