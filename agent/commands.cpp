/*
 * Handles the main window's Create and About commands. Create runs the spray editor on the shown
 * status with a callback that posts Refresh to the agent.
 */
#include "agent/commands.h"

#include "agent/about.h"
#include "agent/main_window.h"
#include "sprayui/editor.h"

namespace kestrava {

void onCreateCommand()
{
    sprayui::runCreateCommand(mainWindow(), shownStatus(), [] {
        postToAgent(AgentCommand{CommandKind::Refresh, {}, {}});
    });
}

void onAboutCommand() { showAboutDialog(mainWindow()); }

} // namespace kestrava
