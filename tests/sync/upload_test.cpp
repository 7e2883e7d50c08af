#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "agent/game/game_files.h"
#include "agent/game/spray_index.h"
#include "sync/spray_upload.h"
#include "sync/token_store.h"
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
using test::sprayBytes;
using testing::ElementsAre;
using testing::IsEmpty;

// A game folder holding a spray file, and the snapshot the game watcher would
// make of it.
struct SprayScene {
    test::ScratchFolder game;
    StatusSnapshot snapshot;

    explicit SprayScene(const std::string& bytes)
    {
        snapshot.gameDir = game.path();
        snapshot.sprayPath = game / "materials" / "vgui" / "logos" / "mine.vtf";
        test::writeFile(snapshot.sprayPath, bytes);
        snapshot.hasSpray = true;
        snapshot.sprayHash = sha256Hex(asBytes(bytes));
        snapshot.cacheName = cacheNameOf(bytes);
        snapshot.spraySize = bytes.size();
        snapshot.sprayCrc = crcOf(bytes);
    }
};

// Everything an upload or delete test touches, put back afterwards.
struct ServiceScene {
    test::DataFolderGuard data;
    test::CredentialGuard credentials;
    FakeService fake;
};

TEST(UploadSpray, AnAcceptedUploadWritesTheMarker)
{
    for (std::size_t size : {std::size_t{1023}, std::size_t{1500}, std::size_t{524288}}) {
        SCOPED_TRACE(size);
        ServiceScene scene;
        scene.fake.addToken("tok");
        ASSERT_TRUE(storeServiceToken("tok"));
        const std::string bytes = sprayBytes(size);
        SprayScene spray(bytes);

        EXPECT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), SyncOutcome::Succeeded);
        EXPECT_EQ(readFileToString(uploadedFilePath()), spray.snapshot.sprayHash);
        EXPECT_EQ(std::filesystem::file_size(uploadedFilePath()), 64u);
        EXPECT_EQ(scene.fake.uploaded(), bytes);
        EXPECT_THAT(test::logLines(), ElementsAre("[service] upload: sending " + spray.snapshot.cacheName + " (" +
                                                      std::to_string(size / 1024) + " KB)",
                                                  "[service] upload: done " + spray.snapshot.sprayHash.substr(0, 12)));
        const std::vector<LoggedRequest> log = scene.fake.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].method, "PUT");
        EXPECT_EQ(log[0].path, "/v1/me/spray");
        EXPECT_EQ(log[0].contentType, "application/octet-stream");
        EXPECT_EQ(log[0].authorization, "Bearer tok");
        EXPECT_EQ(log[0].userAgent, "Kestrava/1.2.2");
        EXPECT_EQ(log[0].bodySha256, spray.snapshot.sprayHash);

        // The marker now matches: nothing more is sent.
        EXPECT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), SyncOutcome::Failed);
        EXPECT_EQ(scene.fake.log().size(), 1u);
    }
}

TEST(UploadSpray, EveryOtherAnswerFails)
{
    struct Case {
        std::string name;
        Route answer;
        std::string line;
        bool tokenKept;
        SyncOutcome outcome = SyncOutcome::Failed;
    };
    const Case cases[] = {
        {"200", {.method = "PUT", .path = "/v1/me/spray", .status = 200, .body = "{}"}, "upload: failed (200) ", true},
        {"401", {.method = "PUT", .path = "/v1/me/spray", .status = 401}, "upload: failed (401) ", false},
        {"404", {.method = "PUT", .path = "/v1/me/spray", .status = 404}, "upload: failed (404) ", true},
        {"500", {.method = "PUT", .path = "/v1/me/spray", .status = 500}, "upload: failed (500) ", true},
        {"dropped",
         {.method = "PUT", .path = "/v1/me/spray", .drop = true},
         "upload: failed (0) WinHttpReceiveResponse failed",
         true,
         SyncOutcome::NoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceScene scene;
        ASSERT_TRUE(storeServiceToken("tok"));
        SprayScene spray(sprayBytes(3000));
        test::writeFile(uploadedFilePath(), std::string(64, '0'));
        scene.fake.route(c.answer);

        EXPECT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), c.outcome);
        EXPECT_EQ(readServiceToken().has_value(), c.tokenKept);
        EXPECT_EQ(std::filesystem::exists(uploadedFilePath()), c.tokenKept);
        EXPECT_THAT(test::logLines(), ElementsAre("[service] upload: sending " + spray.snapshot.cacheName + " (2 KB)",
                                                  "[service] " + c.line));
    }
}

