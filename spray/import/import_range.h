#pragma once
// The import range the editor passes with every input, the cancel check and
// the choice of importer by file extension.
#include <cstdint>
#include <filesystem>
#include <string>

namespace sprayui {

struct ImportRange {
    double start = 0.0; // first GIF frame index, or video start in seconds
    double end = 0.0;   // GIF stop index (exclusive) or video stop time; 0 = to the end
    double speed = 1.0; // video: one frame every speed * 0.2 seconds
};

// Throws "Invalid import range or speed" unless the range is usable.
void checkImportRange(const ImportRange& range);

// The GIF frames [first, last) that a range selects: from its start, to its
// end or, when the end is 0, to the last frame.
struct GifFrameSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    std::uint32_t size() const { return last - first; }
};

// The span of a GIF of `frameCount` frames; throws "GIF start and end must be
// valid whole frame indexes" unless start and end are whole, start is below
// the count and end does not pass it. The range has passed checkImportRange.
GifFrameSpan gifFrameSpan(const ImportRange& range, std::uint32_t frameCount);

// The path's extension (".gif", ".tga", ...) with ASCII letters lower-cased;
// empty when the path has none. Non-ASCII characters never match a known
// extension, so they come back as '?'.
std::string lowerExtension(const std::filesystem::path& path);

enum class Importer { Gif, ImageFile, StillImage, Video };

// Which importer takes a file: GIFs, TGA/VTF files, still images, and
// everything else (including no extension) as video.
Importer importerFor(const std::filesystem::path& path);

} // namespace sprayui
