#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "agent/game/game_watcher.h"
#include "agent/game/hashes.h"
#include "agent/game/steam.h"
#include "agent/base/files.h"
#include "agent/base/handle.h"
#include "agent/base/log.h"
#include "tests/support/steam_fixture.h"
#include "tests/support/data_folder_guard.h"

namespace kestrava {
namespace {

using test::bytesOf;
using test::makeVtf;
using test::writeFile;

constexpr SteadyNanos kMinute = 60'000'000'000;
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');

void setLastWriteTime(const std::filesystem::path& path, std::int64_t ticks)
{
    const UniqueKernelHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
}

// A fake Steam install with the game, its config and a spray, the data
// folder set aside and a clock the test moves.
class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        steam.standardInstall();
        tf = steam.library2() / "steamapps" / "common" / "TF2 Custom" / "tf";
        configure("materials/vgui/logos/ui/spray.vtf");
        spray = tf / "materials" / "vgui" / "logos" / "ui" / "spray.vtf";
        writeFile(spray, sprayBytes);
    }

    void configure(const std::string& value)
    {
        writeFile(tf / "cfg" / "config.cfg", "name \"player\"\ncl_logofile \"" + value + "\"\nvolume \"0.5\"\n");
    }

    StatusSnapshot refresh(const std::filesystem::path& override = {})
    {
        StatusSnapshot s;
        watcher.refresh(s, override);
        return s;
    }

    test::FakeSteam steam;
    test::DataFolderGuard data;
    std::filesystem::path tf;
    std::filesystem::path spray;
    const std::string sprayBytes = makeVtf(64, 64, 1, 7);
    SteadyNanos now = 1'000'000'000'000;
    GameWatcher watcher{[this] { return now; }};
};

TEST_F(WatcherTest, FirstRefreshFindsGameSprayAndHashes)
{
    const StatusSnapshot s = refresh();
    EXPECT_EQ(s.gameDir, tf);
    EXPECT_EQ(s.sprayPath, tf / "materials/vgui/logos/ui/spray.vtf");
    EXPECT_TRUE(s.issues.empty());
    EXPECT_TRUE(s.hasSpray);
    EXPECT_FALSE(s.sprayTooLarge);
    EXPECT_FALSE(s.sprayInvalid);
    EXPECT_EQ(s.sprayHash, sha256Hex(bytesOf(sprayBytes)));
    const std::uint32_t crc = crc32(bytesOf(sprayBytes).data(), sprayBytes.size());
    char name[9];
    cacheNameFromCrc(crc, name);
    EXPECT_EQ(s.sprayCrc, crc);
    EXPECT_EQ(s.cacheName, name);
    EXPECT_EQ(s.spraySize, sprayBytes.size());
    EXPECT_EQ(s.gameState, GameState::NotRunning);
    EXPECT_EQ(s.windowTitle, "");
    EXPECT_FALSE(s.uploaded);
    EXPECT_FALSE(s.signedIn) << "the worker's to fill";
    EXPECT_FALSE(s.loginPending);
}

TEST_F(WatcherTest, UploadedMarkerIsReadEveryTime)
{
    const std::string hash = refresh().sprayHash;
    writeFile(uploadedFilePath(), hash + "\n");
    EXPECT_FALSE(refresh().uploaded);
    writeFile(uploadedFilePath(), hash);
    EXPECT_TRUE(refresh().uploaded);
}

TEST_F(WatcherTest, EditedConfigIsPickedUpAtOnce)
{
    refresh();
    const auto other = tf / "materials" / "vgui" / "logos" / "other.vtf";
    const std::string otherBytes = makeVtf(32, 32);
    writeFile(other, otherBytes);
    configure("materials\\vgui\\logos\\other.vtf");
    const StatusSnapshot s = refresh();
    EXPECT_EQ(s.sprayPath, tf / "materials/vgui/logos/other.vtf");
    EXPECT_EQ(s.sprayHash, sha256Hex(bytesOf(otherBytes)));

    configure("");
    const StatusSnapshot none = refresh();
    EXPECT_TRUE(none.sprayPath.empty());
    EXPECT_FALSE(none.hasSpray);
    EXPECT_EQ(none.issues, std::vector<std::string>{kIssueNoSpray});
}

