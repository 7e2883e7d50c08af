#include "sync/spray_download.h"

#include <system_error>

#include "agent/base/hex.h"
#include "agent/base/log.h"
#include "agent/base/text.h"
#include "agent/game/game_files.h"
#include "agent/game/spray_index.h"
#include "sync/blocklist.h"
#include "sync/spray_body.h"

namespace kestrava {
namespace {

constexpr char kByNamePath[] = "/v1/sprays/by-name/";
constexpr char kBlocklistPath[] = "/v1/blocklist";

std::string cacheNameOf(std::uint32_t crc)
{
    char name[9];
    cacheNameFromCrc(crc, name);
    return name;
}

std::string kilobytes(std::uint64_t bytes) { return std::to_string(bytes / 1024) + " KB"; }

} // namespace

SyncOutcome downloadSprayByName(const std::filesystem::path& gameDir, const std::string& baseUrl, const SeenName& seen)
{
    const std::string& name = seen.name;
    if (gameDir.empty() || !isCacheName(name)) return SyncOutcome::Failed;

    const std::filesystem::path cached = cachedSprayPath(gameDir, name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(cached, ec)) {
        const std::string content = readFileToString(cached);
        const std::uint32_t crc = crc32(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
        if (!content.empty() && cacheNameOf(crc) == name) {
            const std::filesystem::path indexPath = indexFilePath();
            SprayIndex index = SprayIndex::load(indexPath);
            const std::string hash = sha256Hex(asBytes(content));
            if (const SprayIndexEntry* known = index.find(name);
                known && known->hash == hash && known->size == content.size())
                return SyncOutcome::Succeeded;
            index.put({hash, name, crc, content.size(), 0});
            return index.save(indexPath) ? SyncOutcome::Succeeded : SyncOutcome::Failed;
        }
    }

    const http::Response lookup = http::sendGetNoRedirect(baseUrl + kByNamePath + name, "");
    const bool httpsBase = baseUrl.rfind("https://", 0) == 0;
    const bool accepted = lookup.ok && lookup.status == 302 && !lookup.location.empty() &&
                          isLowerHex(lookup.sha256, 64) && (!httpsBase || lookup.location.rfind("https://", 0) == 0);
    if (!accepted) {
        logService("download: lookup " + name + " failed (" + std::to_string(lookup.status) + ") " + lookup.error);
        return http::failureOutcome(lookup);
    }
    const http::Response download = http::getFollowingRedirects(lookup.location, "", kMaxDownloadRedirects);
    if (storeDownloadedSpray(gameDir, download, lookup.sha256, indexFilePath(), name)) return SyncOutcome::Succeeded;
    return http::failureOutcome(download);
}

bool storeDownloadedSpray(const std::filesystem::path& gameDir, const http::Response& download,
                          const std::string& announcedSha256, const std::filesystem::path& indexPath,
                          const std::string& requestedName)
{
    if (!download.ok || download.status != 200 || download.body.empty()) {
        logService("download: failed (" + std::to_string(download.status) + ") " + download.error);
        return false;
    }
    const CheckedDownload checked = checkDownloadedSpray(gameDir, download.body, announcedSha256, requestedName);
    for (const std::string& line : checked.log)
        logService(line);
    if (!checked.write) return false;
    const CacheWrite& write = *checked.write;

    std::error_code ec;
    std::filesystem::create_directories(write.target.parent_path(), ec);
    if (!ec) writeFileAtomically(write.target, write.data, ec);
    if (ec) {
        logService("download: could not write " + wideToUtf8(write.target.wstring()) + ": " + ec.message());
        return false;
    }

    SprayIndex index = SprayIndex::load(indexPath);
    index.put(write.entry);
    if (!index.save(indexPath)) {
        logService("download: could not save spray index");
        return false;
    }
    logService("download: cached " + write.entry.name + " (" + kilobytes(write.entry.size) + ")");
    return true;
}

SyncOutcome applyBlocklist(const std::filesystem::path& gameDir, const std::string& baseUrl, RevokedNames& revokedNames)
{
    if (gameDir.empty()) return SyncOutcome::Failed;
    const http::Response r = http::sendGet(baseUrl + kBlocklistPath, "");
    if (!r.ok || r.status != 200) return http::failureOutcome(r);
    const std::set<std::string> revoked = revokedHashes(r.body);
    if (revoked.empty()) {
        revokedNames.clear();
        return SyncOutcome::Succeeded;
    }

    const std::filesystem::path indexPath = indexFilePath();
    SprayIndex index = SprayIndex::load(indexPath);
    const std::vector<SprayIndexEntry> entries = revokedEntries(index, revoked);
    revokedNames = stillRevoked(revokedNames, entries, revoked);
    bool removed = false;
    for (const SprayIndexEntry& entry : entries) {
        std::error_code ec;
        if (deleteCachedSpray(gameDir, entry.name, ec)) {
            index.remove(entry.name);
            removed = true;
            logService("revoked: deleted " + entry.name);
        } else {
            logService("revoked: could not delete " + entry.name + ": " + ec.message());
        }
    }
    if (removed && !index.save(indexPath)) logService("revoked: could not save spray index");
    return SyncOutcome::Succeeded;
}

} // namespace kestrava
