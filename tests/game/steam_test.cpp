#include <gtest/gtest.h>

#include <windows.h>

#include <system_error>

#include "agent/game/steam.h"
#include "tests/game/steam_fixture.h"

namespace kestrava {
namespace {

using test::FakeGameProcess;
using test::FakeSteam;
using test::GameWindow;
using test::writeFile;
using Paths = std::vector<std::filesystem::path>;

TEST(SteamDiscovery, GameFolderFromItsManifestFirstThenDefaultFolders) {
    FakeSteam fake;
    fake.standardInstall();
    const SteamLibraries steam = readSteamLibraries();
    EXPECT_EQ(steam.steamPath, fake.steam());
    EXPECT_EQ(steam.libraries, (Paths{fake.steam() / "steamapps", fake.library2() / "steamapps"}));
    ASSERT_EQ(steam.apps.count(440), 1u);
    EXPECT_EQ(steam.apps.at(440).name, "App 440");
    EXPECT_EQ(steam.apps.at(440).library, 1u);
    EXPECT_EQ(steam.appInstallPath(440), fake.library2() / "steamapps" / "common" / "TF2 Custom");
    EXPECT_TRUE(steam.appInstallPath(1).empty());
    EXPECT_EQ(findGameDirs(), (Paths{fake.library2() / "steamapps" / "common" / "TF2 Custom" / "tf",
                                     fake.steam() / "steamapps" / "common" / "Team Fortress 2" / "tf"}));
}

TEST(SteamDiscovery, NoSteamKeyInEitherView) {
    FakeSteam fake;
    fake.writeLibraryList({fake.steam()});
    fake.writeManifest(fake.steam(), 440, "Team Fortress 2");
    fake.makeGameFolder(fake.steam(), "Team Fortress 2");
    EXPECT_TRUE(readSteamLibraries().steamPath.empty());
    EXPECT_TRUE(findGameDirs().empty());

    fake.registerInstallPath(KEY_WOW64_64KEY); // only the 64-bit view: used
    EXPECT_EQ(findGameDirs().size(), 1u);

    // A 32-bit key without the value hides the 64-bit one.
    RegCloseKey(test::createKey(HKEY_LOCAL_MACHINE, test::kSteamKeyPath, KEY_WOW64_32KEY));
    EXPECT_TRUE(findGameDirs().empty());
}

TEST(SteamDiscovery, WhichLibraryListIsRead) {
    FakeSteam fake;
    fake.registerInstallPath();
    fake.writeManifest(fake.library2(), 440, "Team Fortress 2");
    const auto tf = fake.makeGameFolder(fake.library2(), "Team Fortress 2");

    fake.writeLibraryList({fake.library2()}, "steamapps"); // only the old place
    EXPECT_EQ(findGameDirs(), Paths{tf});

    fake.writeLibraryList({fake.steam()}, "config"); // both: config wins
    EXPECT_TRUE(findGameDirs().empty());
}

TEST(SteamDiscovery, LibraryEntries) {
    FakeSteam fake;
    fake.registerInstallPath();
    fake.writeManifest(fake.library2(), 440, "Team Fortress 2");
    const auto tf = fake.makeGameFolder(fake.library2(), "Team Fortress 2");
    const std::string lib2 = test::vdfPath(fake.library2());
    writeFile(fake.steam() / "config" / "libraryfolders.vdf",
              "\xEF\xBB\xBF\"LibraryFolders\"\n{\n"
              "\t\"timenextstatsreport\"\t\"1700000000\"\n"
              "\t\"ContentStatsID\"\t{ \"path\" \"" + test::vdfPath(fake.steam()) + "\" }\n"
              "\t\"missing\"\t{ \"path\" \"" + test::vdfPath(fake.root / "nowhere") + "\" }\n"
              "\t\"0\"\t{ \"Path\" \"" + lib2 + "\" }\n}\n");
    const SteamLibraries steam = readSteamLibraries();
    EXPECT_EQ(steam.libraries, Paths{fake.library2() / "steamapps"});
    EXPECT_EQ(findGameDirs(), Paths{tf});
}

TEST(SteamDiscovery, ManifestRules) {
    FakeSteam fake;
    fake.registerInstallPath();
    fake.writeLibraryList({fake.steam(), fake.library2()});
    // Names that differ from the pattern only in letter case are not manifests.
    fake.writeManifest(fake.steam(), 440, "Wrong A", "AppManifest_440.acf");
    fake.writeManifest(fake.steam(), 440, "Wrong B", "appmanifest_440.ACF");
    fake.writeManifest(fake.steam(), 440, "Wrong C", "appmanifest_.ac");
    // Same app id in both libraries: the later library wins with its own index.
    fake.writeManifest(fake.steam(), 730, "First");
    fake.writeManifest(fake.library2(), 730, "Second");
    // Backslashes in a manifest stay as written.
    fake.writeManifest(fake.steam(), 10, "dir\\\\sub");
    // Unusable manifests are skipped.
    writeFile(fake.steam() / "steamapps" / "appmanifest_1.acf", "\"AppState\" { \"appid\" \"1\" \"name\" \"x\" }");
    writeFile(fake.steam() / "steamapps" / "appmanifest_2.acf", "\"AppState\" { \"appid\" \"x2\" \"name\" \"x\" \"installdir\" \"x\" }");
    writeFile(fake.steam() / "steamapps" / "appmanifest_3.acf", "\"AppState\" { \"appid\" \"99999999999\" \"name\" \"x\" \"installdir\" \"x\" }");
    writeFile(fake.steam() / "steamapps" / "appmanifest_4.acf", "\"AppState\" { \"appid\" \" 42abc\" \"name\" \"x\" \"installdir\" \"y\" }");

    const SteamLibraries steam = readSteamLibraries();
    EXPECT_EQ(steam.apps.count(440), 0u);
    EXPECT_EQ(steam.apps.at(730).installDir, "Second");
    EXPECT_EQ(steam.apps.at(730).library, 1u);
    EXPECT_EQ(steam.apps.at(10).installDir.native(), L"dir\\\\sub");
    EXPECT_EQ(steam.apps.count(1), 0u);
    EXPECT_EQ(steam.apps.at(42).installDir, "y"); // strtol reads the leading number
    EXPECT_EQ(steam.apps.size(), 3u);
}

TEST(SteamDiscovery, DefaultFolderFallbackNeedsSomeManifest) {
    FakeSteam fake;
    fake.registerInstallPath();
    fake.writeLibraryList({fake.steam(), fake.library2()});
    const auto tf = fake.makeGameFolder(fake.library2(), "Team Fortress 2");
    EXPECT_TRUE(findGameDirs().empty()); // no manifest at all

    fake.writeManifest(fake.steam(), 228980, "Steamworks Shared");
    EXPECT_EQ(findGameDirs(), Paths{tf});
}

TEST(SteamDiscovery, CandidatesNeedACfgEntryAndAreNotRepeated) {
    FakeSteam fake;
    fake.registerInstallPath();
    fake.writeLibraryList({fake.steam(), fake.library2()});
    fake.writeManifest(fake.steam(), 440, "Team Fortress 2"); // same as the default folder
    const auto tf = fake.steam() / "steamapps" / "common" / "Team Fortress 2" / "tf";
    writeFile(tf / "cfg", "a file is enough");
    std::filesystem::create_directories(fake.library2() / "steamapps" / "common" / "Team Fortress 2" / "tf");
    EXPECT_EQ(findGameDirs(), Paths{tf});

    Paths candidates;
    addGameDirCandidate(candidates, tf);
    addGameDirCandidate(candidates, tf.parent_path().wstring() + L"\\/\\tf"); // a run of separators
    addGameDirCandidate(candidates, tf.generic_wstring());                        // forward slashes
    addGameDirCandidate(candidates, {});
    EXPECT_EQ(candidates, Paths{tf});
}

TEST(SteamDiscovery, UnconvertibleLibraryPathFailsWithTheConversionError) {
    FakeSteam fake;
    fake.registerInstallPath();
    writeFile(fake.steam() / "config" / "libraryfolders.vdf",
              "\"libraryfolders\" { \"0\" { \"path\" \"C:\\\\bad\x81\" } }");
    try {
        readSteamLibraries(932);
        FAIL() << "no conversion error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category()));
    }
}

TEST(SteamRunningFlag, DwordValueOnly) {
    FakeSteam fake;
    EXPECT_EQ(readSteamAppRunning(TF2_APP_ID), std::nullopt);
    test::setRegistryDword(HKEY_CURRENT_USER, test::kGameAppKeyPath, L"Running", 1);
    EXPECT_EQ(readSteamAppRunning(TF2_APP_ID), true);
    test::setRegistryDword(HKEY_CURRENT_USER, test::kGameAppKeyPath, L"Running", 0);
    EXPECT_EQ(readSteamAppRunning(TF2_APP_ID), false);
    test::setRegistryString(HKEY_CURRENT_USER, test::kGameAppKeyPath, 0, L"Running", L"1");
    EXPECT_EQ(readSteamAppRunning(TF2_APP_ID), std::nullopt);
}

TEST(GameProcess, FoundByExecutableNameIgnoringCase) {
    test::ScratchFolder dir;
    EXPECT_EQ(isGameProcessRunning(), false);
    {
        FakeGameProcess game(dir.path(), L"TF_WIN64.EXE");
        ASSERT_TRUE(game.started());
        EXPECT_EQ(isGameProcessRunning(), true);
    }
    EXPECT_EQ(isGameProcessRunning(), false);
    {
        FakeGameProcess game(dir.path(), L"tf.exe");
        ASSERT_TRUE(game.started());
        EXPECT_EQ(isGameProcessRunning(), true);
    }
    {
        FakeGameProcess other(dir.path(), L"tf_win32.exe");
        ASSERT_TRUE(other.started());
        EXPECT_EQ(isGameProcessRunning(), false);
    }
}

TEST(GameWindowLookup, FirstWindowOfTheClassAndItsTitle) {
    EXPECT_EQ(findGameWindow(kGameWindowClass), std::nullopt);
    GameWindow window(L"Team Fortress 2 - Direct3D 9 - 64 Bit");
    ASSERT_NE(window.handle(), nullptr);
    const auto found = findGameWindow(kGameWindowClass);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, window.handle());
    EXPECT_EQ(windowTitle(*found), "Team Fortress 2 - Direct3D 9 - 64 Bit");
    SetWindowTextW(window.handle(), L"");
    EXPECT_EQ(windowTitle(*found), "");
    SetWindowTextW(window.handle(), std::wstring(600, L'x').c_str());
    EXPECT_EQ(windowTitle(*found), std::string(511, 'x'));
}

struct StateCase {
    std::optional<bool> process;
    std::optional<bool> steam;
    std::optional<std::string> title;
    GameState expected;
};

TEST(GameStateRule, Table) {
    using enum GameState;
    const std::optional<bool> none;
    const std::optional<std::string> noWindow;
    const StateCase cases[] = {
        {true, none, noWindow, Running},
        {false, true, noWindow, Running},
        {none, true, noWindow, Running},
        {false, false, noWindow, NotRunning},
        {false, none, noWindow, NotRunning},
        {none, none, noWindow, Unknown},
        {none, false, noWindow, Unknown},
        {none, none, "Team Fortress 2", Running},
        {none, none, "Team Fortress 2 - Direct3D 9", Running},
        {false, false, "Team Fortress 2 - Direct3D 9", Running},
        {none, none, "Team Fortress", Unknown},
        {false, none, "Team Fortress", NotRunning},
        {false, none, "team fortress 2", NotRunning},
        {none, none, "", Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gameStateFrom(c.process, c.steam, c.title), c.expected)
            << c.process.value_or(-1) << " " << c.steam.value_or(-1) << " " << c.title.value_or("<none>");
}

} // namespace
} // namespace kestrava
