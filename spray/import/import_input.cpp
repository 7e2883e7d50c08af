#include "spray/import/import_input.h"

#include "spray/import/image_file.h"
#include "spray/import/mf_import.h"
#include "spray/import/wic_import.h"

namespace sprayui {

FrameList importInput(const std::filesystem::path& path, const ImportRange& range, const std::atomic<bool>& cancel)
{
    checkImportRange(range);
    throwIfCancelled(cancel);
    switch (importerFor(path)) {
    case Importer::Gif:
        return importGif(path, range, cancel);
    case Importer::ImageFile:
        return importImageFile(path);
    case Importer::StillImage:
        return importStillImage(path);
    case Importer::Video:
        break;
    }
    return importVideo(path, range, cancel);
}

} // namespace sprayui
