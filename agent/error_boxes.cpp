#include "agent/error_boxes.h"

#include <algorithm>

#include "agent/shell_calls.h"
#include "agent/ui/modal_windows.h"

namespace kestrava {

void ErrorBoxes::show(HWND mainWindow, const std::vector<std::wstring>& texts)
{
    for (const std::wstring& text : texts) {
        if (open == text || std::find(waiting.begin(), waiting.end(), text) != waiting.end()) continue;
        waiting.push_back(text);
    }
    if (open) return; // the call that opened it shows the rest
    while (!waiting.empty()) {
        open = std::move(waiting.front());
        waiting.pop_front();
        // A box owned by a window that another one disabled would enable it
        // again when it ends (Wine does), and the user could open a second
        // editor under the first, or use the editor under its own dialog.
        shellCalls().messageBox(topModalWindow(mainWindow), *open, MB_ICONERROR);
        open.reset();
    }
}

void ErrorBoxes::clear() { waiting.clear(); }

} // namespace kestrava
