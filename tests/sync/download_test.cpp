/*
 * Drives the spray download and blocklist code against a local fake service, a scratch game folder
 * and a guarded data folder, then checks the outcome, the files on disk, the index file, the log
 * lines and the requests the fake saw. downloadSprayByName first asks the service's by-name
 * lookup, which must answer with a redirect carrying a location and a well-formed hash, then
 * fetches the file, decompresses it or accepts it as raw VTF, checks its hash and cache name, and
 * stores it through storeDownloadedSpray. applyBlocklist fetches the list, deletes the cache and
 * game copies of indexed sprays it names, rewrites the index and updates the revoked names the
 * caller keeps between calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "agent/game/game_files.h"
#include "agent/game/spray_index.h"
#include "agent/base/text.h"
#include "sync/spray_download.h"
#include "tests/support/game_fixture.h"
#include "tests/support/data_folder_guard.h"
#include "tests/support/fake_service.h"
#include "tests/support/sync_test_support.h"

namespace kestrava {
namespace {

using test::cacheNameOf;
using test::crcOf;
using test::FakeService;
using test::LoggedRequest;
using test::Route;
using test::shaOf;
using test::sprayBytes;
using test::zstdFrame;
using testing::ElementsAre;
using testing::IsEmpty;

// A game folder, the data folder and the fake, all put back afterwards.
struct DownloadScene {
    test::DataFolderGuard data;
    test::ScratchFolder game;
    FakeService fake;

    // The path the code under test uses for the cached spray called name in this scene's game
    // folder; tests plant stale or blocking files there and check it afterwards.
    std::filesystem::path cacheFile(const std::string& name) const { return cachedSprayPath(game.path(), name); }
};

TEST(DownloadSprayByName, StoresAVerifiedSprayFromTheService)
{
    struct Case {
        std::string name;
        std::size_t size;
        bool compressed;
        std::vector<std::string> extraLines;
    };
    // The raw case serves the bytes uncompressed and logs one extra line; the large case is 600000
    // bytes, logged as 585 KB since the size is divided by 1024 and rounded down.
    const Case cases[] = {
        {"zstd", 1500, true, {}},
        {"raw VTF", 1000, false, {"download: accepting raw VTF"}},
        {"large", 600000, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadScene scene;
        const std::string content = sprayBytes(c.size);
        const std::string name = cacheNameOf(content);
        // The announced hash is that of the uncompressed content, so the check holds only after
        // decompression.
        scene.fake.publishSpray(name, c.compressed ? zstdFrame(content) : content, shaOf(content));

        EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), SyncOutcome::Succeeded);
        EXPECT_EQ(readFileToString(scene.cacheFile(name)), content);
        const SprayIndex index = SprayIndex::load(indexFilePath());
        ASSERT_NE(index.find(name), nullptr);
        // The index entry records hash, CRC and size of the decompressed bytes, not of what came
        // over the wire.
        EXPECT_EQ(*index.find(name), (SprayIndexEntry{shaOf(content), name, crcOf(content), c.size, 0}));

        std::vector<std::string> expected;
        for (const std::string& line : c.extraLines)
            expected.push_back("[service] " + line);
        // Integer division: 1500 bytes logs as 1 KB and 1000 bytes as 0 KB.
        expected.push_back("[service] download: cached " + name + " (" + std::to_string(c.size / 1024) + " KB)");
        EXPECT_EQ(test::logLines(), expected);

        const std::vector<LoggedRequest> log = scene.fake.log();
        // Exactly two requests, lookup then file, both plain GETs with no Authorization header and
        // the client's fixed user agent.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].path, "/v1/sprays/by-name/" + name);
        EXPECT_EQ(log[1].path, "/blob/" + name);
        for (const LoggedRequest& e : log) {
            EXPECT_EQ(e.method, "GET");
            EXPECT_EQ(e.authorization, "");
            EXPECT_EQ(e.userAgent, "Kestrava/1.2.2");
        }
    }
}

TEST(DownloadSprayByName, RefusesLookupAnswersItCannotTrust)
{
    const std::string content = sprayBytes(800);
    const std::string name = cacheNameOf(content);
    const std::string sha = shaOf(content);
    std::string upper = sha;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        std::string why;
        Route lookup;
        int status;
        SyncOutcome outcome = SyncOutcome::Failed;
        std::string error; // the client's text, after the status as the other lines have it
    };
    const std::string path = "/v1/sprays/by-name/" + name;
    const std::string blob = "http://127.0.0.1:1/blob";
    // Each case spoils one part of a good lookup answer: a status other than the 302 the good path
    // uses, no location, a hash in upper case, one character short or long, no hash header, a 404,
    // or a dropped connection. The location points at port 1, so an answer wrongly trusted would
    // fail with another message.
    const Case cases[] = {
        {"200", {.path = path, .status = 200, .location = blob, .sha256 = sha, .sendSha256 = true}, 200},
        {"301", {.path = path, .status = 301, .location = blob, .sha256 = sha, .sendSha256 = true}, 301},
        {"no location", {.path = path, .status = 302, .sha256 = sha, .sendSha256 = true}, 302},
        {"upper-case hash", {.path = path, .status = 302, .location = blob, .sha256 = upper, .sendSha256 = true}, 302},
        {"short hash",
         {.path = path, .status = 302, .location = blob, .sha256 = sha.substr(1), .sendSha256 = true},
         302},
        {"long hash", {.path = path, .status = 302, .location = blob, .sha256 = sha + "0", .sendSha256 = true}, 302},
        {"no hash", {.path = path, .status = 302, .location = blob}, 302},
        {"404", {.path = path, .status = 404}, 404},
        {"dropped", {.path = path, .drop = true}, 0, SyncOutcome::NoAnswer, "WinHttpReceiveResponse failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DownloadScene scene;
        scene.fake.route(c.lookup);
        EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), c.outcome);
        // The log line reads lookup, the name, failed, the status in brackets, then the client's
        // error text, which is empty for an HTTP answer and leaves a trailing space.
        EXPECT_THAT(test::logLines(), ElementsAre("[service] download: lookup " + name + " failed (" +
                                                  std::to_string(c.status) + ") " + c.error));
        // Only the lookup was sent: a refused answer never leads to a fetch.
        EXPECT_EQ(scene.fake.log().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(scene.cacheFile(name)));
    }
}

TEST(DownloadSprayByName, DiscardsDownloadsThatFailTheirChecks)
{
    const std::string content = sprayBytes(2100);
    const std::string name = cacheNameOf(content);
    const std::string other = sprayBytes(2100, 1);
    struct Case {
        std::string why;
        std::string body;
        std::string announced;
        std::vector<std::string> lines;
    };
    // Bodies that are not a usable zstd frame fail to decompress, a frame without a declared size
    // among them; the bare four-byte signature is not taken as raw VTF. A good frame still fails
    // when its hash or its cache name does not match.
    const Case cases[] = {
        {"bare signature",
         std::string("VTF\0", 4),
         shaOf(content),
         {"download: could not decompress (4 bytes, first: 56 54 46 00 )"}},
        {"garbage",
         "\x01\x02\x03\x04\xAA\xBB\xCC\xDD\xEE\xFF",
         shaOf(content),
         {"download: could not decompress (10 bytes, first: 01 02 03 04 aa bb cc dd )"}},
        {"no declared size", zstdFrame(content, false), shaOf(content), {}},
        {"wrong hash", zstdFrame(content), shaOf(other), {"download: sha256 mismatch, discarding"}},
        {"another spray", zstdFrame(other), shaOf(other), {"download: cache name mismatch, discarding"}},
        {"raw VTF, wrong hash",
         content,
         shaOf(other),
         {"download: accepting raw VTF", "download: sha256 mismatch, discarding"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DownloadScene scene;
        scene.fake.publishSpray(name, c.body, c.announced);
        EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), SyncOutcome::Failed);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines)
            expected.push_back("[service] " + line);
        // Only the no-declared-size case leaves its lines empty: its expected line depends on the
        // frame's own bytes, so it is built here.
        if (expected.empty()) {
            const std::string frame = c.body;
            char hex[64];
            // The first eight bytes in hex, each followed by a space: the four fixed bytes that
            // open a zstd frame, then four of this frame's header. The garbage case shows that
            // only eight of its ten bytes are listed.
            std::snprintf(hex, sizeof hex, "%02x %02x %02x %02x %02x %02x %02x %02x ", 0x28, 0xb5, 0x2f, 0xfd,
                          static_cast<unsigned char>(frame[4]), static_cast<unsigned char>(frame[5]),
                          static_cast<unsigned char>(frame[6]), static_cast<unsigned char>(frame[7]));
            expected.push_back("[service] download: could not decompress (" + std::to_string(frame.size()) +
                               " bytes, first: " + hex + ")");
        }
        EXPECT_EQ(test::logLines(), expected);
        // A failed check leaves neither the cache file nor an index file behind.
        EXPECT_FALSE(std::filesystem::exists(scene.cacheFile(name)));
        EXPECT_FALSE(std::filesystem::exists(indexFilePath()));
    }
}

// The file's server may be another than the service's: a download that
// cannot reach it gets no answer as a lookup would.
TEST(DownloadSprayByName, ADownloadThatCannotReachItsServerGetsNoAnswer)
{
    const std::string content = sprayBytes(900);
    const std::string name = cacheNameOf(content);
    DownloadScene scene;
    // Port 1 on loopback has no listener.
    scene.fake.route({.path = "/v1/sprays/by-name/" + name,
                      .status = 302,
                      .location = "http://127.0.0.1:1/blob",
                      .sha256 = shaOf(content),
                      .sendSha256 = true});
    // Unlike a lookup, the fetch logs as download: failed, with status 0 and the error of the send
    // that could not connect.
    EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), SyncOutcome::NoAnswer);
    EXPECT_EQ(test::logLines(), std::vector<std::string>{"[service] download: failed (0) WinHttpSendRequest failed"});
    EXPECT_FALSE(std::filesystem::exists(scene.cacheFile(name)));
}

TEST(DownloadSprayByName, FollowsAtMostThreeRedirectsToTheFile)
{
    const std::string content = sprayBytes(1200);
    const std::string name = cacheNameOf(content);
    // The lookup's redirect points at B's /hop0 and each hop redirects once more, so the file sits
    // behind hops further redirects: three are followed, and a fourth 307 comes back as the answer
    // and fails.
    for (int hops : {3, 4}) {
        SCOPED_TRACE(hops);
        DownloadScene scene;
        scene.fake.route({.path = "/v1/sprays/by-name/" + name,
                          .status = 302,
                          .location = scene.fake.baseB() + "/hop0",
                          .sha256 = shaOf(content),
                          .sendSha256 = true});
        // Hops give relative locations, which resolve against B where the chain runs.
        for (int i = 0; i < hops; ++i)
            scene.fake.route(
                {.path = "/hop" + std::to_string(i), .status = 307, .location = "/hop" + std::to_string(i + 1)});
        scene.fake.route({.path = "/hop" + std::to_string(hops), .body = zstdFrame(content)});
        EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}),
                  hops == 3 ? SyncOutcome::Succeeded : SyncOutcome::Failed);
        // 1200 bytes logs as 1 KB; a failed fetch logs its status with an empty error.
        EXPECT_EQ(test::logLines().back(),
                  hops == 3 ? "[service] download: cached " + name + " (1 KB)" : "[service] download: failed (307) ");
    }
}

TEST(DownloadSprayByName, ARelativeLocationUnderAnHttpBaseHasNoHost)
{
    DownloadScene scene;
    const std::string content = sprayBytes(300);
    const std::string name = cacheNameOf(content);
    // The lookup's location is used as it stands, not resolved against the service base, so a bare
    // path has no host and fails as invalid url with status 0.
    scene.fake.route({.path = "/v1/sprays/by-name/" + name,
                      .status = 302,
                      .location = "/blob/" + name,
                      .sha256 = shaOf(content),
                      .sendSha256 = true});
    EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), SyncOutcome::Failed);
    EXPECT_THAT(test::logLines(), ElementsAre("[service] download: failed (0) invalid url"));
}

TEST(DownloadSprayByName, RejectsMalformedNamesAndAMissingGameFolderSilently)
{
    DownloadScene scene;
    // Names other than eight lower-case hex digits are refused: upper case, seven or nine
    // characters, a non-hex letter, empty, and a path that climbs out of the folder.
    for (const std::string name : {"ABCDEF12", "abcdef1", "abcdef123", "abcdefgh", "", "../../x1"})
        EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), SyncOutcome::Failed) << name;
    EXPECT_EQ(downloadSprayByName({}, scene.fake.baseA(), {"abcdef12", 0}), SyncOutcome::Failed);
    // Refusals are silent: no request and no log line.
    EXPECT_THAT(scene.fake.log(), IsEmpty());
    EXPECT_THAT(test::logLines(), IsEmpty());
}

TEST(DownloadSprayByName, AValidCacheFileIsIndexedWithoutARequest)
{
    DownloadScene scene;
    const std::string content = sprayBytes(900);
    const std::string name = cacheNameOf(content);
    // A cache file whose bytes match its name is taken as it is, without asking the service.
    test::writeFile(scene.cacheFile(name), content);

    EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), SyncOutcome::Succeeded);
    const SprayIndexEntry expected{shaOf(content), name, crcOf(content), content.size(), 0};
    EXPECT_EQ(*SprayIndex::load(indexFilePath()).find(name), expected);

    // Already indexed: the index file is not rewritten.
    const std::string marked = readFileToString(indexFilePath()) + "# untouched\n";
    test::writeFile(indexFilePath(), marked);
    EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), SyncOutcome::Succeeded);
    EXPECT_EQ(readFileToString(indexFilePath()), marked);

    EXPECT_THAT(scene.fake.log(), IsEmpty());
    EXPECT_THAT(test::logLines(), IsEmpty());
}

TEST(DownloadSprayByName, AnUnusableCacheFileIsReplacedByTheDownload)
{
    const std::string content = sprayBytes(1100);
    const std::string name = cacheNameOf(content);
    // An empty file and another spray's bytes under this name both count as unusable; two requests
    // show the download ran.
    for (const std::string& stale : {std::string(), sprayBytes(1100, 5)}) {
        SCOPED_TRACE(stale.size());
        DownloadScene scene;
        test::writeFile(scene.cacheFile(name), stale);
        scene.fake.publishSpray(name, zstdFrame(content), shaOf(content));
        EXPECT_EQ(downloadSprayByName(scene.game.path(), scene.fake.baseA(), {name, 0}), SyncOutcome::Succeeded);
        EXPECT_EQ(readFileToString(scene.cacheFile(name)), content);
        EXPECT_EQ(scene.fake.log().size(), 2u);
    }
}

// Calls storeDownloadedSpray directly with handmade responses, with no lookup or fake request in
// between.
TEST(StoreDownloadedSpray, ReportsUnusableResponsesAndFailedWrites)
{
    DownloadScene scene;
    const std::string content = sprayBytes(1500);
    const std::string name = cacheNameOf(content);
    const std::string sha = shaOf(content);
    const std::filesystem::path index = indexFilePath();

    // A 404 that arrived, a response carrying an error, and a 200 with an empty body are each
    // refused and logged as failed with status and error.
    http::Response notFound;
    notFound.ok = true;
    notFound.status = 404;
    EXPECT_FALSE(storeDownloadedSpray(scene.game.path(), notFound, sha, index, name));
    http::Response failed;
    failed.error = "incomplete response body";
    failed.status = 200;
    EXPECT_FALSE(storeDownloadedSpray(scene.game.path(), failed, sha, index, name));
    http::Response empty;
    empty.ok = true;
    empty.status = 200;
    EXPECT_FALSE(storeDownloadedSpray(scene.game.path(), empty, sha, index, name));

    // A file where the cache's folder belongs stops the write.
    http::Response good;
    good.ok = true;
    good.status = 200;
    good.body = zstdFrame(content);
    // A file named user_custom sits where the cache folder must go, so creating the cache file
    // fails.
    const std::filesystem::path blocker = scene.game / "download" / "user_custom";
    test::writeFile(blocker, "in the way");
    EXPECT_FALSE(storeDownloadedSpray(scene.game.path(), good, sha, index, name));
    const std::vector<std::string> lines = test::logLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[service] download: failed (404) ");
    EXPECT_EQ(lines[1], "[service] download: failed (200) incomplete response body");
    EXPECT_EQ(lines[2], "[service] download: failed (200) ");
    // The text after the colon is the system's error, so only the prefix is compared and some text
    // must follow it.
    const std::string writeLine =
        "[service] download: could not write " + wideToUtf8(scene.cacheFile(name).wstring()) + ": ";
    EXPECT_EQ(lines[3].substr(0, writeLine.size()), writeLine);
    EXPECT_GT(lines[3].size(), writeLine.size());
    EXPECT_FALSE(std::filesystem::exists(index));
}

TEST(StoreDownloadedSpray, KeepsTheFileWhenTheIndexCannotBeSaved)
{
    DownloadScene scene;
    const std::string content = sprayBytes(1500);
    const std::string name = cacheNameOf(content);
    http::Response good;
    good.ok = true;
    good.status = 200;
    good.body = zstdFrame(content);
    // A folder at the index path makes saving the index fail; the cache file written before it
    // stays and the call returns false.
    const std::filesystem::path index = scene.game / "index-folder";
    std::filesystem::create_directories(index);
    EXPECT_FALSE(storeDownloadedSpray(scene.game.path(), good, shaOf(content), index, name));
    EXPECT_EQ(readFileToString(scene.cacheFile(name)), content);
    EXPECT_THAT(test::logLines(), ElementsAre("[service] download: could not save spray index"));
}

// 3000 bytes logs as 2 KB.
TEST(StoreDownloadedSpray, AnEmptyRequestedNameStoresUnderTheComputedName)
{
    DownloadScene scene;
    const std::string content = sprayBytes(3000);
    http::Response good;
    good.ok = true;
    good.status = 200;
    good.body = zstdFrame(content);
    EXPECT_TRUE(storeDownloadedSpray(scene.game.path(), good, shaOf(content), indexFilePath(), ""));
    EXPECT_EQ(readFileToString(scene.cacheFile(cacheNameOf(content))), content);
    EXPECT_THAT(test::logLines(), ElementsAre("[service] download: cached " + cacheNameOf(content) + " (2 KB)"));
}

// Puts a spray into the cache, the game's materials/temp and the index.
SprayIndexEntry cacheSpray(const DownloadScene& scene, SprayIndex& index, const std::string& bytes)
{
    const std::string name = cacheNameOf(bytes);
    test::writeFile(scene.cacheFile(name), bytes);
    test::writeFile(scene.game / "materials" / "temp" / (name + ".vtf"), bytes);
    // The same fields a download would index, so loaded entries compare equal to what this
    // returns.
    const SprayIndexEntry entry{shaOf(bytes), name, crcOf(bytes), bytes.size(), 0};
    index.put(entry);
    return entry;
}

TEST(ApplyBlocklist, DeletesTheCacheFilesOfRevokedIndexedSprays)
{
    DownloadScene scene;
    SprayIndex index;
    const SprayIndexEntry revoked = cacheSpray(scene, index, sprayBytes(500, 1));
    const SprayIndexEntry kept = cacheSpray(scene, index, sprayBytes(500, 2));
    const SprayIndexEntry gone = cacheSpray(scene, index, sprayBytes(500, 3));
    // Gone's files are removed but its entry stays indexed: it is still revoked and logged as
    // deleted.
    std::filesystem::remove(scene.cacheFile(gone.name));
    std::filesystem::remove(scene.game / "materials" / "temp" / (gone.name + ".vtf"));
    ASSERT_TRUE(index.save(indexFilePath()));
    // Cached but never indexed: the blocklist cannot know its name.
    const std::string unindexed = sprayBytes(500, 4);
    test::writeFile(scene.cacheFile(cacheNameOf(unindexed)), unindexed);

    std::string upper = kept.hash;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Kept's hash in upper case matches nothing, and the unindexed spray's hash finds no name, so
    // its file survives.
    scene.fake.setBlocklist({revoked.hash, gone.hash, upper, shaOf(unindexed)});
    RevokedNames revokedNames;
    EXPECT_EQ(applyBlocklist(scene.game.path(), scene.fake.baseA(), revokedNames), SyncOutcome::Succeeded);
    EXPECT_EQ(revokedNames, (RevokedNames{{revoked.name, revoked.hash}, {gone.name, gone.hash}}))
        << "the names it revokes are known beyond the index, which forgets them";

    EXPECT_FALSE(std::filesystem::exists(scene.cacheFile(revoked.name)));
    EXPECT_FALSE(std::filesystem::exists(scene.game / "materials" / "temp" / (revoked.name + ".vtf")));
    EXPECT_TRUE(std::filesystem::exists(scene.cacheFile(kept.name)));
    EXPECT_TRUE(std::filesystem::exists(scene.game / "materials" / "temp" / (kept.name + ".vtf")));
    EXPECT_TRUE(std::filesystem::exists(scene.cacheFile(cacheNameOf(unindexed))));
    // Revoked and gone leave the index; only kept is saved back.
    const std::vector<SprayIndexEntry> left = SprayIndex::load(indexFilePath()).entries();
    EXPECT_THAT(left, ElementsAre(kept));

    // One deleted line per revoked indexed name, sorted by name.
    std::vector<std::string> expected;
    for (const std::string& name : {revoked.name, gone.name})
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    for (std::string& name : expected)
        name = "[service] revoked: deleted " + name;
    EXPECT_EQ(test::logLines(), expected);

    const std::vector<LoggedRequest> log = scene.fake.log();
    // The blocklist is fetched once, with no token.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/v1/blocklist");
    EXPECT_EQ(log[0].authorization, "");
}

TEST(ApplyBlocklist, KeepsTheEntryOfASprayItCannotDelete)
{
    DownloadScene scene;
    SprayIndex index;
    const SprayIndexEntry stuck = cacheSpray(scene, index, sprayBytes(500, 7));
    ASSERT_TRUE(index.save(indexFilePath()));
    // A folder in place of the game's VTF cannot be deleted as a file.
    const std::filesystem::path vtf = scene.game / "materials" / "temp" / (stuck.name + ".vtf");
    std::filesystem::remove(vtf);
    // A folder with contents at the VTF path cannot be removed as a file, so the delete fails.
    std::filesystem::create_directories(vtf / "inside");
    scene.fake.setBlocklist({stuck.hash});
    RevokedNames revokedNames;
    applyBlocklist(scene.game.path(), scene.fake.baseA(), revokedNames);
    EXPECT_EQ(revokedNames, (RevokedNames{{stuck.name, stuck.hash}}));

    // The entry stays in the index while its files cannot be deleted, yet its name is still
    // reported as revoked.
    EXPECT_THAT(SprayIndex::load(indexFilePath()).entries(), ElementsAre(stuck));
    const std::vector<std::string> lines = test::logLines();
    ASSERT_EQ(lines.size(), 1u);
    // The system's error text follows the prefix, so only the prefix is compared.
    const std::string prefix = "[service] revoked: could not delete " + stuck.name + ": ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(lines[0].size(), prefix.size());
}

// Once deleted, a revoked spray is gone from the index; its name stays
// revoked for as long as the list names its hash.
TEST(ApplyBlocklist, ANameStaysRevokedWhileTheListStillNamesIt)
{
    DownloadScene scene;
    SprayIndex index;
    const SprayIndexEntry first = cacheSpray(scene, index, sprayBytes(500, 1));
    const SprayIndexEntry second = cacheSpray(scene, index, sprayBytes(500, 2));
    ASSERT_TRUE(index.save(indexFilePath()));
    RevokedNames revokedNames;
    scene.fake.setBlocklist({first.hash, second.hash});
    // The first run deletes both sprays and empties the index.
    ASSERT_EQ(applyBlocklist(scene.game.path(), scene.fake.baseA(), revokedNames), SyncOutcome::Succeeded);
    ASSERT_THAT(SprayIndex::load(indexFilePath()).entries(), IsEmpty());

    // The index no longer knows either name; they stay revoked through revokedNames, and the extra
    // hash, carried by no spray, adds nothing.
    scene.fake.setBlocklist({first.hash, second.hash, std::string(64, 'f')});
    ASSERT_EQ(applyBlocklist(scene.game.path(), scene.fake.baseA(), revokedNames), SyncOutcome::Succeeded);
    EXPECT_EQ(revokedNames, (RevokedNames{{first.name, first.hash}, {second.name, second.hash}}));

    scene.fake.setBlocklist({second.hash});
    ASSERT_EQ(applyBlocklist(scene.game.path(), scene.fake.baseA(), revokedNames), SyncOutcome::Succeeded);
    EXPECT_EQ(revokedNames, (RevokedNames{{second.name, second.hash}})) << "taken off the list, the name is free again";
}

TEST(ApplyBlocklist, DoesNothingWithoutAUsableList)
{
    struct Case {
        std::string why;
        Route answer;
        SyncOutcome outcome;
    };
    // A 500 leaves everything, an empty list succeeds and clears the names, a dropped connection
    // gets no answer.
    const Case cases[] = {
        {"500", {.path = "/v1/blocklist", .status = 500, .body = "[\"h\"]"}, SyncOutcome::Failed},
        {"no strings", {.path = "/v1/blocklist", .status = 200, .body = "[]"}, SyncOutcome::Succeeded},
        {"dropped", {.path = "/v1/blocklist", .drop = true}, SyncOutcome::NoAnswer},
    };
    // A name the index does not hold, to see whether each outcome keeps or clears it.
    const RevokedNames before{{"0badf00d", std::string(64, 'a')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DownloadScene scene;
        SprayIndex index;
        const SprayIndexEntry entry = cacheSpray(scene, index, sprayBytes(400));
        ASSERT_TRUE(index.save(indexFilePath()));
        scene.fake.route(c.answer);
        RevokedNames revokedNames = before;
        EXPECT_EQ(applyBlocklist(scene.game.path(), scene.fake.baseA(), revokedNames), c.outcome);
        EXPECT_TRUE(std::filesystem::exists(scene.cacheFile(entry.name)));
        EXPECT_THAT(test::logLines(), IsEmpty());
        EXPECT_EQ(revokedNames, c.outcome == SyncOutcome::Succeeded ? RevokedNames{} : before)
            << "a list that names nothing revokes nothing; one not applied leaves the names as they were";
    }
    DownloadScene scene;
    RevokedNames revokedNames = before;
    // With no game folder nothing is requested and the names are left as given.
    applyBlocklist({}, scene.fake.baseA(), revokedNames);
    EXPECT_THAT(scene.fake.log(), IsEmpty());
    EXPECT_EQ(revokedNames, before);
}

} // namespace
} // namespace kestrava
