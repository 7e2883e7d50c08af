#pragma once
// The main window's commands that open modal windows of their own.

namespace kestrava {

// Create (the button): the spray editor, or an error box without a game folder.
void onCreateCommand();
// About Kestrava... (the tray menu): the About dialog.
void onAboutCommand();

} // namespace kestrava
