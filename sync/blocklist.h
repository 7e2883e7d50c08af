#pragma once
// The web service's blocklist body: which indexed sprays it revokes.
// Windows-free.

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

} // namespace kestrava
