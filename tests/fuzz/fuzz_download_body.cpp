// A downloaded spray's body on its way into the cache: the zstd decoding
// (only a frame that declares its size, decoded whole, within the limit) and
// the store decision (written only when hash and name match, always to the
// cache file of the data's own name, whatever name was asked for).
//
// Input: a mode byte, then for the asked name and the announced hash either
// nothing (derived from the data) or their text, then the body or the content
// the target compresses itself.
#include <zstd.h>

#include <optional>

#include "agent/base/hex.h"
#include "agent/game/hashes.h"
#include "sync/http_client.h"
#include "sync/spray_body.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCompress = 1;    // the body is a frame of the rest of the input
constexpr std::uint8_t kDeclareSize = 2; // ... that declares its content size
constexpr std::uint8_t kTrueHash = 4;    // announce the data's SHA-256
constexpr std::uint8_t kFlipHash = 8;    // ... with its last digit changed
constexpr std::uint8_t kTrueName = 16;   // ask for the data's cache name
constexpr std::uint8_t kEmptyName = 32;  // ask for no name

std::string frameOf(std::span<const std::uint8_t> content, bool declareSize)
{
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, declareSize ? 1 : 0);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    const std::size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(cctx);
    FUZZ_CHECK(!ZSTD_isError(size));
    frame.resize(size);
    return frame;
}

// Streams the whole body through zstd's other decoder; no value unless every
// byte belongs to complete frames.
std::optional<Bytes> streamDecode(std::string_view body)
{
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_initDStream(stream);
    Bytes out;
    Bytes chunk(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{body.data(), body.size(), 0};
    std::size_t status = 1;
    bool failed = false;
    while (!failed && (in.pos < in.size || status != 0)) {
        ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
        const std::size_t before = in.pos;
        status = ZSTD_decompressStream(stream, &o, &in);
        if (ZSTD_isError(status) || out.size() + o.pos > kestrava::http::kMaxBodyBytes)
            failed = true;
        else
            out.insert(out.end(), chunk.begin(), chunk.begin() + o.pos);
        if (!failed && o.pos == 0 && in.pos == before) failed = true; // truncated
    }
    ZSTD_freeDStream(stream);
    if (failed) return std::nullopt;
    return out;
}

std::string cacheNameOf(const Bytes& data)
{
    char name[9];
    kestrava::cacheNameFromCrc(kestrava::crc32(data.data(), data.size()), name);
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size)
{
    fuzz::Input in(raw, size);
    const std::uint8_t mode = in.byte();
    const std::string askedText = (mode & (kTrueName | kEmptyName)) ? "" : in.text(in.byte() % 16);
    const std::string announcedText = (mode & kTrueHash) ? "" : in.text(in.byte() % 80);
    const std::span<const std::uint8_t> rest = in.rest();
    const std::string body = (mode & kCompress) ? frameOf(rest, mode & kDeclareSize) : std::string(fuzz::asText(rest));

    const Bytes decoded = kestrava::decompressDownload(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    FUZZ_CHECK(decoded.size() <= kestrava::http::kMaxBodyBytes);
    if (!decoded.empty()) {
        const unsigned long long declared = ZSTD_getFrameContentSize(body.data(), body.size());
        FUZZ_CHECK(declared <= kestrava::http::kMaxBodyBytes && decoded.size() <= declared);
        const std::optional<Bytes> streamed = streamDecode(body);
        FUZZ_CHECK(streamed && *streamed == decoded);
    }
    if (mode & kCompress) FUZZ_CHECK(decoded == ((mode & kDeclareSize) ? Bytes(rest.begin(), rest.end()) : Bytes()));

    const bool rawVtf = body.size() > 4 && body.compare(0, 4, std::string("VTF\0", 4)) == 0;
    const Bytes data = !decoded.empty() ? decoded : rawVtf ? Bytes(body.begin(), body.end()) : Bytes();
    std::string announced = announcedText;
    if (mode & kTrueHash) {
        announced = kestrava::sha256Hex(data);
        if (mode & kFlipHash) announced.back() = announced.back() == '0' ? '1' : '0';
    }
    const std::string asked = (mode & kTrueName) ? cacheNameOf(data) : askedText;

    // The model of the checks, in their order.
    std::vector<std::string> log;
    if (decoded.empty() && rawVtf) log.push_back("download: accepting raw VTF");
    bool accepted = false;
    if (data.empty()) {
        std::string hex;
        for (std::size_t i = 0; i < body.size() && i < 8; ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02x ", static_cast<unsigned char>(body[i]));
            hex += pair;
        }
        log.push_back("download: could not decompress (" + std::to_string(body.size()) + " bytes, first: " + hex + ")");
    } else if (kestrava::sha256Hex(data) != announced) {
        log.push_back("download: sha256 mismatch, discarding");
    } else if (!asked.empty() && asked != cacheNameOf(data)) {
        log.push_back("download: cache name mismatch, discarding");
    } else {
        accepted = true;
    }

    const std::filesystem::path game = "/game/tf";
    const kestrava::CheckedDownload checked = kestrava::checkDownloadedSpray(game, body, announced, asked);
    FUZZ_CHECK(checked.log == log);
    FUZZ_CHECK(checked.write.has_value() == accepted);
    if (!accepted) return 0;

    const kestrava::CacheWrite& write = *checked.write;
    const std::string name = cacheNameOf(data);
    FUZZ_CHECK(kestrava::isCacheName(name) && (asked.empty() || asked == name));
    FUZZ_CHECK(write.data == data && kestrava::sha256Hex(write.data) == announced);
    FUZZ_CHECK(write.entry ==
               (kestrava::SprayIndexEntry{announced, name, kestrava::crc32(data.data(), data.size()), data.size(), 0}));
    const std::filesystem::path cache = game / "download" / "user_custom";
    FUZZ_CHECK(write.target == cache / name.substr(0, 2) / (name + ".dat"));
    FUZZ_CHECK(write.target.lexically_normal() == write.target && write.target.parent_path().parent_path() == cache);
    return 0;
}
