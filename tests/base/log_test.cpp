// Records, log, data folder and state-change log.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "agent/base/log.h"
#include "agent/base/records.h"
#include "tests/support/data_folder_guard.h"

namespace kestrava {
namespace {

// Binary mode keeps the CRLF endings intact for the checks.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The log's lines without their time stamps, as "[category] message".
std::vector<std::string> logLines()
{
    std::vector<std::string> lines;
    std::string text = readAll(logFilePath());
    // A match needs the date and time stamp, a lower-case bracketed category and a CRLF ending;
    // text breaking that shape, such as a torn line, is skipped, so a line count exposes damage.
    static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\[[a-z]+\] .*)\r\n)");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        lines.push_back((*it)[1]);
    return lines;
}

void clearLog() { std::filesystem::remove(logFilePath()); }

TEST(StatusSnapshot, Equality)
{
    struct Case {
        const char* what;
        void (*change)(StatusSnapshot&);
        bool equal;
    };
    // The folder cases show that equality treats a forward slash or a doubled backslash as the
    // same folder but compares letter case exactly, drive letter included; every other field, and
    // the order of issues, counts.
    const Case cases[] = {
        {"default", [](StatusSnapshot&) {}, true},
        {"window title", [](StatusSnapshot& s) { s.windowTitle = "Team Fortress 2"; }, false},
        {"crc", [](StatusSnapshot& s) { s.sprayCrc = 1; }, false},
        {"login pending", [](StatusSnapshot& s) { s.loginPending = true; }, false},
        {"signed in", [](StatusSnapshot& s) { s.signedIn = true; }, false},
        {"size", [](StatusSnapshot& s) { s.spraySize = 1; }, false},
        {"uploaded", [](StatusSnapshot& s) { s.uploaded = true; }, false},
        {"invalid", [](StatusSnapshot& s) { s.sprayInvalid = true; }, false},
        {"too large", [](StatusSnapshot& s) { s.sprayTooLarge = true; }, false},
        {"has spray", [](StatusSnapshot& s) { s.hasSpray = true; }, false},
        {"hash", [](StatusSnapshot& s) { s.sprayHash = "ab"; }, false},
        {"cache name", [](StatusSnapshot& s) { s.cacheName = "ab"; }, false},
        {"state", [](StatusSnapshot& s) { s.gameState = GameState::NotRunning; }, false},
        {"issues order",
         [](StatusSnapshot& s) {
             s.issues = {"b", "a"};
         },
         false},
        {"forward slashes", [](StatusSnapshot& s) { s.gameDir = L"C:/Games/Steam/tf"; }, true},
        {"doubled separator", [](StatusSnapshot& s) { s.gameDir = L"C:\\Games\\\\Steam\\tf"; }, true},
        {"letter case", [](StatusSnapshot& s) { s.gameDir = L"C:\\games\\Steam\\tf"; }, false},
        {"drive letter case", [](StatusSnapshot& s) { s.gameDir = L"c:\\Games\\Steam\\tf"; }, false},
        {"spray path", [](StatusSnapshot& s) { s.sprayPath = L"C:\\x.vtf"; }, false},
    };
    // Each case changes one field in a copy of a base with a backslash folder and issues a, b.
    for (const Case& c : cases) {
        StatusSnapshot base;
        base.gameDir = L"C:\\Games\\Steam\\tf";
        base.issues = {"a", "b"};
        StatusSnapshot other = base;
        c.change(other);
        EXPECT_EQ(base == other, c.equal) << c.what;
    }
    // A default LoginResult's status must have the underlying value 5.
    EXPECT_EQ(StatusSnapshot{}.gameState, GameState::Unknown);
    EXPECT_EQ(static_cast<int>(LoginResult{}.status), 5);
}

// The data folder is named data, and the log, index and uploaded files all sit directly in it.
TEST(DataFolder, Paths)
{
    const auto dir = dataDirectory();
    EXPECT_EQ(dir.filename(), L"data");
    EXPECT_EQ(dir.parent_path().filename(), L"Kestrava");
    EXPECT_EQ(logFilePath(), dir / L"agent.log");
    EXPECT_EQ(indexFilePath(), dir / L"index.tsv");
    EXPECT_EQ(uploadedFilePath(), dir / L"uploaded.txt");
}

class LogTest : public ::testing::Test {
protected:
    test::DataFolderGuard guard;
};

// Each line is a date and time stamp, the bracketed category, the message and CRLF; category 9 is
// written as [agent], the message's bytes and a literal %s pass through unchanged, and logWinError
// appends the code as (err 1400).
TEST_F(LogTest, LineFormatWithCrLf)
{
    writeLog(LogCategory::Game, "game opened");
    writeLog(static_cast<LogCategory>(9), "caf\xC3\xA9 %s");
    logWinError("could not create window", 1400);
    const std::string text = readAll(logFilePath());
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[game\] game opened\r\n)"
                         R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[agent\] caf\xC3\xA9 %s\r\n)"
                         R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[agent\] could not create window \(err 1400\)\r\n)")))
        << text;
}

