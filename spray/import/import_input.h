#pragma once
// Turns one input file into frames: GIFs, still images, TGA/VTF files and
// video clips. Windows only (WIC and Media Foundation); COM must already be
// initialised for the multithreaded apartment on the calling thread.
#include <atomic>
#include <filesystem>

#include "spray/encode_plan.h"
#include "spray/import/import_range.h"

namespace sprayui {

// Checks the range and the cancel flag, then hands the file to its importer.
FrameList importInput(const std::filesystem::path& path, const ImportRange& range, const std::atomic<bool>& cancel);

} // namespace sprayui
