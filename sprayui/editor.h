#pragma once
// The spray editor: a modal window over the main window in which the user
// loads inputs, edits the output settings and exports a spray into the game.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "agent/base/records.h"

namespace sprayui {

// The two common dialogs, replaceable so tests can answer them.
struct EditorDialogs {
    // The chosen input files; empty when the user cancels.
    std::function<std::vector<std::filesystem::path>(HWND owner)> chooseInputFiles;
    // The chosen export path, starting at folder (may be empty) with the
    // default path filled in; nothing when the user cancels.
    std::function<std::optional<std::filesystem::path>(HWND owner, const std::filesystem::path& folder,
                                                       const std::filesystem::path& defaultPath)>
        chooseExportPath;
};

// The real open and save dialogs.
EditorDialogs systemDialogs();

// Shows the editor modally over owner and returns when it has closed; the
// owner stays disabled meanwhile, whatever enables it. Only the snapshot's
// game folder is used. A WM_QUIT that ends the editor is posted again for the
// caller's loop.
void runEditor(HWND owner, const kestrava::StatusSnapshot& snapshot);
void runEditor(HWND owner, const kestrava::StatusSnapshot& snapshot, const EditorDialogs& dialogs);

// Whether the job of an editor that closed with the program still runs: one
// that did not stop when cancelled, sitting in a call that nothing
// interrupts. The program then ends without waiting for it.
bool editorJobStillRunning();

// The main window's Create command: the editor with the shown snapshot's game
// folder, then postRefresh; without a snapshot or game folder an error box
// "Team Fortress 2 was not found." and nothing else. While the editor or
// another of the program's modal windows is open, it brings the topmost of
// them forward and does nothing else.
void runCreateCommand(HWND mainWindow, const std::optional<kestrava::StatusSnapshot>& shownStatus,
                      const std::function<void()>& postRefresh, const EditorDialogs& dialogs = systemDialogs());

} // namespace sprayui
