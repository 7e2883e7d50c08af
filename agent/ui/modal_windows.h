#pragma once
// The program's own modal windows while they are open: the spray editor and
// the About dialog. Each disables the window it was opened over. What the
// program opens while one of them is open goes over the latest of them, so
// that neither its opening nor its end gives the main window back while the
// editor or the dialog is still open. UI thread only.

#include <windows.h>

namespace kestrava {

// Counts `window` as an open modal window for the object's life.
class OpenModalWindow {
public:
    explicit OpenModalWindow(HWND window);
    ~OpenModalWindow();
    OpenModalWindow(const OpenModalWindow&) = delete;
    OpenModalWindow& operator=(const OpenModalWindow&) = delete;

private:
    HWND window;
};

// The latest modal window still open, else `base` (the main window).
HWND topModalWindow(HWND base);

} // namespace kestrava
