#pragma once
// WIC helpers of the still-image and GIF importers.
#include <windows.h>
#include <wincodec.h>

#include <cstdint>

namespace sprayui {

// The unsigned value stored under `name` (VT_UI1, VT_UI2, VT_UI4, or a
// VT_BOOL as 1 or 0); `fallback` when the reader is absent, the query fails
// or the value has another type.
std::uint32_t readMetadataInt(IWICMetadataQueryReader* reader, const wchar_t* name, std::uint32_t fallback);

} // namespace sprayui
