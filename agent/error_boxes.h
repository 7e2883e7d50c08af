#pragma once
// The error boxes of the agent's status updates. A box is modal, and updates
// keep arriving while it is open (its loop dispatches them), so a failure
// that repeats every tick must not stack box on box: one box is open at a
// time, later texts wait in order, and a text already open or waiting is not
// added again.

#include <windows.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kestrava {

class ErrorBoxes {
public:
    // Queues the texts and, unless a box is open already, shows every waiting
    // text one box after the other, each over the main window or over the
    // topmost modal window open over it then. Returns when the queue is
    // empty, or at once when called from inside an open box.
    void show(HWND mainWindow, const std::vector<std::wstring>& texts);
    // Forgets the waiting texts: the owner is being destroyed, which also
    // ends its open box.
    void clear();

private:
    std::optional<std::wstring> open;
    std::deque<std::wstring> waiting;
};

} // namespace kestrava
