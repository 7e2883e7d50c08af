#pragma once
// Owning pointer for COM interfaces: Release at the end of its life.

#include <unknwn.h>

#include <memory>

namespace kestrava::update {

struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};

template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease>;

} // namespace kestrava::update
