#include "spray/import/import_range.h"

#include <cmath>
#include <stdexcept>

namespace sprayui {

void checkImportRange(const ImportRange& range)
{
    const bool finite = std::isfinite(range.start) && std::isfinite(range.end) && std::isfinite(range.speed);
    if (!finite || range.start < 0.0 || range.end < 0.0 || (range.end != 0.0 && !(range.start < range.end)) ||
        range.speed < 0.01 || range.speed > 100.0) {
        throw std::runtime_error("Invalid import range or speed");
    }
}

GifFrameSpan gifFrameSpan(const ImportRange& range, std::uint32_t frameCount)
{
    const double count = frameCount;
    if (std::floor(range.start) != range.start || std::floor(range.end) != range.end || !(range.start < count) ||
        range.end > count) {
        throw std::runtime_error("GIF start and end must be valid whole frame indexes");
    }
    return {static_cast<std::uint32_t>(range.start),
            range.end > 0.0 ? static_cast<std::uint32_t>(range.end) : frameCount};
}

std::string lowerExtension(const std::filesystem::path& path)
{
    const std::filesystem::path extension = path.extension();
    std::string result;
    for (auto c : extension.native()) {
        const auto code = static_cast<unsigned long>(c);
        if (code >= 0x80) {
            result += '?';
        } else if (code >= 'A' && code <= 'Z') {
            result += static_cast<char>(code - 'A' + 'a');
        } else {
            result += static_cast<char>(code);
        }
    }
    return result;
}

Importer importerFor(const std::filesystem::path& path)
{
    const std::string ext = lowerExtension(path);
    if (ext == ".gif") return Importer::Gif;
    if (ext == ".vtf" || ext == ".tga") return Importer::ImageFile;
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp") return Importer::StillImage;
    return Importer::Video;
}

} // namespace sprayui
