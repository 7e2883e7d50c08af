// Reading and writing index.tsv.
#include "agent/game/spray_index.h"

#include "agent/game/game_files.h"

namespace kestrava {

SprayIndex SprayIndex::load(const std::filesystem::path& path) { return parse(readFileToString(path)); }

bool SprayIndex::save(const std::filesystem::path& path) const
{
    std::error_code ec;
    return writeFileAtomically(path, asBytes(format()), ec);
}

} // namespace kestrava
