#pragma once
// The import range the editor passes with every input, the cancel check and
// the choice of importer by file extension.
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

// The path's extension (".gif", ".tga", ...) with ASCII letters lower-cased;
// empty when the path has none. Non-ASCII characters never match a known
// extension, so they come back as '?'.
std::string lowerExtension(const std::filesystem::path& path);

enum class Importer { Gif, ImageFile, StillImage, Video };

// Which importer takes a file: GIFs, TGA/VTF files, still images, and
// everything else (including no extension) as video.
Importer importerFor(const std::filesystem::path& path);

} // namespace sprayui