TEST(UploadSpray, ARedirectIsAFailureAndTheTokenStaysWithTheFirstHost)
{
    for (int status : {302, 307, 308}) {
        SCOPED_TRACE(status);
        ServiceScene scene;
        ASSERT_TRUE(storeServiceToken("tok"));
        scene.fake.addToken("tok");
        SprayScene spray(sprayBytes(100));
        scene.fake.route({.method = "PUT",
                          .path = "/v1/me/spray",
                          .status = status,
                          .location = scene.fake.baseB() + "/v1/me/spray"});
        EXPECT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), SyncOutcome::Failed);
        const std::vector<LoggedRequest> log = scene.fake.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].listener, "A");
        EXPECT_EQ(test::logLines().back(), "[service] upload: failed (" + std::to_string(status) + ") ");
        EXPECT_FALSE(std::filesystem::exists(uploadedFilePath()));
    }
}

TEST(UploadSpray, SkipsSilentlyWhenThereIsNothingToSend)
{
    struct Case {
        std::string name;
        std::function<void(StatusSnapshot&)> change;
        bool signedIn;
    };
    const Case cases[] = {
        {"no spray", [](StatusSnapshot& s) { s.hasSpray = false; }, true},
        {"no game folder", [](StatusSnapshot& s) { s.gameDir.clear(); }, true},
        {"too large", [](StatusSnapshot& s) { s.sprayTooLarge = true; }, true},
        {"not signed in", [](StatusSnapshot&) {}, false},
        {"already uploaded", [](StatusSnapshot& s) { test::writeFile(uploadedFilePath(), s.sprayHash); }, true},
        {"file replaced", [](StatusSnapshot& s) { test::writeFile(s.sprayPath, sprayBytes(99)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceScene scene;
        if (c.signedIn) {
            ASSERT_TRUE(storeServiceToken("tok"));
        }
        SprayScene spray(sprayBytes(500));
        c.change(spray.snapshot);
        EXPECT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), SyncOutcome::Failed);
        EXPECT_THAT(scene.fake.log(), IsEmpty());
        EXPECT_THAT(test::logLines(), IsEmpty());
    }
}

TEST(UploadSpray, AMarkerThatDiffersInAnyByteDoesNotMatch)
{
    ServiceScene scene;
    scene.fake.addToken("tok");
    ASSERT_TRUE(storeServiceToken("tok"));
    SprayScene spray(sprayBytes(500));
    test::writeFile(uploadedFilePath(), spray.snapshot.sprayHash + "\r\n");
    EXPECT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), SyncOutcome::Succeeded);
    EXPECT_EQ(readFileToString(uploadedFilePath()), spray.snapshot.sprayHash);
}

TEST(UploadSpray, ReportsAVanishedSprayAndAMarkerItCannotWrite)
{
    {
        ServiceScene scene;
        ASSERT_TRUE(storeServiceToken("tok"));
        SprayScene spray(sprayBytes(500));
        std::filesystem::remove(spray.snapshot.sprayPath);
        EXPECT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), SyncOutcome::Failed);
        EXPECT_THAT(test::logLines(), ElementsAre("[service] upload: configured spray disappeared"));
        EXPECT_THAT(scene.fake.log(), IsEmpty());
    }
    {
        ServiceScene scene;
        scene.fake.addToken("tok");
        ASSERT_TRUE(storeServiceToken("tok"));
        SprayScene spray(sprayBytes(500));
        std::filesystem::create_directories(uploadedFilePath()); // a folder cannot be written
        EXPECT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), SyncOutcome::Failed);
        EXPECT_EQ(test::logLines().back(), "[service] upload: could not save uploaded state");
        EXPECT_EQ(scene.fake.uploaded(), readFileToString(spray.snapshot.sprayPath));
    }
}

TEST(DeleteRemoteSpray, TurnsEachAnswerIntoItsResult)
{
    struct Case {
        Route answer;
        bool removed;
        std::string line;
        bool tokenKept;
    };
    const Case cases[] = {
        {{.method = "DELETE", .path = "/v1/me/spray", .status = 204}, true, "delete: removed spray claim", true},
        {{.method = "DELETE", .path = "/v1/me/spray", .status = 200}, true, "delete: removed spray claim", true},
        {{.method = "DELETE", .path = "/v1/me/spray", .status = 404}, false, "delete: failed (404) ", true},
        {{.method = "DELETE", .path = "/v1/me/spray", .status = 401}, false, "delete: failed (401) ", false},
        {{.method = "DELETE", .path = "/v1/me/spray", .status = 500}, false, "delete: failed (500) ", true},
        {{.method = "DELETE", .path = "/v1/me/spray", .status = 202}, false, "delete: failed (202) ", true},
        {{.method = "DELETE", .path = "/v1/me/spray", .drop = true},
         false,
         "delete: failed (0) WinHttpReceiveResponse failed",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ServiceScene scene;
        ASSERT_TRUE(storeServiceToken("tok"));
        scene.fake.route(c.answer);
        EXPECT_EQ(deleteRemoteSpray(scene.fake.baseA()), c.removed);
        EXPECT_EQ(readServiceToken().has_value(), c.tokenKept);
        EXPECT_THAT(test::logLines(), ElementsAre("[service] " + c.line));
        const std::vector<LoggedRequest> log = scene.fake.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].method, "DELETE");
        EXPECT_EQ(log[0].authorization, "Bearer tok");
        EXPECT_EQ(log[0].contentType, "application/json");
        EXPECT_EQ(log[0].bodyLength, 0u);
    }
}

