#pragma once
// Other players' sprays: download by cache name into the game's cache, and
// the blocklist that purges revoked ones.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/base/records.h"
#include "sync/http_client.h"

namespace kestrava {

inline constexpr int kMaxDownloadRedirects = 3;

// True when the game's cache holds the genuine spray of that name and the
// index records it.
bool downloadSprayByName(const std::filesystem::path& gameDir, const std::string& baseUrl,
                         const SeenName& name);

// Checks a download against the announced SHA-256 and the requested cache name
// (skipped when empty), then writes it into the cache and the index.
bool storeDownloadedSpray(const std::filesystem::path& gameDir, const http::Response& download,
                          const std::string& announcedSha256,
                          const std::filesystem::path& indexPath, const std::string& requestedName);

// One zstd frame that declares its size (at most kMaxBodyBytes) decoded whole;
// empty otherwise.
std::vector<std::uint8_t> decompressDownload(const std::uint8_t* data, std::size_t length);

// Deletes the cache files of every indexed spray whose SHA-256 is revoked.
void applyBlocklist(const std::filesystem::path& gameDir, const std::string& baseUrl);

// The texts between pairs of double quotes; no escapes, an unterminated one dropped.
std::vector<std::string> extractQuotedStrings(const std::string& text);

} // namespace kestrava
