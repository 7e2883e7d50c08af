#include "agent/commands.h"

#include "agent/about.h"
#include "agent/main_window.h"
#include "agent/shell_calls.h"

namespace kestrava {

void onCreateCommand()
{
    const std::optional<StatusSnapshot>& status = shownStatus();
    if (!status || status->gameDir.empty()) {
        shellCalls().messageBox(mainWindow(), L"Team Fortress 2 was not found.", MB_ICONERROR);
        return;
    }
    // The spray editor is not in this program yet; it opens here.
}

void onAboutCommand() { showAboutDialog(mainWindow()); }

} // namespace kestrava
