#pragma once
// Kernel file-create events built byte by byte, for the trace callback.
// Fields the callback must not read hold sentinel bytes, and the code unit
// right before the path is zero, so a wrong offset loses the event.

#include <windows.h>

#include <evntcons.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/watch.h"

namespace kestrava::monitor::test {

inline constexpr BYTE kSentinel = 0xA5;

struct EventLayout {
    UCHAR version;
    size_t pointerSize;
    size_t threadIdOffset;
    size_t pathOffset;
};

// The four layouts of the file-create event, offsets as documented.
inline constexpr EventLayout kEventLayouts[] = {
    {2, 4, 4, 24},
    {2, 8, 8, 36},
    {3, 4, 8, 24},
    {3, 8, 16, 32},
};

struct SyntheticEvent {
    SyntheticEvent(const EventLayout& layout, std::uint32_t processId, std::uint32_t threadId,
                   const std::u16string& path, bool terminated = true)
    {
        payload.assign(layout.pathOffset + (path.size() + (terminated ? 1 : 0)) * 2, kSentinel);
        std::memcpy(payload.data() + layout.threadIdOffset, &threadId, 4);
        payload[layout.pathOffset - 2] = 0;
        payload[layout.pathOffset - 1] = 0;
        std::memcpy(payload.data() + layout.pathOffset, path.data(), path.size() * 2);
        if (terminated) {
            payload[payload.size() - 2] = 0;
            payload[payload.size() - 1] = 0;
        }

        EVENT_HEADER& header = record.EventHeader;
        header.ProviderId = kFileIoGuid;
        header.EventDescriptor.Opcode = kFileCreateOpcode;
        header.EventDescriptor.Version = layout.version;
        header.Flags = layout.pointerSize == 4 ? EVENT_HEADER_FLAG_32_BIT_HEADER : EVENT_HEADER_FLAG_64_BIT_HEADER;
        header.ProcessId = processId;
        header.ThreadId = 0xFFFFFFFF;
        attachPayload();
    }

    // Points the record at the payload again, after the payload changed.
    void attachPayload()
    {
        record.UserData = payload.data();
        record.UserDataLength = static_cast<USHORT>(payload.size());
    }

    std::vector<BYTE> payload;
    EVENT_RECORD record{};
};

} // namespace kestrava::monitor::test
