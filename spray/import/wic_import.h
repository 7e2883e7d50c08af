#pragma once
// The still-image and GIF importers (WIC) and their metadata helper.
#include <windows.h>
#include <wincodec.h>

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "spray/encode_plan.h"
#include "spray/import/import_range.h"

namespace sprayui {

// Every GIF frame of the range composed as a viewer shows it. A range of
// more than kMaxFrames frames is refused before the decoder opens the file,
// and the decoder reads the file only up to the range's last frame. A file
// that holds another image (PNG, JPEG, BMP, TGA) is imported as that image.
FrameList importGif(const std::filesystem::path& path, const ImportRange& range, const std::atomic<bool>& cancel);

// The first image of a PNG, JPEG or BMP file.
FrameList importStillImage(const std::filesystem::path& path);

// The unsigned value stored under `name` (VT_UI1, VT_UI2, VT_UI4, or a
// VT_BOOL as 1 or 0); `fallback` when the reader is absent, the query fails
// or the value has another type.
std::uint32_t readMetadataInt(IWICMetadataQueryReader* reader, const wchar_t* name, std::uint32_t fallback);

} // namespace sprayui
