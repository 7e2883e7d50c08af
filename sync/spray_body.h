#pragma once
// The checks a downloaded spray passes before it may enter the game's cache:
// decoding, SHA-256 and cache name. Windows-free; the writes stay with the
// download itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/game/spray_index.h"

namespace kestrava {

// One zstd frame that declares its size (at most http::kMaxBodyBytes) decoded
// whole; empty otherwise.
std::vector<std::uint8_t> decompressDownload(const std::uint8_t* data, std::size_t length);

// What a download that passed every check writes: the data to the target,
// then the entry into the index.
struct CacheWrite {
    std::filesystem::path target; // always the cache file of entry.name
    std::vector<std::uint8_t> data;
    SprayIndexEntry entry;
};

struct CheckedDownload {
    std::optional<CacheWrite> write; // absent when the download is refused
    std::vector<std::string> log;    // the lines to log, in order
};

// Decodes the body (a zstd frame, else a raw VTF) and checks it against the
// announced SHA-256 and the requested cache name (skipped when empty). The
// cache name, and with it the target, always comes from the data's CRC-32.
CheckedDownload checkDownloadedSpray(const std::filesystem::path& gameDir, std::string_view body,
                                     std::string_view announcedSha256, std::string_view requestedName);

} // namespace kestrava
