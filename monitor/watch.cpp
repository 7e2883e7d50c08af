#include "monitor/watch.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "monitor/cache_name.h"

namespace kestrava::monitor {

TraceApi traceApi = {&StartTraceW, &OpenTraceW, &ControlTraceW, &ProcessTrace, &CloseTrace};

std::mutex stateMutex;
std::condition_variable queueChanged;
NameQueue nameQueue(queueChanged);
GameProcessTracker gameProcess(nameQueue);

static_assert(sizeof(SessionProperties) == sizeof(EVENT_TRACE_PROPERTIES) + 256);

namespace {

constexpr size_t kImageNameBufferUnits = 32768;

struct PayloadLayout {
    size_t threadIdOffset;
    size_t pathOffset;
};

// Where the issuing thread and OpenPath sit in a file-create event.
std::optional<PayloadLayout> fileCreateLayout(const EVENT_HEADER& header)
{
    const size_t p = (header.Flags & EVENT_HEADER_FLAG_32_BIT_HEADER) ? 4 : 8;
    switch (header.EventDescriptor.Version) {
    case 2: return PayloadLayout{p, 3 * p + 12};
    case 3: return PayloadLayout{2 * p, 2 * p + 16};
    default: return std::nullopt;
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

uint32_t processIdOfThread(uint32_t threadId)
{
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
    if (!thread) return 0;
    const DWORD pid = GetProcessIdOfThread(thread);
    CloseHandle(thread);
    return pid;
}

bool isGameImage(std::wstring_view imagePath)
{
    const size_t slash = imagePath.find_last_of(L"\\/");
    const std::wstring_view baseName = slash == std::wstring_view::npos ? imagePath : imagePath.substr(slash + 1);
    return CompareStringOrdinal(baseName.data(), static_cast<int>(baseName.size()), kGameImageName, -1, TRUE) ==
           CSTR_EQUAL;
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

    wchar_t loggerName[std::size(kSessionName)];
    std::memcpy(loggerName, kSessionName, sizeof(kSessionName));
    EVENT_TRACE_LOGFILEW logFile{};
    logFile.LoggerName = loggerName;
    logFile.ProcessTraceMode = PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD;
    logFile.EventRecordCallback = onEventRecord;
    consumer = traceApi.openTrace(&logFile);
    if (consumer == INVALID_PROCESSTRACE_HANDLE) {
        const DWORD error = GetLastError();
        stop();
        return error;
    }
    return ERROR_SUCCESS;
}

void TraceSession::stop()
{
    traceApi.controlTrace(sessionHandle_, kSessionName, &properties_.header, EVENT_TRACE_CONTROL_STOP);
}

void TraceSession::close()
{
    traceApi.closeTrace(consumer);
}

bool GameProcessTracker::accept(uint32_t pid)
{
    if (process_ && pid_ == pid && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) return true;

    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    std::wstring image(kImageNameBufferUnits, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &length) ||
        !isGameImage(std::wstring_view(image.data(), length))) {
        CloseHandle(process);
        return false;
    }
    release();
    pid_ = pid;
    process_ = process;
    queue_.clear();
    return true;
}

void GameProcessTracker::pollExit()
{
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        release();
        queue_.clear();
    }
}

void GameProcessTracker::release()
{
    if (process_) CloseHandle(process_);
    process_ = nullptr;
    pid_ = 0;
}

void submitCacheName(uint32_t pid, const std::string& name)
{
    std::lock_guard lock(stateMutex);
    if (gameProcess.accept(pid)) nameQueue.push(name);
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

    uint32_t pid = header.ProcessId;
    if (pid == 0 || pid == 0xFFFFFFFF) {
        uint32_t threadId;
        std::memcpy(&threadId, data + layout->threadIdOffset, 4);
        pid = processIdOfThread(threadId);
        if (pid == 0) return;
    }
    submitCacheName(pid, *name);
}

} // namespace kestrava::monitor
