#pragma once
// The program's own modal windows while they are open: the spray editor, the
// About dialog, and the file dialogs and message boxes opened over them or
// over the main window. Each disables the window it was opened over. What the
// program opens while one of them is open goes over the topmost, so that
// neither its opening nor its end (Wine's EndDialog enables the owner
// unconditionally) enables a window that another modal window still covers.
// UI thread only.

#include <windows.h>

#include <string>

namespace kestrava {

// One open modal window as the list holds it.
struct ModalWindowRecord {
    // Null until the system call that makes it has made it.
    HWND window = nullptr;
    // Meanwhile, the window it is made over.
    HWND owner = nullptr;
};

// Counts `window` as an open modal window for the object's life.
class OpenModalWindow {
public:
    explicit OpenModalWindow(HWND window);
    ~OpenModalWindow();
    OpenModalWindow(const OpenModalWindow&) = delete;
    OpenModalWindow& operator=(const OpenModalWindow&) = delete;

private:
    ModalWindowRecord record;
};

// Counts the window that a system call makes over `owner` while the object
// lives (a message box, a common dialog, whose window is known only once
// made): create it just before the call.
class ModalCall {
public:
    explicit ModalCall(HWND owner);
    ~ModalCall();
    ModalCall(const ModalCall&) = delete;
    ModalCall& operator=(const ModalCall&) = delete;

private:
    ModalWindowRecord record;
    HHOOK creationHook;
};

// The topmost modal window still open, else `base` (the main window).
HWND topModalWindow(HWND base);
// Gives the keyboard to the window that can take it: the topmost modal
// window, else `base`. The one under a modal window is disabled.
void bringTopModalWindowForward(HWND base);

// MessageBoxW over `owner`, counted as an open modal window while it shows.
int modalMessageBox(HWND owner, const std::wstring& text, const wchar_t* title, UINT type);

} // namespace kestrava
