// The main window's Create command.
#include "sprayui/editor.h"

namespace sprayui {

void runCreateCommand(HWND mainWindow, const std::optional<kestrava::StatusSnapshot>& shownStatus,
                      const std::function<void()>& postRefresh, const EditorDialogs& dialogs)
{
    if (!shownStatus || shownStatus->gameDir.empty()) {
        MessageBoxW(mainWindow, L"Team Fortress 2 was not found.", L"Kestrava", MB_ICONERROR);
        return;
    }
    runEditor(mainWindow, *shownStatus, dialogs);
    // The game's configuration and spray may have changed meanwhile.
    postRefresh();
}

} // namespace sprayui
