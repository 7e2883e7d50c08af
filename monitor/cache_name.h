#pragma once
// Recognises the game's download-cache files among opened paths.

#include <optional>
#include <string>
#include <string_view>

namespace kestrava::monitor {

// The cache name of a path that ends in \user_custom\XY\XYzzzzzz.dat (ASCII
// letters in any case), lower-cased; nothing for any other path.
std::optional<std::string> cacheNameFromPath(std::u16string_view path);

} // namespace kestrava::monitor
