#pragma once
// The spray index (index.tsv): what the agent knows of each spray, keyed by
// cache name. Loaded, changed and saved within one call; the file is the only
// state.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/game/hashes.h"

namespace kestrava {

struct SprayIndexEntry {
    std::string hash;          // SHA-256, 64 lower-case hex digits
    std::string name;          // cache name, 8 lower-case hex digits; the key
    std::uint32_t crc = 0;     // CRC-32 as crc32 returns it (not complemented)
    std::uint64_t size = 0;    // bytes
    std::int64_t modified = 0; // FILETIME ticks of the user's own spray; 0 for cached ones

    bool operator==(const SprayIndexEntry&) const = default;
};

class SprayIndex {
public:
    // Never fails: a missing or unreadable file gives an empty index, bad
    // lines are skipped.
    static SprayIndex load(const std::filesystem::path& path);

    // Replaces the file through a temporary file, so a failed save keeps the
    // previous index whole. True when the new file is in place.
    bool save(const std::filesystem::path& path) const;

    // The file's text form: one "hash name crc size modified" line per entry.
    static SprayIndex parse(std::string_view text);
    std::string format() const;

    // Valid until the index is changed.
    const SprayIndexEntry* find(const std::string& name) const;
    void put(const SprayIndexEntry& entry);
    bool remove(const std::string& name);
    // Copies, in name order: callers may change the index while walking them.
    std::vector<SprayIndexEntry> entries() const;

private:
    std::map<std::string, SprayIndexEntry> byName;
};

} // namespace kestrava
