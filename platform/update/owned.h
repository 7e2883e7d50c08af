#pragma once
// Owner of one handle or interface pointer of the update library: it lets go
// of it through its release call at the end of its life.

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace kestrava::update {

// `T` is the handle type, null when empty; `Release` is called once on a
// non-null value.
template <typename T, auto Release>
class Owned {
public:
    Owned() noexcept = default;
    explicit Owned(T value) noexcept : value_(value) {}
    ~Owned() { reset(); }
    Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.value_, nullptr));
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    T get() const noexcept { return value_; }
    T operator->() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    void reset(T value = nullptr) noexcept
    {
        if (const T old = std::exchange(value_, value)) Release(old);
    }

private:
    T value_ = nullptr;
};

using KernelHandle = Owned<HANDLE, &CloseHandle>;

template <typename Interface>
using ComPtr = Owned<Interface*, [](Interface* object) { object->Release(); }>;

} // namespace kestrava::update
