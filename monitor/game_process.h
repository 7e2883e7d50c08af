#pragma once
// The one game process whose cache-file opens the queue holds.

#include <windows.h>

#include <cstdint>

#include "monitor/handle.h"
#include "monitor/name_queue.h"

namespace kestrava::monitor {

inline constexpr wchar_t kGameImageName[] = L"tf_win64.exe";

// Every member is called with the state mutex held.
class GameProcessTracker {
public:
    explicit GameProcessTracker(NameQueue& queue) : queue_(queue) {}

    // True when `pid` is the live tracked game, or a game process that is
    // adopted now (which empties the queue).
    bool accept(std::uint32_t pid);
    // Lets go of a tracked process that has ended and empties the queue.
    void pollExit();
    // Closes the tracked process handle, if any.
    void release();
    std::uint32_t pid() const { return pid_; }

private:
    NameQueue& queue_;
    std::uint32_t pid_ = 0;
    UniqueHandle process_;
};

} // namespace kestrava::monitor
