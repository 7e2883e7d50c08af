#include "monitor/watch.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "monitor/cache_name.h"

namespace kestrava::monitor {

TraceApi traceApi = {&StartTraceW, &OpenTraceW, &ControlTraceW, &ProcessTrace, &CloseTrace};

static_assert(sizeof(SessionProperties) == sizeof(EVENT_TRACE_PROPERTIES) + 256);

namespace {

struct PayloadLayout {
    size_t threadIdOffset;
    size_t pathOffset;
};

// Where the issuing thread and OpenPath sit in a file-create event.
std::optional<PayloadLayout> fileCreateLayout(const EVENT_HEADER& header)
{
    const size_t p = (header.Flags & EVENT_HEADER_FLAG_32_BIT_HEADER) ? 4 : 8;
    switch (header.EventDescriptor.Version) {
    case 2:
        return PayloadLayout{p, 3 * p + 12};
    case 3:
        return PayloadLayout{2 * p, 2 * p + 16};
    default:
        return std::nullopt;
    }
}

// OpenPath up to its NUL; nothing when the payload ends first.
std::optional<std::u16string> readOpenPath(const BYTE* data, size_t length, size_t offset)
{
    std::u16string path;
    for (size_t k = offset; k + 2 <= length; k += 2) {
        char16_t unit;
        std::memcpy(&unit, data + k, 2);
        if (unit == 0) return path;
        path.push_back(unit);
    }
    return std::nullopt;
}

std::uint32_t processIdOfThread(std::uint32_t threadId)
{
    const UniqueHandle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId));
    return thread ? GetProcessIdOfThread(thread.get()) : 0;
}

} // namespace

DWORD TraceSession::start()
{
    properties_ = {};
    EVENT_TRACE_PROPERTIES& header = properties_.header;
    header.Wnode.BufferSize = sizeof(properties_);
    header.Wnode.Guid = kSessionGuid;
    header.Wnode.ClientContext = 1;
    header.Wnode.Flags = WNODE_FLAG_TRACED_GUID;
    header.LogFileMode = EVENT_TRACE_SYSTEM_LOGGER_MODE | EVENT_TRACE_REAL_TIME_MODE;
    header.EnableFlags = EVENT_TRACE_FLAG_DISK_FILE_IO | EVENT_TRACE_FLAG_FILE_IO_INIT;
    header.LoggerNameOffset = offsetof(SessionProperties, loggerName);

    const ULONG status = traceApi.startTrace(&sessionHandle_, kSessionName, &header);
    if (status != ERROR_SUCCESS) return status;
    running_ = true;

    wchar_t loggerName[std::size(kSessionName)];
    std::memcpy(loggerName, kSessionName, sizeof(kSessionName));
    EVENT_TRACE_LOGFILEW logFile{};
    logFile.LoggerName = loggerName;
    logFile.ProcessTraceMode = PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD;
    logFile.EventRecordCallback = onEventRecord;
    logFile.Context = &state_;
    consumer = traceApi.openTrace(&logFile);
    if (consumer == INVALID_PROCESSTRACE_HANDLE) {
        const DWORD error = GetLastError();
        stop();
        return error;
    }
    return ERROR_SUCCESS;
}

TraceSession::~TraceSession()
{
    stop();
    close();
}

void TraceSession::stop()
{
    if (!std::exchange(running_, false)) return;
    traceApi.controlTrace(sessionHandle_, kSessionName, &properties_.header, EVENT_TRACE_CONTROL_STOP);
}

void TraceSession::close()
{
    if (consumer == INVALID_PROCESSTRACE_HANDLE) return;
    traceApi.closeTrace(std::exchange(consumer, INVALID_PROCESSTRACE_HANDLE));
}

void submitCacheName(MonitorState& state, std::uint32_t pid, const std::string& name)
{
    std::lock_guard lock(state.stateMutex);
    if (state.gameProcess.accept(pid)) state.nameQueue.push(name);
}

void WINAPI onEventRecord(PEVENT_RECORD event)
{
    const EVENT_HEADER& header = event->EventHeader;
    if (!IsEqualGUID(header.ProviderId, kFileIoGuid) || header.EventDescriptor.Opcode != kFileCreateOpcode) return;
    const std::optional<PayloadLayout> layout = fileCreateLayout(header);
    if (!layout || !event->UserData) return;

    const auto* data = static_cast<const BYTE*>(event->UserData);
    const size_t length = event->UserDataLength;
    if (length < layout->pathOffset + 2 || length < layout->threadIdOffset + 4) return;
    const std::optional<std::u16string> path = readOpenPath(data, length, layout->pathOffset);
    if (!path) return;
    const std::optional<std::string> name = cacheNameFromPath(*path);
    if (!name) return;

    std::uint32_t pid = header.ProcessId;
    if (pid == 0 || pid == 0xFFFFFFFF) {
        std::uint32_t threadId;
        std::memcpy(&threadId, data + layout->threadIdOffset, 4);
        pid = processIdOfThread(threadId);
        if (pid == 0) return;
    }
    submitCacheName(*static_cast<MonitorState*>(event->UserContext), pid, *name);
}

} // namespace kestrava::monitor
