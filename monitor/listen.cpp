#include "monitor/listen.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "monitor/handle.h"
#include "monitor/pipe_server.h"

namespace kestrava::monitor {

int runListenMode()
{
    // Identification only: whoever serves the pipe name must not be able to
    // act as the user.
    const UniqueHandle pipe(CreateFileW(kPipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "Could not connect to pipe: %lu\n", error);
        return 1;
    }
    // The records go out byte for byte: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    char buffer[1024];
    DWORD received = 0;
    while (ReadFile(pipe.get(), buffer, sizeof(buffer), &received, nullptr) && received > 0) {
        std::fwrite(buffer, 1, received, stdout);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace kestrava::monitor
