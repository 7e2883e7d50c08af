#pragma once
// Owners of the system's resources the monitor holds: a kernel object handle,
// an event source, memory from LocalAlloc. Each releases its resource once.

#include <windows.h>

#include <memory>
#include <utility>

namespace kestrava::monitor {

// Both "no handle" values of the API (nullptr from CreateEventW and friends,
// INVALID_HANDLE_VALUE from CreateFileW and CreateNamedPipeW) are held as
// nullptr, so one test fits every creation call.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset()
    {
        if (handle_) CloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HANDLE handle_ = nullptr;
};

// The event-log source `name` of the local machine, registered for the
// owner's lifetime; null when registration failed.
class EventSource {
public:
    explicit EventSource(const wchar_t* name) : source_(RegisterEventSourceW(nullptr, name)) {}
    ~EventSource()
    {
        if (source_) DeregisterEventSource(source_);
    }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    HANDLE get() const { return source_; }
    explicit operator bool() const { return source_ != nullptr; }

private:
    HANDLE source_;
};

// Memory the system allocated with LocalAlloc for the caller, such as a
// security descriptor converted from its string form.
struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

} // namespace kestrava::monitor