TEST(DeleteRemoteSpray, WorksAgainstTheServiceAndNeedsAToken)
{
    ServiceScene scene;
    EXPECT_FALSE(deleteRemoteSpray(scene.fake.baseA()));
    EXPECT_THAT(scene.fake.log(), IsEmpty());
    EXPECT_THAT(test::logLines(), IsEmpty());

    // Uploaded first, then deleted: the service answers 204.
    scene.fake.addToken("tok");
    ASSERT_TRUE(storeServiceToken("tok"));
    SprayScene spray(sprayBytes(500));
    ASSERT_EQ(uploadSpray(spray.snapshot, scene.fake.baseA()), SyncOutcome::Succeeded);
    EXPECT_TRUE(deleteRemoteSpray(scene.fake.baseA()));
    EXPECT_EQ(scene.fake.uploaded(), "");
}

TEST(DeleteRemoteSpray, ARedirectNeverCarriesTheTokenAway)
{
    ServiceScene scene;
    ASSERT_TRUE(storeServiceToken("tok"));
    scene.fake.addToken("tok");
    scene.fake.route({.method = "DELETE",
                      .path = "/v1/me/spray",
                      .status = 307,
                      .location = scene.fake.baseLocalhost() + "/v1/me/spray"});
    EXPECT_FALSE(deleteRemoteSpray(scene.fake.baseA()));
    EXPECT_EQ(scene.fake.log().size(), 1u);
    EXPECT_THAT(test::logLines(), ElementsAre("[service] delete: failed (307) "));
}

TEST(ForgetUploadedSpray, RemovesTheMarkerAndIgnoresItsAbsence)
{
    test::DataFolderGuard data;
    test::writeFile(uploadedFilePath(), std::string(64, 'a'));
    forgetUploadedSpray();
    EXPECT_FALSE(std::filesystem::exists(uploadedFilePath()));
    forgetUploadedSpray();
    EXPECT_FALSE(std::filesystem::exists(uploadedFilePath()));
}

TEST(RecordSelectedSpray, WritesTheEntryOnlyWhenItChanged)
{
    test::DataFolderGuard data;
    std::filesystem::remove_all(data.folder()); // the call creates the folder
    SprayScene spray(sprayBytes(700));
    const StatusSnapshot& s = spray.snapshot;

    ASSERT_TRUE(recordSelectedSpray(s));
    const SprayIndexEntry* entry = nullptr;
    SprayIndex index = SprayIndex::load(indexFilePath());
    entry = index.find(s.cacheName);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->hash, s.sprayHash);
    EXPECT_EQ(entry->crc, s.sprayCrc);
    EXPECT_EQ(entry->size, s.spraySize);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    ASSERT_TRUE(GetFileAttributesExW(s.sprayPath.c_str(), GetFileExInfoStandard, &attributes));
    EXPECT_EQ(entry->modified,
              static_cast<std::int64_t>((static_cast<std::uint64_t>(attributes.ftLastWriteTime.dwHighDateTime) << 32) |
                                        attributes.ftLastWriteTime.dwLowDateTime));

    // Same hash and size: the file is left alone, even its own spelling.
    const std::string odd = readFileToString(indexFilePath()) + "# kept\n";
    test::writeFile(indexFilePath(), odd);
    EXPECT_TRUE(recordSelectedSpray(s));
    EXPECT_EQ(readFileToString(indexFilePath()), odd);

    // Same hash, another size: rewritten.
    StatusSnapshot resized = s;
    resized.spraySize += 1;
    EXPECT_TRUE(recordSelectedSpray(resized));
    EXPECT_EQ(SprayIndex::load(indexFilePath()).find(s.cacheName)->size, s.spraySize + 1);

    StatusSnapshot none = s;
    none.hasSpray = false;
    EXPECT_FALSE(recordSelectedSpray(none));
    EXPECT_THAT(test::logLines(), IsEmpty());
}

TEST(RecordSelectedSpray, ReportsAnIndexItCannotSave)
{
    test::DataFolderGuard data;
    SprayScene spray(sprayBytes(700));
    std::filesystem::create_directories(indexFilePath()); // a folder where the file belongs
    EXPECT_FALSE(recordSelectedSpray(spray.snapshot));
    EXPECT_THAT(test::logLines(), ElementsAre("[service] could not save selected spray to index"));
}

} // namespace
} // namespace kestrava
