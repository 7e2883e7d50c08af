#pragma once
// Other players' sprays: download by cache name into the game's cache, and
// the blocklist that purges revoked ones. The checks themselves live in
// sync/spray_body.h and sync/blocklist.h.

#include <filesystem>
#include <string>

#include "agent/base/records.h"
#include "sync/blocklist.h"
#include "sync/http_client.h"

namespace kestrava {

inline constexpr int kMaxDownloadRedirects = 3;

// Succeeded when the game's cache holds the genuine spray of that name and the
// index records it; NoAnswer when the lookup or the download could not reach
// its server or got no answer in time.
SyncOutcome downloadSprayByName(const std::filesystem::path& gameDir, const std::string& baseUrl, const SeenName& name);

// Checks a download against the announced SHA-256 and the requested cache name
// (skipped when empty), then writes it into the cache and the index.
bool storeDownloadedSpray(const std::filesystem::path& gameDir, const http::Response& download,
                          const std::string& announcedSha256, const std::filesystem::path& indexPath,
                          const std::string& requestedName);

// Deletes the cache files of every indexed spray whose SHA-256 is revoked.
// Once the list is applied, `revokedNames` holds the names it revokes, those
// revoked before included while it still names them; otherwise it is left as
// it was. NoAnswer when the service could not be reached or did not answer in
// time; Failed for any other answer than the list.
SyncOutcome applyBlocklist(const std::filesystem::path& gameDir, const std::string& baseUrl,
                           RevokedNames& revokedNames);

} // namespace kestrava
