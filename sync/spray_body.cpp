#include "sync/spray_body.h"

#include <zstd.h>

#include "agent/base/hex.h"
#include "agent/game/hashes.h"
#include "sync/http_client.h"

namespace kestrava {
namespace {

constexpr std::size_t kLeadingBytes = 8;

bool isRawVtf(std::string_view body) { return body.size() > 4 && body.substr(0, 4) == std::string_view("VTF\0", 4); }

// The first bytes of a body, each as two hex digits and a space.
std::string leadingHex(std::string_view body)
{
    std::string hex;
    for (const char c : body.substr(0, kLeadingBytes)) {
        const std::uint8_t byte[] = {static_cast<std::uint8_t>(c)};
        hex += toHex(byte) + ' ';
    }
    return hex;
}

} // namespace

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

CheckedDownload checkDownloadedSpray(const std::filesystem::path& gameDir, std::string_view body,
                                     std::string_view announcedSha256, std::string_view requestedName)
{
    CheckedDownload result;
    std::vector<std::uint8_t> data =
        decompressDownload(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    if (data.empty() && isRawVtf(body)) {
        result.log.push_back("download: accepting raw VTF");
        data.assign(body.begin(), body.end());
    }
    if (data.empty()) {
        result.log.push_back("download: could not decompress (" + std::to_string(body.size()) +
                             " bytes, first: " + leadingHex(body) + ")");
        return result;
    }
    const std::string sha = sha256Hex(data);
    if (sha != announcedSha256) {
        result.log.push_back("download: sha256 mismatch, discarding");
        return result;
    }
    const std::uint32_t crc = crc32(data.data(), data.size());
    char name[9];
    cacheNameFromCrc(crc, name);
    if (!requestedName.empty() && requestedName != name) {
        result.log.push_back("download: cache name mismatch, discarding");
        return result;
    }
    const std::uint64_t size = data.size();
    result.write = CacheWrite{cachedSprayPath(gameDir, name), std::move(data), {sha, name, crc, size, 0}};
    return result;
}

} // namespace kestrava
