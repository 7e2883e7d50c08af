#pragma once
// The video importer (Media Foundation source reader).
#include <atomic>
#include <filesystem>

#include "spray/encode_plan.h"
#include "spray/import/import_range.h"

namespace sprayui {

// Frames sampled every range.speed * 0.2 seconds from range.start to range.end.
FrameList importVideo(const std::filesystem::path& path, const ImportRange& range, const std::atomic<bool>& cancel);

} // namespace sprayui
