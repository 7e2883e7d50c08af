// The worker with its real parts: the game watcher on a fake Steam install
// with a stand-in game process, the pipe client reading the monitor's real
// pipe server, and the sync operations talking to the fake web service.
// Only the clock is the test's, so ticks come when the test says.

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "agent/etw/client.h"
#include "agent/game/game_files.h"
#include "agent/game/hashes.h"
#include "agent/game/spray_index.h"
#include "monitor/watch.h"
#include "sync/token_store.h"
#include "tests/support/fake_world.h"
#include "tests/support/steam_fixture.h"
#include "tests/support/data_folder_guard.h"
#include "tests/support/monitor_pipe_host.h"
#include "tests/support/browser_association.h"
#include "tests/support/fake_service.h"
#include "tests/support/sync_test_support.h"
#include "tests/support/wait.h"

namespace kestrava::test {
namespace {

std::string cacheNameOf(const std::string& bytes)
{
    char name[9];
    cacheNameFromCrc(crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), name);
    return name;
}

std::string zstdCompress(const std::string& bytes)
{
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

::testing::AssertionResult logHas(const std::string& line)
{
    const std::vector<std::string> lines = logLines();
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "agent.log lacks \"" << line << "\"; it holds:";
    for (const std::string& l : lines)
        failure << "\n  " << l;
    return failure;
}

// Hands the monitor's trace callback the kernel's file-create event (version
// 3, 64-bit) of process `pid` opening `path`.
void traceOpen(MonitorPipeHost& monitor, DWORD pid, const std::u16string& path)
{
    constexpr std::size_t kPathOffset = 32; // after IrpPtr, FileObject and four 32-bit fields
    std::vector<BYTE> payload(kPathOffset + (path.size() + 1) * 2, 0);
    std::memcpy(payload.data() + kPathOffset, path.data(), path.size() * 2);
    EVENT_RECORD record{};
    record.EventHeader.ProviderId = monitor::kFileIoGuid;
    record.EventHeader.EventDescriptor.Opcode = monitor::kFileCreateOpcode;
    record.EventHeader.EventDescriptor.Version = 3;
    record.EventHeader.Flags = EVENT_HEADER_FLAG_64_BIT_HEADER;
    record.EventHeader.ProcessId = pid;
    record.UserData = payload.data();
    record.UserDataLength = static_cast<USHORT>(payload.size());
    monitor.deliver(record);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The steady clock, which a test may move ahead to skip a wait; a waiting
// worker sees the move within milliseconds.
class SkippingClock {
public:
    WorkerClock workerClock()
    {
        WorkerClock clock;
        clock.now = [this] { return now(); };
        clock.waitUntil = [this](std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                                 std::int64_t deadline, const std::function<bool()>& ready) {
            while (!ready() && now() < deadline)
                wake.wait_for(lock, std::chrono::milliseconds(5));
        };
        return clock;
    }
    std::int64_t now() const { return steadyNow() + skipped_.load(); }
    void skip(std::int64_t nanoseconds) { skipped_ += nanoseconds; }

private:
    std::atomic<std::int64_t> skipped_{0};
};

class EndToEnd : public ::testing::Test {
protected:
    // Steam with one library holding the game; not yet registered.
    EndToEnd() { gameDir = steam.makeGameFolder(steam.steam(), "Team Fortress 2"); }
    ~EndToEnd() override { agent.reset(); }

    void installSteam()
    {
        steam.registerInstallPath();
        steam.writeLibraryList({steam.steam()});
        steam.writeManifest(steam.steam(), 440, "Team Fortress 2");
    }

    void start()
    {
        AgentEnvironment env = systemEnvironment(service.baseA());
        env.clock = world.environment().clock;
        auto client = std::make_shared<etw::Client>();
        agent = std::make_unique<Agent>([client] { return client->poll(); }, [] {}, std::move(env));
        world.settleFirst();
        takeUpdates();
    }

    void takeUpdates()
    {
        while (std::optional<StatusUpdate> update = agent->takeUpdate()) {
            shown = update->status;
            for (std::string& message : update->messages)
                messages.push_back(std::move(message));
        }
    }

    void post(AgentCommand command)
    {
        world.act([&] { agent->post(std::move(command)); });
        takeUpdates();
    }

    // The worker on `clock`, in real time; `names` come once, in place of the pipe's.
    void startInRealTime(std::vector<std::string> names)
    {
        AgentEnvironment env = systemEnvironment(service.baseA());
        env.clock = clock.workerClock();
        agent = std::make_unique<Agent>(
            [names = std::move(names), delivered = false]() mutable {
                return std::exchange(delivered, true) ? std::vector<std::string>{} : names;
            },
            [] {}, std::move(env));
    }

    // Takes the updates as they come until `done` holds; fails once `limit` passed.
    template <class F>
    testing::AssertionResult waitFor(const std::string& what, F done, std::chrono::milliseconds limit)
    {
        return waitUntil(
            what,
            [&] {
                takeUpdates();
                return done();
            },
            limit);
    }

    long requestsTo(const std::string& prefix)
    {
        const std::vector<LoggedRequest> requests = service.log();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const LoggedRequest& r) { return r.path.rfind(prefix, 0) == 0; });
    }

    // Ticks until `done` holds; the pipe, the browser and the service work on
    // their own time, so each tick gives them a moment.
    template <class F>
    bool tickUntil(F done)
    {
        for (int i = 0; i < 40; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            world.tick();
            takeUpdates();
        }
        return done();
    }

    DataFolderGuard data;
    CredentialGuard credentials;
    FakeSteam steam;
    FakeService service;
    FakeWorld world; // only its clock
    SkippingClock clock;
    std::filesystem::path gameDir;
    StatusSnapshot shown;
    std::vector<std::string> messages;
    std::unique_ptr<Agent> agent;
};

TEST_F(EndToEnd, TheGameOpeningAMissingSprayGetsItCached)
{
    installSteam();
    const std::string spray = makeVtf(16, 16);
    const std::string name = cacheNameOf(spray);
    const std::string hash = sha256Hex(asBytes(spray));
    service.publishSpray(name, zstdCompress(spray), hash);
    FakeGameProcess game(gameDir.parent_path(), L"tf_win64.exe");
    ASSERT_TRUE(game.started());
    MonitorPipeHost monitor;
    ASSERT_EQ(monitor.error(), 0u);

    start();
    EXPECT_EQ(shown.gameDir, gameDir);
    EXPECT_EQ(shown.gameState, GameState::Running);

    const std::filesystem::path cached = gameDir / "download" / "user_custom" / name.substr(0, 2) / (name + ".dat");
    // The game opens the spray it lacks: the trace sees it and the pipe carries the name.
    traceOpen(monitor, game.pid(), u"\\Device\\HarddiskVolume1" + cached.u16string().substr(2));
    const std::string cachedLine =
        "[service] download: cached " + name + " (" + std::to_string(spray.size() / 1024) + " KB)";
    ASSERT_TRUE(tickUntil([&] { return logHas(cachedLine); })) << "no spray cached";
    EXPECT_EQ(readFileToString(cached), spray);
    const SprayIndex index = SprayIndex::load(indexFilePath());
    const SprayIndexEntry* entry = index.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->hash, hash);
    EXPECT_EQ(entry->size, spray.size());
    EXPECT_TRUE(messages.empty());

