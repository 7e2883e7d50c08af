#include "sync/spray_upload.h"

#include <windows.h>

#include <system_error>

#include "agent/game/game_files.h"
#include "agent/game/spray_index.h"
#include "agent/base/files.h"
#include "agent/base/log.h"
#include "sync/http_client.h"
#include "sync/token_store.h"

namespace kestrava {
namespace {

constexpr char kSprayPath[] = "/v1/me/spray";

// Replaced whole: a crash mid-write must not leave half a hash behind.
bool writeUploadedMarker(const std::string& hash)
{
    std::error_code ec;
    return writeFileAtomically(uploadedFilePath(), asBytes(hash), ec);
}

} // namespace

bool recordSelectedSpray(const StatusSnapshot& s)
{
    if (!s.hasSpray) return false;
    const std::filesystem::path indexPath = indexFilePath();
    std::error_code ec;
    std::filesystem::create_directories(indexPath.parent_path(), ec);

    SprayIndex index = SprayIndex::load(indexPath);
    if (const SprayIndexEntry* known = index.find(s.cacheName);
        known && known->hash == s.sprayHash && known->size == s.spraySize)
        return true;
    index.put({s.sprayHash, s.cacheName, s.sprayCrc, s.spraySize, lastWriteTicks(s.sprayPath)});
    if (!index.save(indexPath)) {
        logService("could not save selected spray to index");
        return false;
    }
    return true;
}

SyncOutcome uploadSpray(const StatusSnapshot& s, const std::string& baseUrl)
{
    if (!s.hasSpray || s.gameDir.empty() || s.sprayTooLarge) return SyncOutcome::Failed;
    const std::optional<std::string> token = readServiceToken();
    if (!token) return SyncOutcome::Failed;
    if (readFileToString(uploadedFilePath()) == s.sprayHash) return SyncOutcome::Failed;

    const std::string content = readFileToString(s.sprayPath);
    if (content.empty()) {
        logService("upload: configured spray disappeared");
        return SyncOutcome::Failed;
    }
    if (sha256Hex(asBytes(content)) != s.sprayHash) return SyncOutcome::Failed;

    logService("upload: sending " + s.cacheName + " (" + std::to_string(content.size() / 1024) + " KB)");
    const http::Response r = http::sendPutOctets(baseUrl + kSprayPath, asBytes(content), *token);
    if (r.ok && r.status == 201) {
        if (!writeUploadedMarker(s.sprayHash)) {
            logService("upload: could not save uploaded state");
            return SyncOutcome::Failed;
        }
        logService("upload: done " + s.sprayHash.substr(0, 12));
        return SyncOutcome::Succeeded;
    }
    if (r.status == 401) { // the service refused the token: drop it and the marker
        deleteServiceToken();
        forgetUploadedSpray();
    }
    logService("upload: failed (" + std::to_string(r.status) + ") " + r.error);
    return http::failureOutcome(r);
}

bool deleteRemoteSpray(const std::string& baseUrl)
{
    const std::optional<std::string> token = readServiceToken();
    if (!token) return false;
    const http::Response r = http::sendDelete(baseUrl + kSprayPath, *token);
    if (r.ok && (r.status == 200 || r.status == 204)) {
        logService("delete: removed spray claim");
        return true;
    }
    if (r.status == 401) deleteServiceToken();
    logService("delete: failed (" + std::to_string(r.status) + ") " + r.error);
    return false;
}

void forgetUploadedSpray()
{
    std::error_code ec;
    std::filesystem::remove(uploadedFilePath(), ec);
}

} // namespace kestrava
