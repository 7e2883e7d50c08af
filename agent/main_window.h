#pragma once
// The main window: its procedure, the UI's copy of the last snapshot, the
// Agent it posts to, and the start-up and shutdown of the program around it.
// UI thread only.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "agent/agent.h"
#include "agent/base/records.h"

namespace kestrava {

inline constexpr UINT WM_AGENT_UPDATE = WM_APP + 2;
inline constexpr wchar_t kMainWindowClass[] = L"KestravaMainWindow";

// Registers "KestravaMainWindow" with `icon` as large and small icon; the
// icon is also the tray icon.
bool registerMainWindowClass(HINSTANCE instance, HICON icon);
// Creates the hidden main window at its 96-DPI size; its WM_CREATE builds the
// panel. Null on failure, with the error code of the failing step.
HWND createMainWindow(HINSTANCE instance);
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

HWND mainWindow();
void showMainWindow();

// The one Agent. setAgent stops and deletes one held already.
void setAgent(std::unique_ptr<Agent> agent);
std::unique_ptr<Agent> takeAgent();
void postToAgent(AgentCommand command);
// Posts WM_AGENT_UPDATE to `window`; the Agent's notify callback.
std::function<void()> notifyUi(HWND window);

// The last snapshot the UI took; empty until the first update.
const std::optional<StatusSnapshot>& shownStatus();

// Start-up up to the shown window: common controls, UI resources, icon,
// window classes, the main window at its monitor's DPI, the tray icon. Logs a
// failure and returns null.
HWND openMainWindow(HINSTANCE instance);
// Until WM_QUIT, with dialog navigation for `window`.
void runMessageLoop(HWND window);
// wWinMain: single instance, window, Agent, updater, loop; the exit code.
int runAgentProgram(HINSTANCE instance);

} // namespace kestrava
