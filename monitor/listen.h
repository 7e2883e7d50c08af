#pragma once
// The --listen console mode.

namespace kestrava::monitor {

// Copies the pipe stream to standard output; 0 when it ended, 1 when the
// pipe cannot be opened.
int runListenMode();

} // namespace kestrava::monitor
