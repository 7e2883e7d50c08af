#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "monitor/pipe_server.h"
#include "monitor/service.h"

namespace kestrava::monitor {

int runListenMode()
{
    HANDLE pipe = CreateFileW(kPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "Could not connect to pipe: %lu\n", error);
        return 1;
    }
    // The records go out byte for byte: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    char buffer[1024];
    DWORD received = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &received, nullptr) && received > 0) {
        std::fwrite(buffer, 1, received, stdout);
        std::fflush(stdout);
    }
    CloseHandle(pipe);
    return 0;
}

} // namespace kestrava::monitor
