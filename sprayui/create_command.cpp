// The main window's Create command.
#include "sprayui/editor.h"

#include "agent/ui/modal_windows.h"

namespace sprayui {

void runCreateCommand(HWND mainWindow, const std::optional<kestrava::StatusSnapshot>& shownStatus,
                      const std::function<void()>& postRefresh, const EditorDialogs& dialogs)
{
    // Only one editor, and none under another modal window: the command
    // brings that window forward instead.
    if (kestrava::topModalWindow(mainWindow) != mainWindow) {
        kestrava::bringTopModalWindowForward(mainWindow);
        return;
    }
    if (!shownStatus || shownStatus->gameDir.empty()) {
        kestrava::modalMessageBox(mainWindow, L"Team Fortress 2 was not found.", L"Kestrava", MB_ICONERROR);
        return;
    }
    runEditor(mainWindow, *shownStatus, dialogs);
    // The game's configuration and spray may have changed meanwhile.
    postRefresh();
}

} // namespace sprayui
