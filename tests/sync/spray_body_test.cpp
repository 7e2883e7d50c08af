#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/http_client.h"
#include "sync/spray_body.h"
#include "tests/support/spray_bytes.h"

namespace kestrava {
namespace {

using test::cacheNameOf;
using test::crcOf;
using test::shaOf;
using test::sprayBytes;
using test::zstdFrame;
using testing::ElementsAre;
using testing::IsEmpty;

std::vector<std::uint8_t> decompress(const std::string& bytes)
{
    return decompressDownload(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(DecompressDownload, DecodesOnlyFramesThatDeclareASizeWithinTheLimit)
{
    const std::string content = sprayBytes(5000);
    const std::vector<std::uint8_t> decoded = decompress(zstdFrame(content));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), content);

    const std::string limit(http::kMaxBodyBytes, 'z');
    EXPECT_EQ(decompress(zstdFrame(limit)).size(), http::kMaxBodyBytes);
    EXPECT_TRUE(decompress(zstdFrame(limit + "z")).empty());
    EXPECT_TRUE(decompress(zstdFrame(content, false)).empty());
    EXPECT_TRUE(decompress(zstdFrame("")).empty());

    const std::string frame = zstdFrame(content);
    const std::string broken[] = {
        "", "not a frame at all", std::string("VTF\0", 4), frame.substr(0, frame.size() / 2), frame.substr(0, 3),
    };
    for (const std::string& bytes : broken)
        EXPECT_TRUE(decompress(bytes).empty()) << bytes.size();
}

TEST(DecompressDownload, AcceptsALegacyFrame)
{
    // Format 0.7: magic, single-segment descriptor, one size byte, one raw
    // block, the end block.
    const std::string content = "legacy spray";
    std::string frame("\x27\xB5\x2F\xFD\x20", 5);
    frame += static_cast<char>(content.size());
    frame += std::string("\x40\x00", 2) + static_cast<char>(content.size()) + content;
    frame += std::string("\xC0\x00\x00", 3);
    const std::vector<std::uint8_t> decoded = decompress(frame);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), content);
}

TEST(CheckDownloadedSpray, WritesOnlyDataWhoseHashAndNameMatch)
{
    const std::filesystem::path game = "game/tf";
    const std::string content = sprayBytes(2100);
    const std::string name = cacheNameOf(content);
    const std::string other = sprayBytes(2100, 1);
    std::string notHex = shaOf(content);
    notHex[0] = 'X';
    struct Case {
        std::string why;
        std::string body;
        std::string announced;
        std::string requested;
        bool written;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"zstd", zstdFrame(content), shaOf(content), name, true, {}},
        {"raw VTF", content, shaOf(content), name, true, {"download: accepting raw VTF"}},
        {"no name asked", zstdFrame(content), shaOf(content), "", true, {}},
        {"bare signature",
         std::string("VTF\0", 4),
         shaOf(content),
         name,
         false,
         {"download: could not decompress (4 bytes, first: 56 54 46 00 )"}},
        {"garbage",
         "\x01\x02\x03\x04\xAA\xBB\xCC\xDD\xEE\xFF",
         shaOf(content),
         name,
         false,
         {"download: could not decompress (10 bytes, first: 01 02 03 04 aa bb cc dd )"}},
        {"wrong hash", zstdFrame(content), shaOf(other), name, false, {"download: sha256 mismatch, discarding"}},
        {"not hex", zstdFrame(content), notHex, name, false, {"download: sha256 mismatch, discarding"}},
        {"another spray", zstdFrame(other), shaOf(other), name, false, {"download: cache name mismatch, discarding"}},
        {"a path for a name",
         zstdFrame(content),
         shaOf(content),
         "../../" + name,
         false,
         {"download: cache name mismatch, discarding"}},
        {"raw VTF, wrong hash",
         content,
         shaOf(other),
         name,
         false,
         {"download: accepting raw VTF", "download: sha256 mismatch, discarding"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const CheckedDownload checked = checkDownloadedSpray(game, c.body, c.announced, c.requested);
        EXPECT_EQ(checked.log, c.log);
        ASSERT_EQ(checked.write.has_value(), c.written);
        if (!c.written) continue;
        EXPECT_EQ(checked.write->target, game / "download" / "user_custom" / name.substr(0, 2) / (name + ".dat"));
        EXPECT_EQ(std::string(checked.write->data.begin(), checked.write->data.end()), content);
        EXPECT_EQ(checked.write->entry, (SprayIndexEntry{shaOf(content), name, crcOf(content), content.size(), 0}));
    }
}

} // namespace
} // namespace kestrava
