#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <system_error>

#include "agent/game/steam.h"
#include "agent/base/files.h"
#include "agent/base/log.h"
#include "tests/support/steam_fixture.h"
#include "tests/support/data_folder_guard.h"

namespace kestrava {
namespace {

using test::FakeGameProcess;
using test::FakeSteam;
using test::GameWindow;
using test::writeFile;
using Paths = std::vector<std::filesystem::path>;

TEST(SteamDiscovery, GameFolderFromItsManifestFirstThenDefaultFolders)
{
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

TEST(SteamDiscovery, NoSteamKeyInEitherView)
{
    FakeSteam fake;
    fake.writeLibraryList({fake.steam()});
    fake.writeManifest(fake.steam(), 440, "Team Fortress 2");
    fake.makeGameFolder(fake.steam(), "Team Fortress 2");
    EXPECT_TRUE(readSteamLibraries().steamPath.empty());
    EXPECT_TRUE(findGameDirs().empty());

    fake.registerInstallPath(KEY_WOW64_64KEY); // only the 64-bit view: used
    EXPECT_EQ(findGameDirs().size(), 1u);

    // A 32-bit key without the value hides the 64-bit one.
    test::createKey(HKEY_LOCAL_MACHINE, test::kSteamKeyPath, KEY_WOW64_32KEY);
    EXPECT_TRUE(findGameDirs().empty());
}

TEST(SteamDiscovery, WhichLibraryListIsRead)
{
    FakeSteam fake;
    fake.registerInstallPath();
    fake.writeManifest(fake.library2(), 440, "Team Fortress 2");
    const auto tf = fake.makeGameFolder(fake.library2(), "Team Fortress 2");

    fake.writeLibraryList({fake.library2()}, "steamapps"); // only the old place
    EXPECT_EQ(findGameDirs(), Paths{tf});

    fake.writeLibraryList({fake.steam()}, "config"); // both: config wins
    EXPECT_TRUE(findGameDirs().empty());
}

TEST(SteamDiscovery, LibraryEntries)
{
    FakeSteam fake;
    fake.registerInstallPath();
    fake.writeManifest(fake.library2(), 440, "Team Fortress 2");
    const auto tf = fake.makeGameFolder(fake.library2(), "Team Fortress 2");
    const std::string lib2 = test::vdfPath(fake.library2());
    writeFile(fake.steam() / "config" / "libraryfolders.vdf", "\xEF\xBB\xBF\"LibraryFolders\"\n{\n"
                                                              "\t\"timenextstatsreport\"\t\"1700000000\"\n"
                                                              "\t\"ContentStatsID\"\t{ \"path\" \"" +
                                                                  test::vdfPath(fake.steam()) +
                                                                  "\" }\n"
                                                                  "\t\"missing\"\t{ \"path\" \"" +
                                                                  test::vdfPath(fake.root / "nowhere") +
                                                                  "\" }\n"
                                                                  "\t\"0\"\t{ \"Path\" \"" +
                                                                  lib2 + "\" }\n}\n");
    const SteamLibraries steam = readSteamLibraries();
    EXPECT_EQ(steam.libraries, Paths{fake.library2() / "steamapps"});
    EXPECT_EQ(findGameDirs(), Paths{tf});
}

TEST(SteamDiscovery, ManifestRules)
{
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
    writeFile(fake.steam() / "steamapps" / "appmanifest_2.acf",
              "\"AppState\" { \"appid\" \"x2\" \"name\" \"x\" \"installdir\" \"x\" }");
    writeFile(fake.steam() / "steamapps" / "appmanifest_3.acf",
              "\"AppState\" { \"appid\" \"99999999999\" \"name\" \"x\" \"installdir\" \"x\" }");
    writeFile(fake.steam() / "steamapps" / "appmanifest_4.acf",
              "\"AppState\" { \"appid\" \" 42abc\" \"name\" \"x\" \"installdir\" \"y\" }");

    const SteamLibraries steam = readSteamLibraries();
    EXPECT_EQ(steam.apps.count(440), 0u);
    EXPECT_EQ(steam.apps.at(730).installDir, "Second");
    EXPECT_EQ(steam.apps.at(730).library, 1u);
    EXPECT_EQ(steam.apps.at(10).installDir.native(), L"dir\\\\sub");
    EXPECT_EQ(steam.apps.count(1), 0u);
    EXPECT_EQ(steam.apps.at(42).installDir, "y"); // strtol reads the leading number
    EXPECT_EQ(steam.apps.size(), 3u);
}

TEST(SteamDiscovery, DefaultFolderFallbackNeedsSomeManifest)
{
    FakeSteam fake;
    fake.registerInstallPath();
    fake.writeLibraryList({fake.steam(), fake.library2()});
    const auto tf = fake.makeGameFolder(fake.library2(), "Team Fortress 2");
    EXPECT_TRUE(findGameDirs().empty()); // no manifest at all

    fake.writeManifest(fake.steam(), 228980, "Steamworks Shared");
    EXPECT_EQ(findGameDirs(), Paths{tf});
}

TEST(SteamDiscovery, CandidatesNeedACfgEntryAndAreNotRepeated)
{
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
    addGameDirCandidate(candidates, tf.generic_wstring());                    // forward slashes
    addGameDirCandidate(candidates, {});
    EXPECT_EQ(candidates, Paths{tf});
}

// Steam writes its files in UTF-8, whatever the system's code page.
TEST(SteamDiscovery, NonAsciiLibraryAndInstallFolderNamesAreUtf8)
{
    const struct {
        const char* library;
        const char* installDir;
    } cases[] = {
        {"Biblioth\xC3\xA8que Jeux", "Team Fortress 2 \xE2\x80\x93 \xC3\x89"
                                     "dition"},                      // è, en dash, É
        {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "Team Fortress 2"}, // ゲーム
        {"Games",
         "\xE3\x83\x81\xE3\x83\xBC\xE3\x83\xA0\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xBC\xE3\x83\x88"}, // チームフォート
    };
    for (const auto& c : cases) {
        for (const std::uint32_t codePage : {kAnsiCodePage, 932u}) {
            SCOPED_TRACE(std::string(c.library) + " / " + c.installDir + " / " + std::to_string(codePage));
            FakeSteam fake;
            fake.registerInstallPath();
            const auto library = fake.makeLibrary(c.library);
            fake.writeLibraryList({fake.steam(), library});
            fake.writeManifest(library, 440, c.installDir);
            const auto tf = fake.makeGameFolder(library, utf8ToWide(c.installDir));
            const SteamLibraries steam = readSteamLibraries(codePage);
            EXPECT_EQ(steam.libraries, (Paths{fake.steam() / "steamapps", library / "steamapps"}));
            EXPECT_EQ(steam.appInstallPath(440), tf.parent_path());
            EXPECT_EQ(findGameDirs(codePage), Paths{tf});
        }
    }
}

// Under code page 932 the UTF-8 name of one library used to throw and hide a
// game that sits in another, ASCII-named library.
TEST(SteamDiscovery, Utf8LibraryNameDoesNotHideTheGameInAnotherLibraryUnderCodePage932)
{
    FakeSteam fake;
    fake.registerInstallPath();
    const auto cjk = fake.makeLibrary("\xE6\xB8\xB8\xE6\x88\x8F\xE5\xBA\x93"); // 游戏库
    fake.writeLibraryList({cjk, fake.library2()});
    fake.writeManifest(cjk, 228980, "Steamworks Shared");
    fake.writeManifest(fake.library2(), 440, "Team Fortress 2");
    const auto tf = fake.makeGameFolder(fake.library2(), "Team Fortress 2");
    EXPECT_EQ(findGameDirs(932), Paths{tf});
}

// Files that are not valid UTF-8 (older or hand-edited ones) are read through
// the code page.
TEST(SteamDiscovery, FilesThatAreNotUtf8AreReadThroughTheCodePage)
{
    FakeSteam fake;
    fake.registerInstallPath();
    const auto library = fake.makeLibrary("\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"); // ゲーム, in Shift-JIS below
    const std::string shiftJisName = "\x83\x51\x81\x5B\x83\x80";
    writeFile(fake.steam() / "config" / "libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"" +
                                                                  test::vdfPath(fake.root.path()) + "\\\\" +
                                                                  shiftJisName + "\" } }");
    writeFile(library / "steamapps" / "appmanifest_440.acf", test::appManifest(440, "TF2", shiftJisName));
    const auto tf = fake.makeGameFolder(library, library.filename());
    EXPECT_EQ(findGameDirs(932), Paths{tf});
}

std::vector<std::string> loggedLines(const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream log(readFileToString(logFilePath()));
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t at = line.find("] ");
        if (at != std::string::npos && line.compare(at + 2, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(at + 2));
    }
    return lines;
}

// A library, folder or file name that cannot be used is skipped with one log
// line; the search goes on and still finds the game.
TEST(SteamDiscovery, UnusableNamesAreSkippedWithOneLogLineEach)
{
    test::DataFolderGuard data;
    FakeSteam fake;
    fake.registerInstallPath();
    const auto unlisted = fake.makeLibrary("Unlisted");
    std::filesystem::remove(unlisted / "steamapps");
    writeFile(unlisted / "steamapps", "a file, not a folder");
    // Not UTF-8, so read through code page 932, where "\x81" at the end is invalid.
    writeFile(fake.steam() / "config" / "libraryfolders.vdf",
              "\"libraryfolders\" { \"0\" { \"path\" \"C:\\\\bad\x81\" } \"1\" { \"path\" \"" +
                  test::vdfPath(unlisted) + "\" } \"2\" { \"path\" \"" + test::vdfPath(fake.library2()) + "\" } }");
    const auto steamapps = fake.library2() / "steamapps";
    writeFile(steamapps / L"notes \u00e9.txt", "code page 932 has no e with acute");
    writeFile(steamapps / "appmanifest_99.acf", test::appManifest(99, "Bad", "bad\x81"));
    fake.writeManifest(fake.library2(), 440, "Team Fortress 2");
    const auto tf = fake.makeGameFolder(fake.library2(), "Team Fortress 2");

    const SteamLibraries steam = readSteamLibraries(932);
    EXPECT_EQ(steam.libraries, (Paths{unlisted / "steamapps", steamapps}));
    EXPECT_EQ(steam.apps.count(99), 0u);
    EXPECT_EQ(steam.appInstallPath(440), tf.parent_path());

    const std::string noTranslation = std::system_category().message(ERROR_NO_UNICODE_TRANSLATION);
    const std::vector<std::string> lines = loggedLines("steam: ");
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "steam: skipped library C:\\bad\\x81: " + noTranslation);
    EXPECT_EQ(lines[1].rfind("steam: skipped " + wideToUtf8((unlisted / "steamapps").native()) + ": ", 0), 0u)
        << lines[1];
    const std::string skippedFiles = lines[2] + "\n" + lines[3]; // in listing order
    EXPECT_NE(skippedFiles.find("steam: skipped " + wideToUtf8((steamapps / "appmanifest_99.acf").native()) + ": " +
                                noTranslation),
              std::string::npos)
        << skippedFiles;
    EXPECT_NE(skippedFiles.find("steam: skipped " + wideToUtf8((steamapps / L"notes \u00e9.txt").native()) + ": " +
                                noTranslation),
              std::string::npos)
        << skippedFiles;
}

TEST(SteamRunningFlag, DwordValueOnly)
{
    FakeSteam fake;
    EXPECT_EQ(readSteamAppRunning(kTf2AppId), std::nullopt);
    test::setRegistryDword(HKEY_CURRENT_USER, test::kGameAppKeyPath, L"Running", 1);
    EXPECT_EQ(readSteamAppRunning(kTf2AppId), true);
    test::setRegistryDword(HKEY_CURRENT_USER, test::kGameAppKeyPath, L"Running", 0);
    EXPECT_EQ(readSteamAppRunning(kTf2AppId), false);
    test::setRegistryString(HKEY_CURRENT_USER, test::kGameAppKeyPath, 0, L"Running", L"1");
    EXPECT_EQ(readSteamAppRunning(kTf2AppId), std::nullopt);
}

TEST(GameProcess, FoundByExecutableNameIgnoringCase)
{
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

TEST(GameWindowLookup, FirstWindowOfTheClassAndItsTitle)
{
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

TEST(GameStateRule, Table)
{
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