TEST_F(WatcherTest, TouchedSprayIsReadAgainAndUnnoticedRewriteWithinAMinute)
{
    const std::int64_t stamp = 133'000'000'000'000'000;
    setLastWriteTime(spray, stamp);
    const std::string firstHash = refresh().sprayHash;

    // Same size and time: only the minute's re-read notices.
    std::string changed = sprayBytes;
    changed.back() ^= 0x55;
    writeFile(spray, changed);
    setLastWriteTime(spray, stamp);
    now += kMinute - 1;
    EXPECT_EQ(refresh().sprayHash, firstHash);
    now += 1;
    EXPECT_EQ(refresh().sprayHash, sha256Hex(bytesOf(changed)));

    // A new last-write time is noticed at once.
    writeFile(spray, sprayBytes);
    setLastWriteTime(spray, stamp + 10'000'000);
    EXPECT_EQ(refresh().sprayHash, firstHash);
}

TEST_F(WatcherTest, SprayThatIsNotAVtf)
{
    refresh();
    writeFile(spray, kPng);
    const StatusSnapshot s = refresh();
    EXPECT_FALSE(s.hasSpray);
    EXPECT_TRUE(s.sprayInvalid);
    EXPECT_EQ(s.sprayHash, "");
    EXPECT_EQ(s.cacheName, "");
    EXPECT_EQ(s.spraySize, 0u);
    EXPECT_EQ(s.issues, (std::vector<std::string>{kIssueInvalidSpray, kIssueNoSpray}));
}

TEST_F(WatcherTest, MissingSprayIsTriedOnEveryRefreshUntilItExists)
{
    std::filesystem::remove(spray);
    StatusSnapshot s = refresh();
    EXPECT_FALSE(s.hasSpray);
    EXPECT_FALSE(s.sprayInvalid);
    EXPECT_EQ(s.sprayPath, spray);
    EXPECT_EQ(s.issues, std::vector<std::string>{kIssueNoSpray});
    writeFile(spray, "");
    EXPECT_FALSE(refresh().hasSpray); // empty counts as missing
    writeFile(spray, sprayBytes);
    EXPECT_TRUE(refresh().hasSpray);
}

TEST_F(WatcherTest, SprayOverTheLimitIsStillHashed)
{
    const std::string large = makeVtf(325, 1613, 1, 1, kit::format::I8);
    ASSERT_EQ(large.size(), 524289u);
    writeFile(spray, large);
    const StatusSnapshot s = refresh();
    EXPECT_TRUE(s.hasSpray);
    EXPECT_TRUE(s.sprayTooLarge);
    EXPECT_EQ(s.spraySize, 524289u);
    EXPECT_EQ(s.sprayHash, sha256Hex(bytesOf(large)));
}

TEST_F(WatcherTest, GameFolderIsSearchedOncePerMinute)
{
    test::SteamRegistryGuard::removeSteamKey(KEY_WOW64_32KEY);
    StatusSnapshot s = refresh();
    EXPECT_TRUE(s.gameDir.empty());
    EXPECT_EQ(s.issues, std::vector<std::string>{kIssueGameNotFound});
    EXPECT_FALSE(s.uploaded);
    EXPECT_EQ(s.gameState, GameState::NotRunning);

    steam.registerInstallPath();
    now += kMinute - 1;
    EXPECT_TRUE(refresh().gameDir.empty());
    now += 1;
    s = refresh();
    EXPECT_EQ(s.gameDir, tf);
    EXPECT_TRUE(s.hasSpray);
}

TEST_F(WatcherTest, ResetSearchesAgainAtOnce)
{
    refresh();
    test::SteamRegistryGuard::removeSteamKey(KEY_WOW64_32KEY);
    EXPECT_EQ(refresh().gameDir, tf);
    watcher.reset();
    EXPECT_TRUE(refresh().gameDir.empty());
}

TEST_F(WatcherTest, OverrideFolderLeavesTheWatchersOwnSearchAlone)
{
    refresh();
    const auto otherTf = steam.makeGameFolder(steam.steam(), "Team Fortress 2");
    writeFile(otherTf / "cfg" / "config.cfg", "cl_logofile missing.vtf\n");
    StatusSnapshot s = refresh(otherTf);
    EXPECT_EQ(s.gameDir, otherTf);
    EXPECT_EQ(s.sprayPath, otherTf / "missing.vtf");
    EXPECT_FALSE(s.hasSpray);
    s = refresh();
    EXPECT_EQ(s.gameDir, tf);
    EXPECT_TRUE(s.hasSpray);

    const StatusSnapshot fresh = snapshotForGameDir(otherTf);
    EXPECT_EQ(fresh.gameDir, otherTf);
    EXPECT_EQ(fresh.issues, std::vector<std::string>{kIssueNoSpray});
}

