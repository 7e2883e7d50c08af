#include "monitor/pipe_server.h"

#include <windows.h>

#include <sddl.h>

#include <mutex>
#include <string>
#include <system_error>

#include "monitor/service.h"
#include "monitor/watch.h"

namespace kestrava::monitor {
namespace {

enum class IoResult { Succeeded, Failed, NoEvent };

// Runs one overlapped operation on `instance` with an event of its own and
// waits for it until it completes, the stop event is set or the I/O time-out
// passes; an operation that does not complete is cancelled and awaited, so
// the OVERLAPPED outlives it.
template <typename StartOperation>
IoResult completeOverlapped(HANDLE instance, StartOperation startOperation, DWORD alsoSuccess)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) return IoResult::NoEvent;

    bool succeeded = false;
    if (startOperation(&overlapped)) {
        succeeded = true;
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const HANDLE waitFor[2] = {stopEvent, overlapped.hEvent};
            const DWORD wait = WaitForMultipleObjects(2, waitFor, FALSE, kPipeIoTimeoutMs);
            if (wait == WAIT_OBJECT_0 + 1) {
                DWORD transferred = 0;
                succeeded = GetOverlappedResult(instance, &overlapped, &transferred, FALSE);
            } else {
                CancelIoEx(instance, &overlapped);
                WaitForSingleObject(overlapped.hEvent, INFINITE);
            }
        } else {
            succeeded = error == alsoSuccess;
        }
    }
    CloseHandle(overlapped.hEvent);
    return succeeded ? IoResult::Succeeded : IoResult::Failed;
}

IoResult connect(HANDLE instance)
{
    // A reader that came between creation (or the last disconnect) and this
    // call is connected already.
    return completeOverlapped(
        instance, [&](OVERLAPPED* overlapped) { return ConnectNamedPipe(instance, overlapped); },
        ERROR_PIPE_CONNECTED);
}

bool write(HANDLE instance, const char* bytes, DWORD size)
{
    return completeOverlapped(
               instance,
               [&](OVERLAPPED* overlapped) { return WriteFile(instance, bytes, size, nullptr, overlapped); },
               ERROR_SUCCESS) == IoResult::Succeeded;
}

// Streams the backlog, then each new name, to one reader; a zero-byte probe
// per idle interval notices a reader that has gone.
void serveConnection(HANDLE instance)
{
    uint64_t cursor = 0;
    while (!stopRequested()) {
        std::vector<QueuedName> fresh;
        {
            std::unique_lock lock(stateMutex);
            const auto deadline = std::chrono::steady_clock::now() + kIdleProbeInterval;
            queueChanged.wait_until(lock, deadline,
                                    [&] { return stopRequested() || nameQueue.newestSequence() > cursor; });
            fresh = nameQueue.collectAfter(cursor);
        }
        if (fresh.empty()) {
            if (!write(instance, "", 0)) return;
        }
        for (const QueuedName& entry : fresh) {
            const std::string record = entry.name + '\n';
            if (!write(instance, record.data(), static_cast<DWORD>(record.size()))) return;
            cursor = entry.sequence;
        }
    }
}

} // namespace

void pipeInstanceThread(HANDLE instance)
{
    while (!stopRequested()) {
        const IoResult connected = connect(instance);
        if (connected == IoResult::NoEvent) break;
        if (connected == IoResult::Succeeded) serveConnection(instance);
        DisconnectNamedPipe(instance);
    }
    CloseHandle(instance);
}

PipeServer::~PipeServer()
{
    closeInstances();
    joinThreads();
}

DWORD PipeServer::create()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return GetLastError();
    }
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    DWORD result = ERROR_SUCCESS;
    for (DWORD i = 0; i < kPipeInstanceCount; ++i) {
        const DWORD openMode =
            PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        HANDLE instance = CreateNamedPipeW(kPipeName, openMode,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           kPipeInstanceCount, kPipeOutBufferBytes, 0, 0, &security);
        if (instance == INVALID_HANDLE_VALUE) {
            result = GetLastError();
            closeInstances();
            break;
        }
        instances_[i] = instance;
    }
    LocalFree(descriptor);
    return result;
}

void PipeServer::closeInstances()
{
    for (HANDLE& instance : instances_) {
        if (instance) CloseHandle(instance);
        instance = nullptr;
    }
}

void PipeServer::startThreads()
{
    for (HANDLE& instance : instances_) {
        if (!instance) continue;
        try {
            threads_.emplace_back(pipeInstanceThread, instance);
        } catch (const std::system_error&) {
            // Without a thread the instance cannot be served: the pipe goes on
            // with one instance fewer.
            CloseHandle(instance);
        }
        instance = nullptr;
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
