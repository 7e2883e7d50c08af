#pragma once
// The web service's blocklist body: which indexed sprays it revokes.
// Windows-free.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/game/spray_index.h"

namespace kestrava {

// The texts between pairs of double quotes; no escapes, an unterminated one dropped.
std::vector<std::string> extractQuotedStrings(std::string_view text);

// Every quoted string of the body; keys count as well as values, since a text
// that is no SHA-256 never matches an entry.
std::set<std::string> revokedHashes(std::string_view body);

// Copies of the entries whose hash is revoked (exact, case-sensitive), in name order.
std::vector<SprayIndexEntry> revokedEntries(const SprayIndex& index, const std::set<std::string>& revoked);

// Cache names that a blocklist revoked, each with the SHA-256 it revoked. The
// index forgets a name once its files are deleted, so the name is kept here
// for as long as the list goes on naming its hash.
using RevokedNames = std::map<std::string, std::string>;

// The names that a newly fetched list revokes: those of `entries` (the indexed
// sprays it names), and those of `before` whose hash it still names.
RevokedNames stillRevoked(const RevokedNames& before, const std::vector<SprayIndexEntry>& entries,
                          const std::set<std::string>& revoked);

} // namespace kestrava
