#include "agent/base/text.h"
#include "sync/spray_download.h"

#include <zstd.h>

#include <set>
#include <system_error>

#include "agent/game/game_files.h"
#include "agent/game/spray_index.h"
#include "agent/base/log.h"

namespace kestrava {
namespace {

constexpr char kByNamePath[] = "/v1/sprays/by-name/";
constexpr char kBlocklistPath[] = "/v1/blocklist";

bool isLowerHex(const std::string& text, std::size_t length)
{
    return text.size() == length &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string cacheNameOf(std::uint32_t crc)
{
    char name[9];
    cacheNameFromCrc(crc, name);
    return name;
}

std::string kilobytes(std::size_t bytes)
{
    return std::to_string(bytes / 1024) + " KB";
}

// The first eight bytes (or fewer), each as two hex digits and a space.
std::string leadingHex(const std::string& body)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < body.size() && i < 8; ++i) {
        const auto byte = static_cast<unsigned char>(body[i]);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
        hex += ' ';
    }
    return hex;
}

bool isRawVtf(const std::string& body)
{
    return body.size() > 4 && body.compare(0, 4, std::string("VTF\0", 4)) == 0;
}

} // namespace

bool downloadSprayByName(const std::filesystem::path& gameDir, const std::string& baseUrl,
                         const SeenName& seen)
{
    const std::string& name = seen.name;
    if (gameDir.empty() || !isLowerHex(name, 8)) return false;

    const std::filesystem::path cached = cachedSprayPath(gameDir, name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(cached, ec)) {
        const std::string content = readFileToString(cached);
        const std::uint32_t crc = crc32(reinterpret_cast<const std::uint8_t*>(content.data()),
                                        content.size());
        if (!content.empty() && cacheNameOf(crc) == name) {
            const std::filesystem::path indexPath = indexFilePath();
            SprayIndex index = SprayIndex::load(indexPath);
            const std::string hash = sha256Hex(asBytes(content));
            if (const SprayIndexEntry* known = index.find(name);
                known && known->hash == hash && known->size == content.size())
                return true;
            index.put({hash, name, crc, content.size(), 0});
            return index.save(indexPath);
        }
    }

    const http::Response lookup = http::sendGetNoRedirect(baseUrl + kByNamePath + name, "");
    const bool httpsBase = baseUrl.rfind("https://", 0) == 0;
    const bool accepted = lookup.ok && lookup.status == 302 && !lookup.location.empty() &&
                          isLowerHex(lookup.sha256, 64) &&
                          (!httpsBase || lookup.location.rfind("https://", 0) == 0);
    if (!accepted) {
        logService("download: lookup " + name + " failed (" + std::to_string(lookup.status) + ")");
        return false;
    }
    const http::Response download =
        http::getFollowingRedirects(lookup.location, "", kMaxDownloadRedirects);
    return storeDownloadedSpray(gameDir, download, lookup.sha256, indexFilePath(), name);
}

bool storeDownloadedSpray(const std::filesystem::path& gameDir, const http::Response& download,
                          const std::string& announcedSha256,
                          const std::filesystem::path& indexPath, const std::string& requestedName)
{
    if (!download.ok || download.status != 200 || download.body.empty()) {
        logService("download: failed (" + std::to_string(download.status) + ") " + download.error);
        return false;
    }
    const std::string& body = download.body;
    std::vector<std::uint8_t> data =
        decompressDownload(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    if (data.empty() && isRawVtf(body)) {
        logService("download: accepting raw VTF");
        data.assign(body.begin(), body.end());
    }
    if (data.empty()) {
        logService("download: could not decompress (" + std::to_string(body.size()) +
                   " bytes, first: " + leadingHex(body) + ")");
        return false;
    }
    if (sha256Hex(data) != announcedSha256) {
        logService("download: sha256 mismatch, discarding");
        return false;
    }
    const std::uint32_t crc = crc32(data.data(), data.size());
    const std::string name = cacheNameOf(crc);
    if (!requestedName.empty() && name != requestedName) {
        logService("download: cache name mismatch, discarding");
        return false;
    }

    const std::filesystem::path target = cachedSprayPath(gameDir, name);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (!ec) writeFileAtomically(target, data, ec);
    if (ec) {
        logService("download: could not write " + wideToUtf8(target.wstring()) + ": " +
                   ec.message());
        return false;
    }

    SprayIndex index = SprayIndex::load(indexPath);
    index.put({announcedSha256, name, crc, data.size(), 0});
    if (!index.save(indexPath)) {
        logService("download: could not save spray index");
        return false;
    }
    logService("download: cached " + name + " (" + kilobytes(data.size()) + ")");
    return true;
}

std::vector<std::uint8_t> decompressDownload(const std::uint8_t* data, std::size_t length)
{
    // Unknown sizes and input that is no frame come back as values above the limit.
    const unsigned long long size = ZSTD_getFrameContentSize(data, length);
    if (size > http::kMaxBodyBytes) return {};
    std::vector<std::uint8_t> decoded(static_cast<std::size_t>(size), 0);
    const std::size_t written = ZSTD_decompress(decoded.data(), decoded.size(), data, length);
    if (ZSTD_isError(written)) return {};
    decoded.resize(written);
    return decoded;
}

void applyBlocklist(const std::filesystem::path& gameDir, const std::string& baseUrl)
{
    if (gameDir.empty()) return;
    const http::Response r = http::sendGet(baseUrl + kBlocklistPath, "");
    if (!r.ok || r.status != 200) return;
    const std::vector<std::string> quoted = extractQuotedStrings(r.body);
    const std::set<std::string> revoked(quoted.begin(), quoted.end());
    if (revoked.empty()) return;

    const std::filesystem::path indexPath = indexFilePath();
    SprayIndex index = SprayIndex::load(indexPath);
    bool removed = false;
    for (const SprayIndexEntry& entry : index.entries()) {
        if (!revoked.count(entry.hash)) continue;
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
}

std::vector<std::string> extractQuotedStrings(const std::string& text)
{
    std::vector<std::string> strings;
    std::size_t open = text.find('"');
    while (open != std::string::npos && open + 1 < text.size()) {
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        strings.push_back(text.substr(open + 1, close - open - 1));
        open = text.find('"', close + 1);
    }
    return strings;
}

} // namespace kestrava