TEST_F(WatcherTest, GameStateFollowsProcessRunningFlagAndWindow)
{
    EXPECT_EQ(refresh().gameState, GameState::NotRunning);
    {
        test::GameWindow window(L"Team Fortress 2 - Direct3D 9 - 64 Bit");
        const StatusSnapshot s = refresh();
        EXPECT_EQ(s.gameState, GameState::Running);
        EXPECT_EQ(s.windowTitle, "Team Fortress 2 - Direct3D 9 - 64 Bit");
        EXPECT_EQ(detectGameState(), GameState::Running);
    }
    {
        test::GameWindow window(L"Team Fortre");
        const StatusSnapshot s = refresh();
        EXPECT_EQ(s.gameState, GameState::NotRunning);
        EXPECT_EQ(s.windowTitle, "Team Fortre");
    }
    test::setRegistryDword(HKEY_CURRENT_USER, test::kGameAppKeyPath, L"Running", 1);
    EXPECT_EQ(refresh().gameState, GameState::Running);
    test::setRegistryDword(HKEY_CURRENT_USER, test::kGameAppKeyPath, L"Running", 0);
    EXPECT_EQ(refresh().gameState, GameState::NotRunning);
    {
        test::FakeGameProcess game(steam.root.path(), L"tf_win64.exe");
        ASSERT_TRUE(game.started());
        EXPECT_EQ(refresh().gameState, GameState::Running);
    }
    EXPECT_EQ(detectGameState(), GameState::NotRunning);
}

// Each failure becomes an error box for the user: one a minute, not one a tick.
TEST(GameWatcherConversion, UnconvertibleValueFailsOncePerMinuteOrWhenTheConfigChanges)
{
    test::FakeSteam steam;
    steam.standardInstall();
    const auto tf = steam.library2() / "steamapps" / "common" / "TF2 Custom" / "tf";
    writeFile(tf / "cfg" / "config.cfg", "cl_logofile \"bad\x81.vtf\"\n");
    SteadyNanos now = 0;
    GameWatcher watcher([&now] { return now; }, 932);
    StatusSnapshot s;
    EXPECT_THROW(watcher.refresh(s), std::system_error);
    now += 1;
    EXPECT_NO_THROW(watcher.refresh(s));
    EXPECT_TRUE(s.sprayPath.empty());
    now += kMinute;
    EXPECT_THROW(watcher.refresh(s), std::system_error);

    writeFile(tf / "cfg" / "config.cfg", "cl_logofile \"good.vtf\"\n");
    EXPECT_NO_THROW(watcher.refresh(s));
    EXPECT_EQ(s.sprayPath, tf / "good.vtf");
}

// After a switch to a value that cannot be converted, the spray the config no
// longer names must not go on being reported (nor recorded and uploaded).
TEST_F(WatcherTest, FailedConfigReadReportsNoSprayUntilAReadSucceeds)
{
    GameWatcher shiftJis([this] { return now; }, 932);
    StatusSnapshot s;
    shiftJis.refresh(s);
    ASSERT_TRUE(s.hasSpray);

    configure("bad\x81.vtf");
    now += 2'000'000'000;
    EXPECT_THROW(shiftJis.refresh(s), std::system_error);
    for (int tick = 0; tick < 3; ++tick) {
        now += 2'000'000'000;
        s = {};
        ASSERT_NO_THROW(shiftJis.refresh(s));
        EXPECT_TRUE(s.sprayPath.empty());
        EXPECT_FALSE(s.hasSpray);
        EXPECT_EQ(s.sprayHash, "");
        EXPECT_EQ(s.cacheName, "");
        EXPECT_EQ(s.spraySize, 0u);
        EXPECT_EQ(s.issues, std::vector<std::string>{kIssueNoSpray});
    }

    // The failure comes back once a minute, not on every tick.
    now += kMinute;
    EXPECT_THROW(shiftJis.refresh(s), std::system_error);
    now += 2'000'000'000;
    ASSERT_NO_THROW(shiftJis.refresh(s));
    EXPECT_FALSE(s.hasSpray);

    configure("materials/vgui/logos/ui/spray.vtf");
    now += 2'000'000'000;
    shiftJis.refresh(s);
    EXPECT_TRUE(s.hasSpray);
    EXPECT_EQ(s.sprayHash, sha256Hex(bytesOf(sprayBytes)));
}

