#include "monitor/pipe_server.h"

#include <windows.h>

#include <sddl.h>

#include <functional>
#include <mutex>
#include <string>
#include <system_error>

namespace kestrava::monitor {
namespace {

enum class IoResult { Succeeded, Failed, NoEvent };

// Runs one overlapped operation on `instance` with an event of its own and
// waits for it until it completes, the stop event is set or the I/O time-out
// passes; an operation that does not complete is cancelled and awaited, so
// the OVERLAPPED outlives it.
template <typename StartOperation>
IoResult completeOverlapped(HANDLE stopEvent, HANDLE instance, StartOperation startOperation, DWORD alsoSuccess)
{
    const UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return IoResult::NoEvent;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();

    if (startOperation(&overlapped)) return IoResult::Succeeded;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return error == alsoSuccess ? IoResult::Succeeded : IoResult::Failed;

    const HANDLE waitFor[2] = {stopEvent, event.get()};
    const DWORD wait = WaitForMultipleObjects(2, waitFor, FALSE, kPipeIoTimeoutMs);
    if (wait == WAIT_OBJECT_0 + 1) {
        DWORD transferred = 0;
        return GetOverlappedResult(instance, &overlapped, &transferred, FALSE) ? IoResult::Succeeded : IoResult::Failed;
    }
    CancelIoEx(instance, &overlapped);
    WaitForSingleObject(event.get(), INFINITE);
    return IoResult::Failed;
}

IoResult connect(HANDLE stopEvent, HANDLE instance)
{
    // A reader that came between creation (or the last disconnect) and this
    // call is connected already.
    return completeOverlapped(
        stopEvent, instance, [&](OVERLAPPED* overlapped) { return ConnectNamedPipe(instance, overlapped); },
        ERROR_PIPE_CONNECTED);
}

bool write(HANDLE stopEvent, HANDLE instance, const char* bytes, DWORD size)
{
    return completeOverlapped(
               stopEvent, instance,
               [&](OVERLAPPED* overlapped) { return WriteFile(instance, bytes, size, nullptr, overlapped); },
               ERROR_SUCCESS) == IoResult::Succeeded;
}

// Streams the backlog, then each new name, to one reader; a zero-byte probe
// per idle interval notices a reader that has gone.
void serveConnection(MonitorState& state, HANDLE instance)
{
    const HANDLE stopEvent = state.stopEvent.get();
    std::uint64_t cursor = 0;
    while (!state.stopRequested()) {
        std::vector<QueuedName> fresh;
        {
            std::unique_lock lock(state.stateMutex);
            const auto deadline = std::chrono::steady_clock::now() + kIdleProbeInterval;
            state.queueChanged.wait_until(
                lock, deadline, [&] { return state.stopRequested() || state.nameQueue.newestSequence() > cursor; });
            fresh = state.nameQueue.collectAfter(cursor);
        }
        if (fresh.empty()) {
            if (!write(stopEvent, instance, "", 0)) return;
        }
        for (const QueuedName& entry : fresh) {
            const std::string record = entry.name + '\n';
            if (!write(stopEvent, instance, record.data(), static_cast<DWORD>(record.size()))) return;
            cursor = entry.sequence;
        }
    }
}

} // namespace

void pipeInstanceThread(MonitorState& state, UniqueHandle instance)
{
    while (!state.stopRequested()) {
        const IoResult connected = connect(state.stopEvent.get(), instance.get());
        if (connected == IoResult::NoEvent) break;
        if (connected == IoResult::Succeeded) serveConnection(state, instance.get());
        DisconnectNamedPipe(instance.get());
    }
}

PipeServer::~PipeServer()
{
    closeInstances();
    joinThreads();
}

DWORD PipeServer::create()
{
    PSECURITY_DESCRIPTOR converted = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &converted, nullptr)) {
        return GetLastError();
    }
    const LocalMemory descriptor(converted);
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
    DWORD result = ERROR_SUCCESS;
    for (DWORD i = 0; i < kPipeInstanceCount; ++i) {
        const DWORD openMode =
            PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        UniqueHandle instance(CreateNamedPipeW(
            kPipeName, openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            kPipeInstanceCount, kPipeOutBufferBytes, 0, 0, &security));
        if (!instance) {
            result = GetLastError();
            closeInstances();
            break;
        }
        instances_[i] = std::move(instance);
    }
    return result;
}

void PipeServer::closeInstances()
{
    for (UniqueHandle& instance : instances_) {
        instance.reset();
    }
}

void PipeServer::startThreads()
{
    for (UniqueHandle& instance : instances_) {
        if (!instance) continue;
        try {
            threads_.emplace_back(pipeInstanceThread, std::ref(state_), std::move(instance));
        } catch (const std::system_error&) {
            // Without a thread the instance cannot be served: the pipe goes on
            // with one instance fewer.
            instance.reset();
        }
    }
}

void PipeServer::joinThreads()
{
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

} // namespace kestrava::monitor