    // Looked up once, and never again while the name stays known.
    world.tick();
    world.tick();
    const std::vector<LoggedRequest> requests = service.log();
    const auto lookups = std::count_if(requests.begin(), requests.end(),
                                       [&](const LoggedRequest& r) { return r.path == "/v1/sprays/by-name/" + name; });
    EXPECT_EQ(lookups, 1);
}

TEST_F(EndToEnd, TheUsersSprayIsUploadedAfterSignInAndDeletedEverywhere)
{
    installSteam();
    const std::string spray = makeVtf(32, 32, 2);
    const std::filesystem::path sprayFile = gameDir / "materials" / "vgui" / "logos" / "mine.vtf";
    writeFile(sprayFile, spray);
    writeFile(gameDir / "cfg" / "config.cfg", "cl_logofile \"materials/vgui/logos/mine.vtf\"\n");
    const std::string hash = sha256Hex(asBytes(spray));
    BrowserAssociation browser(fakeBrowserCommand());
    FakeGameProcess game(gameDir.parent_path(), L"tf_win64.exe");
    ASSERT_TRUE(game.started());

    start();
    ASSERT_TRUE(shown.hasSpray);
    EXPECT_EQ(shown.sprayHash, hash);
    EXPECT_FALSE(shown.signedIn);

    post(AgentCommand{CommandKind::SignIn, {}, {}});
    EXPECT_TRUE(shown.loginPending);
    ASSERT_TRUE(tickUntil([&] { return shown.uploaded; })) << "not signed in and uploaded";
    EXPECT_TRUE(shown.signedIn);
    EXPECT_FALSE(shown.loginPending);
    EXPECT_TRUE(readServiceToken().has_value());
    EXPECT_EQ(readFileToString(uploadedFilePath()), hash);
    EXPECT_EQ(service.uploaded(), spray);
    EXPECT_TRUE(logHas("[service] upload: done " + hash.substr(0, 12)));

    const AgentCommand deleting{CommandKind::DeleteSpray, gameDir, hash};
    post(deleting);
    EXPECT_EQ(messages, std::vector<std::string>{"Close Team Fortress 2 before deleting its spray"});
    EXPECT_TRUE(std::filesystem::exists(sprayFile));

    game.stop();
    messages.clear();
    post(deleting);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_FALSE(std::filesystem::exists(sprayFile));
    EXPECT_FALSE(std::filesystem::exists(uploadedFilePath()));
    EXPECT_EQ(service.uploaded(), "");
    EXPECT_TRUE(logHas("[service] delete: removed spray claim"));
    EXPECT_FALSE(shown.hasSpray);
}

