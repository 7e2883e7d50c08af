#pragma once
// Owning wrappers for Windows handles: one type per kind of handle, each with
// its one "no handle" value and its one release call.

#include <windows.h>

#include <utility>

namespace kestrava {

// Owns a handle of type H; Traits gives the empty value, the validity test
// and the release call.
template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle handle) noexcept : value(Traits::isValid(handle) ? handle : Traits::empty()) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : value(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const noexcept { return value; }
    explicit operator bool() const noexcept { return Traits::isValid(value); }

    // Releases the handle held now and takes `handle`.
    void reset(Handle handle = Traits::empty()) noexcept
    {
        const Handle old = std::exchange(value, Traits::isValid(handle) ? handle : Traits::empty());
        if (Traits::isValid(old)) Traits::close(old);
    }

    // Gives up ownership without closing.
    [[nodiscard]] Handle release() noexcept { return std::exchange(value, Traits::empty()); }

private:
    Handle value = Traits::empty();
};

// Kernel objects: both nullptr and INVALID_HANDLE_VALUE mean "no handle", so
// the results of CreateFileW and of CreateEventW wrap alike.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle empty() noexcept { return nullptr; }
    static bool isValid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) noexcept { CloseHandle(h); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

// Handles whose only "no handle" value is null, released by one call.
template <typename H, auto Close>
struct NullIsEmptyTraits {
    using Handle = H;
    static Handle empty() noexcept { return nullptr; }
    static bool isValid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { Close(h); }
};

using UniqueRegistryKey = UniqueHandle<NullIsEmptyTraits<HKEY, &RegCloseKey>>;
// GDI objects (fonts, brushes, bitmaps, pens).
template <typename Object>
using UniqueGdiObject = UniqueHandle<NullIsEmptyTraits<Object, &DeleteObject>>;
using UniqueIcon = UniqueHandle<NullIsEmptyTraits<HICON, &DestroyIcon>>;
// A memory device context from CreateCompatibleDC.
using UniqueMemoryDc = UniqueHandle<NullIsEmptyTraits<HDC, &DeleteDC>>;

} // namespace kestrava
