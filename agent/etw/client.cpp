#include "agent/etw/client.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "agent/base/log.h"

namespace kestrava::etw {

Client::Client(const wchar_t* pipeName) : pipeName(pipeName) {}

Client::~Client() = default;

std::vector<std::string> Client::poll()
{
    std::vector<std::string> names;
    if (!pipe) {
        // Identification only: whoever serves the pipe name must not be able
        // to act as the user.
        pipe.reset(CreateFileW(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (!pipe) {
            if (!unavailableLogged) {
                writeLog(LogCategory::Agent, "ETW: service unavailable");
                unavailableLogged = true;
            }
            return names;
        }
        writeLog(LogCategory::Agent, "ETW: connected");
        unavailableLogged = false;
        decoder.reset();
    }

    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
        pipe.reset();
        return names;
    }
    // Only what is already there, and no more than one poll's share: bytes
    // arriving meanwhile, and the rest of a flood, wait for the next call.
    std::uint8_t buffer[kReadChunkBytes];
    std::size_t left = std::min<std::size_t>(waiting, kPollReadBytes);
    while (left != 0) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(left, kReadChunkBytes));
        if (!ReadFile(pipe.get(), buffer, want, &got, nullptr) || got == 0) {
            pipe.reset();
            return names;
        }
        for (auto& name : decoder.feed({buffer, got}))
            names.push_back(std::move(name));
        left -= got;
    }
    return names;
}

} // namespace kestrava::etw