TEST_F(LogTest, RotatesAtExactlyTheLimit)
{
    // Appending to the path adds .1 to the file name itself, giving agent.log.1 beside the log.
    const auto rotated = std::filesystem::path(logFilePath()) += L".1";
    // One byte under the limit the write only appends; at exactly the limit the whole old file
    // moves to the .1 file first and the new log holds only the new line.
    for (std::uintmax_t size : {kLogRotateBytes - 1, kLogRotateBytes}) {
        std::filesystem::remove(rotated);
        // Filler with no line break makes the log exactly size bytes.
        std::ofstream(logFilePath(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        writeLog(LogCategory::Agent, "next");
        if (size < kLogRotateBytes) {
            EXPECT_FALSE(std::filesystem::exists(rotated));
            EXPECT_GT(std::filesystem::file_size(logFilePath()), size);
        } else {
            EXPECT_EQ(std::filesystem::file_size(rotated), size);
            EXPECT_EQ(logLines(), std::vector<std::string>{"[agent] next"});
        }
    }
    // A second rotation replaces the first one's file.
    std::ofstream(logFilePath(), std::ios::binary | std::ios::trunc) << std::string(kLogRotateBytes + 10, 'y');
    // The .1 file is replaced rather than appended to: it holds only the second filler.
    writeLog(LogCategory::Agent, "again");
    EXPECT_EQ(readAll(rotated), std::string(kLogRotateBytes + 10, 'y'));
    EXPECT_EQ(logLines(), std::vector<std::string>{"[agent] again"});
}

// Deleting the whole data folder between writes must not lose the next line: writeLog creates the
// folder again with a fresh log.
TEST_F(LogTest, RecreatesDeletedDataFolder)
{
    writeLog(LogCategory::Agent, "one");
    std::filesystem::remove_all(dataDirectory());
    writeLog(LogCategory::Agent, "two");
    EXPECT_EQ(logLines(), std::vector<std::string>{"[agent] two"});
}

// Six threads write 60 lines each, every tail being 200 copies of the thread's own letter; all 360
// lines must survive whole.
TEST_F(LogTest, ConcurrentWritersWriteWholeLines)
{
    constexpr int kThreads = 6, kLines = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                writeLog(LogCategory::Spray, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                                 std::string(200, 'a' + t));
        });
    for (auto& thread : threads)
        thread.join();
    const auto lines = logLines();
    // A torn or merged line loses the stamp-and-CRLF shape logLines needs, so it would drop out
    // and shrink this count.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // The backreference needs the captured letter followed by 199 more of it, so a tail of mixed
    // letters fails.
    const std::regex whole(R"(\[spray\] thread (\d) line \d+ ([a-z])\2{199})");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LogTest, StateChangeLogTransitions)
{
    auto snapshot = [](GameState state, std::string title, bool spray, std::string hash,
                       std::vector<std::string> issues) {
        StatusSnapshot s;
        s.gameState = state;
        s.windowTitle = std::move(title);
        s.hasSpray = spray;
        s.sprayHash = std::move(hash);
        s.cacheName = spray ? "d9c60b34" : "";
        s.issues = std::move(issues);
        return s;
    };
    const std::string hashA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string hashB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
    struct Step {
        StatusSnapshot snapshot;
        std::vector<std::string> lines;
    };
    struct Scenario {
        const char* what;
        std::vector<Step> steps;
    };
    // The expected lines show the rules: the first observation writes agent started, then game
    // opened only for a running game, with any title after a colon; Running to Unknown writes
    // nothing, Unknown to NotRunning writes game closed; a spray change shows the cache name and
    // the first 12 hash characters, or a shorter hash whole; each issue entry gets a line,
    // duplicates included, and dropping one of two equal issues writes nothing.
    const Scenario scenarios[] = {
        {"first with game running",
         {{snapshot(GameState::Running, "Team Fortress 2 - Direct3D 9", false, "", {}),
           {"[agent] agent started", "[game] game opened: Team Fortress 2 - Direct3D 9"}}}},
        {"first with game closed", {{snapshot(GameState::NotRunning, "", false, "", {}), {"[agent] agent started"}}}},
        {"running without title, then unknown",
         {{snapshot(GameState::Running, "", false, "", {}), {"[agent] agent started", "[game] game opened"}},
          {snapshot(GameState::Unknown, "", false, "", {}), {}}}},
        {"unknown to not running logs closed",
         {{snapshot(GameState::Unknown, "", false, "", {}), {"[agent] agent started"}},
          {snapshot(GameState::NotRunning, "", false, "", {}), {"[game] game closed"}},
          {snapshot(GameState::NotRunning, "", false, "", {}), {}}}},
        {"spray changes and clears",
         {{snapshot(GameState::Unknown, "", true, hashA, {}),
           {"[agent] agent started", "[spray] spray changed: d9c60b34 (0123456789ab)"}},
          {snapshot(GameState::Unknown, "", true, hashA, {}), {}},
          {snapshot(GameState::Unknown, "", true, hashB, {}), {"[spray] spray changed: d9c60b34 (fedcba987654)"}},
          {snapshot(GameState::Unknown, "", false, "", {}), {"[spray] spray cleared"}},
          {snapshot(GameState::Unknown, "", true, "abc", {}), {"[spray] spray changed: d9c60b34 (abc)"}}}},
        {"issues appear, resolve and reappear",
         {{snapshot(GameState::Unknown, "", false, "", {"no spray imported", "x", "x"}),
           {"[agent] agent started", "[agent] issue: no spray imported", "[agent] issue: x", "[agent] issue: x"}},
          {snapshot(GameState::Unknown, "", false, "", {"x"}), {"[agent] resolved: no spray imported"}},
          {snapshot(GameState::Unknown, "", false, "", {"no spray imported", "x"}),
           {"[agent] issue: no spray imported"}}}},
    };
    for (const Scenario& scenario : scenarios) {
        // A fresh log per scenario makes each first step a first observation.
        StateChangeLog log;
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
            // Clearing before each observe leaves only that step's lines; an empty list means the
            // step wrote nothing.
            clearLog();
            log.observe(scenario.steps[i].snapshot);
            EXPECT_EQ(logLines(), scenario.steps[i].lines) << scenario.what << ", step " << i;
        }
    }
}

} // namespace
} // namespace kestrava