// The lookup endpoint accepts and never answers while the rest of the service
// answers at once: each step waits out one lookup, and still the blocklist
// keeps its minute, the upload shows at once, the window follows the game,
// and the spray the blocklist revoked is not fetched again.
TEST_F(EndToEnd, StalledLookupsHoldOffNeitherTheBlocklistNorTheUploadNorTheGame)
{
    installSteam();
    const std::string spray = makeVtf(32, 32, 2);
    writeFile(gameDir / "materials" / "vgui" / "logos" / "mine.vtf", spray);
    writeFile(gameDir / "cfg" / "config.cfg", "cl_logofile \"materials/vgui/logos/mine.vtf\"\n");
    FakeGameProcess game(gameDir.parent_path(), L"tf_win64.exe");
    ASSERT_TRUE(game.started());
    service.addToken("tok");
    ASSERT_TRUE(storeServiceToken("tok"));
    // A spray that an earlier run cached and the service has since revoked.
    const std::string revoked = makeVtf(16, 16, 3);
    const std::string revokedName = cacheNameOf(revoked);
    const std::filesystem::path revokedFile = cachedSprayPath(gameDir, revokedName);
    writeFile(revokedFile, revoked);
    SprayIndex index;
    index.put({sha256Hex(asBytes(revoked)), revokedName,
               crc32(reinterpret_cast<const std::uint8_t*>(revoked.data()), revoked.size()), revoked.size(), 0});
    ASSERT_TRUE(index.save(indexFilePath()));
    service.setBlocklist({sha256Hex(asBytes(revoked))});
    service.delay("/v1/sprays/by-name/", 60);

    startInRealTime({"0badf00d", "0badf00e", "0badf00f", revokedName});
    ASSERT_TRUE(waitFor(
        "the first lookup", [&] { return requestsTo("/v1/sprays/by-name/") == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(requestsTo("/v1/blocklist"), 1) << "applied before the lookups";
    EXPECT_FALSE(std::filesystem::exists(revokedFile));
    EXPECT_TRUE(logHas("[service] revoked: deleted " + revokedName));
    EXPECT_TRUE(waitFor(
        "the upload, which shows while the lookup waits", [&] { return shown.uploaded; }, std::chrono::seconds(1)));
    EXPECT_EQ(service.uploaded(), spray);

    // A minute passes while the lookup waits, and the game closes.
    clock.skip(kBlocklistInterval);
    game.stop();
    const auto skipped = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(
        "the second blocklist request, which waits behind the lookups",
        [&] { return requestsTo("/v1/blocklist") == 2; }, std::chrono::seconds(25)));
    EXPECT_LE(secondsSince(skipped), 17.0) << "for no longer than the lookup's deadline";
    EXPECT_TRUE(waitFor(
        "the closed game", [&] { return shown.gameState == GameState::NotRunning; }, std::chrono::seconds(2)));
    EXPECT_EQ(requestsTo("/v1/sprays/by-name/"), 1) << "one stalled lookup in the step, none once the game closed";
    EXPECT_EQ(requestsTo("/v1/sprays/by-name/" + revokedName), 0);
    EXPECT_TRUE(logHas("[service] download: lookup 0badf00d failed (0) WinHttpReceiveResponse failed"));
}

// Every answer of the service takes 14 s, just under the client's deadline.
// The window still follows the game and its spray within about 20 s.
TEST_F(EndToEnd, ASlowServiceLetsTheWindowFollowTheGameWithinAboutTwentySeconds)
{
    installSteam();
    const std::filesystem::path logos = gameDir / "materials" / "vgui" / "logos";
    const std::string first = makeVtf(32, 32, 2);
    const std::string second = makeVtf(16, 16, 2);
    writeFile(logos / "first.vtf", first);
    writeFile(logos / "second.vtf", second);
    const std::filesystem::path config = gameDir / "cfg" / "config.cfg";
    writeFile(config, "cl_logofile \"materials/vgui/logos/first.vtf\"\n");
    FakeGameProcess game(gameDir.parent_path(), L"tf_win64.exe");
    ASSERT_TRUE(game.started());
    service.addToken("tok");
    ASSERT_TRUE(storeServiceToken("tok"));
    service.delay("/", 14);

    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
        names.push_back("0badf0" + std::to_string(10 + i));
    startInRealTime(names);
    ASSERT_TRUE(waitFor(
        "the configured spray", [&] { return shown.hasSpray; }, std::chrono::seconds(5)));
    ASSERT_EQ(shown.sprayHash, sha256Hex(asBytes(first)));
    ASSERT_EQ(shown.gameState, GameState::Running);

    // Right after a tick looked at them: the worst moment for a change.
    game.stop();
    writeFile(config, "cl_logofile \"materials/vgui/logos/second.vtf\"\n");
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(
        "the closed game and the new spray",
        [&] { return shown.gameState == GameState::NotRunning && shown.sprayHash == sha256Hex(asBytes(second)); },
        std::chrono::seconds(30)));
    EXPECT_LE(secondsSince(changed), 20.0);
}

TEST_F(EndToEnd, RefreshFindsAGameInstalledAfterTheLastSearch)
{
    start();
    EXPECT_EQ(shown.issues, std::vector<std::string>{"Team Fortress 2 not found"});

    installSteam();
    world.tick();
    takeUpdates();
    EXPECT_TRUE(shown.gameDir.empty()) << "the search waits a minute";

    post(AgentCommand{CommandKind::Refresh, {}, {}});
    EXPECT_EQ(shown.gameDir, gameDir);
    EXPECT_EQ(shown.issues, std::vector<std::string>{"no spray imported"});
}

} // namespace
} // namespace kestrava::test
