#pragma once
// Releases listed in the update feed and the choice between them; free of
// Windows so it also builds and is tested natively.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::update {

// A dotted numeric version such as 1.2.2 or 1.2.2.0.
using Version = std::vector<std::uint32_t>;

// Empty for anything but digits separated by single dots (at most 8 parts,
// each below 10^9).
std::optional<Version> parseVersion(std::string_view text);

// Negative, zero or positive; missing parts count as 0, so 1.2.2 equals 1.2.2.0.
int compareVersions(const Version& a, const Version& b);

// One item of the feed, with the parts of its enclosure that the update needs.
struct Release {
    std::string version;        // compared
    std::string displayVersion; // shown; the version when the feed gives none
    std::string os;             // empty when the feed does not say
    std::string url;
    std::uint64_t length = 0; // declared size, 0 when not given
    std::string signature;    // Ed25519 over the download, Base64; empty when unsigned
};

// Releases for other systems, and those whose version does not parse, never count.
bool isForThisSystem(const Release& release);

// The newest release for this system; the first of equal versions.
std::optional<Release> newestRelease(const std::vector<Release>& releases);

} // namespace kestrava::update
