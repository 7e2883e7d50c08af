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

// Every GIF frame of the range composed as a viewer shows it.
FrameList importGif(const std::filesystem::path& path, const ImportRange& range, const std::atomic<bool>& cancel);

// The first image of a PNG, JPEG or BMP file.
FrameList importStillImage(const std::filesystem::path& path);

// Frames sampled every range.speed * 0.2 seconds from range.start to range.end.
FrameList importVideo(const std::filesystem::path& path, const ImportRange& range, const std::atomic<bool>& cancel);

} // namespace sprayui