// A due refresh that fails in the game search has read nothing, so the next
// refresh still makes the minute's re-read.
TEST_F(WatcherTest, ThrowingSearchDoesNotUseUpTheMinutesReread)
{
    bool searchFails = false;
    GameWatcher failing([this] { return now; }, kAnsiCodePage,
                        [&] {
                            if (searchFails)
                                throw std::filesystem::filesystem_error("exists",
                                                                        std::make_error_code(std::errc::io_error));
                            return findGameDirs();
                        });
    const std::int64_t stamp = 133'000'000'000'000'000;
    setLastWriteTime(spray, stamp);
    StatusSnapshot s;
    failing.refresh(s);
    const std::string firstHash = s.sprayHash;

    std::string changed = sprayBytes;
    changed.back() ^= 0x55;
    writeFile(spray, changed);
    setLastWriteTime(spray, stamp); // same time and size: only the re-read notices

    now += kMinute;
    searchFails = true;
    EXPECT_THROW(failing.refresh(s), std::filesystem::filesystem_error);
    searchFails = false;
    now += 2'000'000'000;
    failing.refresh(s);
    EXPECT_EQ(s.sprayHash, sha256Hex(bytesOf(changed)));
    EXPECT_NE(s.sprayHash, firstHash);
}

// ReadFile stand-ins: the first call hands out the VTF header only, then the
// read fails or the file has shrunk (end of file before its size).
int readCalls = 0;
BOOL WINAPI headThenFailure(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (readCalls++ > 0) {
        *read = 0;
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    return ReadFile(file, buffer, std::min<DWORD>(length, 64), read, overlapped);
}
BOOL WINAPI headThenEnd(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (readCalls++ > 0) {
        *read = 0;
        return TRUE;
    }
    return ReadFile(file, buffer, std::min<DWORD>(length, 64), read, overlapped);
}

class ReadFileSwap {
public:
    explicit ReadFileSwap(ReadFileCall call) : saved(fileReadCall())
    {
        readCalls = 0;
        fileReadCall() = call;
    }
    ~ReadFileSwap() { fileReadCall() = saved; }
    ReadFileSwap(const ReadFileSwap&) = delete;
    ReadFileSwap& operator=(const ReadFileSwap&) = delete;

private:
    ReadFileCall saved;
};

// A spray read that stops part-way is no spray (the 64-byte head alone passes
// the VTF test), and the file is read again on the next refresh.
TEST_F(WatcherTest, PartialSprayReadIsNoSprayAndIsReadAgain)
{
    const struct {
        const char* what;
        ReadFileCall call;
    } cases[] = {{"read fails", headThenFailure}, {"file shrank", headThenEnd}};
    std::int64_t stamp = 133'000'000'000'000'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GameWatcher fresh([this] { return now; });
        StatusSnapshot s;
        fresh.refresh(s);
        ASSERT_TRUE(s.hasSpray);
        setLastWriteTime(spray, stamp += 10'000'000); // touched: read again
        now += 2'000'000'000;
        {
            ReadFileSwap swap(c.call);
            fresh.refresh(s);
        }
        EXPECT_FALSE(s.hasSpray);
        EXPECT_FALSE(s.sprayInvalid);
        EXPECT_EQ(s.sprayHash, "");
        EXPECT_EQ(s.spraySize, 0u);
        EXPECT_EQ(s.issues, std::vector<std::string>{kIssueNoSpray});

        now += 2'000'000'000; // not due: only the stored stamp makes it read again
        fresh.refresh(s);
        EXPECT_TRUE(s.hasSpray);
        EXPECT_EQ(s.sprayHash, sha256Hex(bytesOf(sprayBytes)));
    }
}

struct VtfCase {
    const char* what;
    std::string bytes;
    bool usable;
};

TEST(IsUsableVtf, HeaderWithNonZeroEdges)
{
    std::string zeroWidth = makeVtf(4, 4);
    zeroWidth[16] = zeroWidth[17] = 0;
    const VtfCase cases[] = {
        {"valid", makeVtf(4, 4), true},
        {"header only", makeVtf(4, 4).substr(0, 64), true},
        {"zero width", zeroWidth, false},
        {"png", kPng, false},
        {"empty", "", false},
        {"short header", makeVtf(4, 4).substr(0, 20), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUsableVtf(bytesOf(c.bytes)), c.usable) << c.what;
}

} // namespace
} // namespace kestrava
