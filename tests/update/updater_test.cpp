// The update library against the fake web service: feed checks, offers,
// signed installs and the downloads and feeds that it must refuse.

#include <gtest/gtest.h>

#include <windows.h>
#include <sodium.h>
#include <tlhelp32.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/update/owned.h"
#include "platform/update/update.h"
#include "platform/update/updater.h"
#include "platform/update/text.h"
#include "tests/support/paced_server.h"
#include "tests/support/real_input.h"
#include "tests/support/window_capture.h"
#include "tests/support/fake_service.h"
#include "tests/support/wait.h"
#include "update_settings.h"

namespace kestrava::update {
namespace {

using namespace std::chrono_literals;

// The fake service serves the feed under this path, and settings.feedUrl joins it to the service's
// base; rawRoute queries spell the same path percent-encoded, so a change here must be made there
// too.
constexpr char kFeedPath[] = "/updates/appcast.xml";
// The enclosure URL that newer() puts in the feed, and the path that requestsFor counts, so a test
// can tell whether and how often the installer was downloaded.
constexpr char kInstallerPath[] = "/updates/KestravaSetup-1.3.0.exe";

// Sized by libsodium's crypto_sign constants: a 32-byte public key and a 64-byte secret key. Only
// the public half goes into the settings, as Base64.
struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey;
};

// A fresh pair for each test run; no secret key lives in the repository.
KeyPair makeKeyPair()
{
    // sodium_init returns 0 on its first success, 1 when already done and -1 on failure; every
    // fixture and the stranger's key call it again, so anything at or above 0 passes.
    EXPECT_GE(sodium_init(), 0);
    KeyPair pair;
    // Random bytes each call: the stranger's pair never equals the fixture's, so a signature made
    // with it must fail against settings.publicKey.
    crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

std::string base64(const unsigned char* bytes, std::size_t size)
{
    // The encoded length counts a terminating zero: 32 bytes need 44 characters plus 1, so the
    // string starts at 45 and sodium_bin2base64 fills all of it.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    // A 32-byte public key thus ends as 44 characters, the same length that
    // DefaultsReachNoOneAndVerifyNothing expects of the build's default key.
    text.pop_back(); // the terminating zero
    return text;
}

// Signs the exact bytes that the fake will serve; the library is expected to check the 64-byte
// detached signature against the downloaded body, so changing one bit of either breaks it.
std::string sign(const KeyPair& key, const std::string& bytes)
{
    std::array<unsigned char, crypto_sign_BYTES> signature;
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         key.secretKey.data());
    // 64 bytes become 88 Base64 characters, which go into the enclosure's sparkle:edSignature
    // attribute.
    return base64(signature.data(), signature.size());
}

// A file that cannot be opened reads as an empty string, so a marker not yet written reads as ""
// rather than throwing; waitForMarker and markerOnceWritten rely on that.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One enclosure of the feed. Tests fill it by position (version, url, signature, os, length), so
// the field order is part of every case list.
struct Item {
    std::string version;
    std::string url;
    std::string signature; // no attribute when empty
    std::string os = "windows";
    // Zero means no length attribute at all; "announced too large" sets installer.size() + 1024 +
    // 1 to exceed maxDownloadBytes before any download.
    std::uint64_t length = 0;
};

// Builds a Sparkle-style RSS feed with one item per entry; values go in as they stand, and
// withEnclosureLength depends on the exact text "<enclosure " written here.
std::string appcastXml(const std::vector<Item>& items)
{
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
<title>Kestrava</title>)";
    for (const Item& item : items) {
        xml += "<item><title>Kestrava " + item.version + "</title><sparkle:version>" + item.version +
               "</sparkle:version><enclosure url=\"" + item.url + "\" sparkle:os=\"" + item.os + "\"";
        // Only a nonzero length is written, so the items of newer() carry none and
        // withEnclosureLength can add one without making a second attribute.
        if (item.length) xml += " length=\"" + std::to_string(item.length) + "\"";
        // An empty signature leaves the attribute out altogether, which is what the "unsigned"
        // case needs, as opposed to an empty attribute.
        if (!item.signature.empty()) xml += " sparkle:edSignature=\"" + item.signature + "\"";
        // The enclosure is self-closing and ends the item; one newline per item keeps the XML
        // readable in failure output.
        xml += " type=\"application/octet-stream\"/></item>\n";
    }
    return xml + "</channel></rss>\n";
}

// Stands in for the dialogs and the program: records what the library says
// and answers as told.
struct Recorder {
    // Every line the library logs, in order; logged() searches them by substring, and several
    // tests also compare the whole vector.
    std::vector<std::string> logs;
    std::vector<std::pair<Notice, std::string>> notices; // heading, a blank, detail
    std::vector<std::string> offers;                     // offered version, a blank, current version
    // What offer answers: false stands for the user choosing not to install now, so nothing may be
    // downloaded.
    bool answerInstall = true;
    // What the can-shutdown callback answers; false stands for a program that cannot close, which
    // must keep the installer from starting.
    bool allowShutdown = true;
    std::function<void()> onCanShutdown;     // runs between the installer's save and its start
    std::function<void()> onShutdownRequest; // runs once the installer started, its handles still held
    // Counted on every call, so tests can tell whether the library got as far as asking to close
    // and as far as requesting the shutdown.
    int canShutdownCalls = 0;
    int shutdownRequests = 0;

    // The lambdas capture this, so the Recorder must outlive the Updater that holds them; tests
    // assign a fresh Recorder() into the same object, which keeps that address valid.
    Ui ui()
    {
        Ui ui;
        ui.log = [this](const std::string& line) { logs.push_back(line); };
        ui.notify = [this](Notice kind, const std::string& heading, const std::string& detail) {
            // Heading and detail are joined by one space, so a test can match the full sentence,
            // e.g. "Kestrava is up to date. Version 1.2.2 is the newest version."
            notices.emplace_back(kind, heading + " " + detail);
        };
        ui.offer = [this](const Release& release, const std::string& current) {
            // The offer is recorded as "offered current", e.g. "1.3.0 1.2.2", before the answer is
            // given back.
            offers.push_back(release.displayVersion + " " + current);
            return answerInstall;
        };
        // Does nothing here; ALateStopIsLoggedAndStartsNothing replaces it to learn when a stop
        // reaches the dialogs.
        ui.dismiss = [] {};
        return ui;
    }
    Host host()
    {
        // The first callback is the can-shutdown question and the second the shutdown request; the
        // order of the two lambdas fixes which is which.
        return {[this] {
                    ++canShutdownCalls;
                    if (onCanShutdown) onCanShutdown();
                    // The hook runs first, so a test's interference happens while the library
                    // waits for this answer, and only then is the answer given.
                    return allowShutdown;
                },
                [this] {
                    ++shutdownRequests;
                    if (onShutdownRequest) onShutdownRequest();
                }};
    }
    // True when any logged line contains the text anywhere, so a prefix such as "update: refused
    // 1.3.0: " matches whatever reason follows.
    bool logged(const std::string& text) const
    {
        for (const std::string& line : logs)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// Asked again on every call, so it follows TemporaryFolderAt while one lives; the path
// GetTempPathW gives ends with a backslash.
std::filesystem::path temporaryFolder()
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return temp;
}

// Puts another program, which writes "impostor" to the marker, in `folder`
// under the installer's name.
bool placeImpostor(const std::filesystem::path& folder)
{
    // Copies the second build of the test installer, which writes "impostor", over any file of
    // that name; a marker reading "impostor" then shows that the wrong program ran.
    return CopyFileW(std::filesystem::path(KESTRAVA_TEST_IMPOSTOR).c_str(), (folder / "KestravaSetup.exe").c_str(),
                     FALSE);
}

// The folders that installs leave under the temporary folder.
std::vector<std::filesystem::path> installerFolders()
{
    std::vector<std::filesystem::path> folders;
    // Matches by name prefix only (rfind at 0 is starts-with), so folders renamed to "...-aside"
    // are listed too; tests remove those before they count folders.
    for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder()))
        if (entry.is_directory() && entry.path().filename().wstring().rfind(L"Kestrava-update-", 0) == 0)
            folders.push_back(entry.path());
    return folders;
}

// Whether a program of the installer's name runs: the installer that an
// install started, or one put in its place.
bool installerRunning()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // A failed snapshot answers that an installer runs, so waitForMarker keeps waiting instead of
    // passing early.
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    const KernelHandle owned(snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    // Compared without case; the real installer and impostor copies share this name, so a copy
    // still running from an earlier test also counts.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, L"KestravaSetup.exe") == 0) return true;
    return false;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One folder per test process, so two runs of the suite at once do not share a marker.
        markerDir = temporaryFolder() / ("kestrava-update-test-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(markerDir);
        marker = markerDir / "marker.txt";
        // A marker left by an earlier test could otherwise pass waitForMarker before this test's
        // installer runs.
        std::filesystem::remove(marker);
        // The installer started by the library reads the marker's path from this variable; without
        // it test_installer exits with 1 and writes nothing.
        SetEnvironmentVariableW(L"KESTRAVA_TEST_INSTALLER_MARKER", marker.wstring().c_str());
        settings.feedUrl = fake.baseA() + kFeedPath;
        settings.publicKey = base64(key.publicKey.data(), key.publicKey.size());
        settings.version = "1.2.2";
        settings.maxFeedBytes = 65536;
        // The real installer fits with 1024 bytes to spare; the "too large" cases send limit + 1
        // bytes or more to cross exactly this value.
        settings.maxDownloadBytes = installer.size() + 1024;
        settings.stepTimeout = 5s;
    }
    void TearDown() override { std::filesystem::remove_all(markerDir); }

    void serveFeed(const std::vector<Item>& items) { fake.route({.path = kFeedPath, .body = appcastXml(items)}); }
    void serveInstaller(const std::string& bytes) { fake.route({.path = kInstallerPath, .body = bytes}); }
    // Version 1.3.0 is above settings.version 1.2.2, signed with this run's key over the real
    // installer bytes; os stays "windows" and length 0 writes no length attribute.
    Item newer() const { return {"1.3.0", fake.baseA() + kInstallerPath, sign(key, installer)}; }

    // A new Updater per call picks up the current settings, callbacks, onStep and calls, so tests
    // can change any of them between runs; wait() blocks until the check ends.
    void runCheck(bool interactive)
    {
        Updater updater(settings, recorder.ui(), recorder.host(), onStep, calls);
        updater.check(interactive);
        updater.wait();
    }

    // Whether the installer ran: it wrote the marker, and it has ended, so
    // that the next check's clean-up takes its folder.
    testing::AssertionResult waitForMarker() const
    {
        // Two stages: the marker must say exactly "installed" (the impostor writes "impostor", a
        // failing installer writes its reason), and then no program of the installer's name may
        // still run.
        testing::AssertionResult ran =
            test::waitUntil("the installer's marker", [&] { return readFile(marker) == "installed"; });
        if (!ran) return ran;
        // Waiting for the end matters because the library only takes a folder whose installer has
        // ended, and later tests count folders.
        return test::waitUntil("the installer's end", [] { return !installerRunning(); });
    }

    // What the installer wrote to the marker, once it did.
    std::string markerOnceWritten(std::chrono::seconds limit) const
    {
        // Returns whatever was read when the wait ended, an empty string if nothing came within
        // limit; the waitUntil result is ignored on purpose by the cast.
        std::string text;
        (void)test::waitUntil(
            "the installer's marker",
            [&] {
                text = readFile(marker);
                return !text.empty();
            },
            limit);
        return text;
    }

    // Checks again until the folders that installs left are gone: each goes
    // once its installer has ended.
    bool installerFoldersGoWithin(std::chrono::seconds limit)
    {
        // An empty feed finds nothing to install but still runs the clean-up of leftover folders,
        // which is all each round is for.
        serveFeed({});
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // A fresh Recorder each round keeps the logs of earlier rounds out.
            recorder = Recorder();
            runCheck(false);
            if (installerFolders().empty()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            // Polls every 100 ms until the limit; the installer may take a while to end after
            // writing its marker.
            std::this_thread::sleep_for(100ms);
        }
    }

    // Counts the requests in the fake's log since its last reset, so tests that loop call
    // fake.reset() first to count only their own.
    int requestsFor(const std::string& path)
    {
        int count = 0;
        for (const test::LoggedRequest& request : fake.log())
            count += request.path == path;
        return count;
    }

    test::FakeService fake;
    // A new fixture object is built for every test, so each test signs with its own key.
    const KeyPair key = makeKeyPair();
    // The bytes of the test installer built from test_installer.cpp; signing and serving these is
    // what lets the marker say "installed".
    const std::string installer = readFile(KESTRAVA_TEST_INSTALLER);
    std::filesystem::path markerDir;
    std::filesystem::path marker;
    Settings settings;
    Recorder recorder;
    StepHook onStep; // what another program does between the steps of an install
    FileCalls calls; // the file system calls of the install, as the volume answers them
};

// Final-path reads of a volume that the mount manager does not know (a RAM
// disk: error 1) or of a letter made by DefineDosDevice (error 3): the
// drive-letter form fails, the others work.
template <DWORD kError>
DWORD WINAPI withoutDriveLetterForm(HANDLE file, LPWSTR path, DWORD size, DWORD flags)
{
    // VOLUME_NAME_DOS is zero, so the mask is zero only when no other volume form was asked for.
    // Example: FILE_NAME_NORMALIZED alone gives 0 here and fails; VOLUME_NAME_GUID passes through.
    if ((flags & (VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE)) == VOLUME_NAME_DOS) {
        // The template picks the error the library sees: ERROR_INVALID_FUNCTION (1) for a RAM
        // disk, ERROR_PATH_NOT_FOUND (3) for a DefineDosDevice letter.
        SetLastError(kError);
        return 0;
    }
    // All other forms go to the real call unchanged, so the library can still find paths through
    // them.
    return GetFinalPathNameByHandleW(file, path, size, flags);
}

// The last round's attacks again, on a volume whose final paths can be read
// in every form and on one whose drive-letter form cannot.
class UpdaterAttackTest : public UpdaterTest, public ::testing::WithParamInterface<decltype(FileCalls::finalPath)> {
protected:
    // Every test of this class runs once per parameter: with the real final-path call, and with
    // the drive-letter form failing.
    void SetUp() override
    {
        UpdaterTest::SetUp();
        // Set after the base SetUp and before the test body, so every Updater the test builds uses
        // this final-path call.
        calls.finalPath = GetParam();
    }
};

// Index 0 is the real call and index 1 the RAM-disk variant; the lambda turns the index into the
// readable names shown in the test list.
INSTANTIATE_TEST_SUITE_P(Volumes, UpdaterAttackTest,
                         ::testing::Values(FileCalls{}.finalPath, withoutDriveLetterForm<ERROR_INVALID_FUNCTION>),
                         [](const auto& info) {
                             return info.index == 0 ? std::string("EveryForm") : std::string("NoDriveLetterForm");
                         });

TEST_F(UpdaterTest, UpToDateShowsNothingUnlessAsked)
{
    // An unreadable installer would read as empty, and signing and serving empty bytes would make
    // the later tests prove nothing.
    ASSERT_FALSE(installer.empty());
    // The current version, an older one and a macOS-only 9.0: the 9.0 is higher but not for
    // Windows, so the check must find nothing newer.
    serveFeed({{"1.2.2", fake.baseA() + kInstallerPath, sign(key, installer)},
               {"1.1.0", fake.baseA() + "/old.exe"},
               {"9.0", fake.baseA() + "/mac.dmg", "", "macos"}});
    runCheck(false);
    // A silent check that finds nothing logs exactly one line and shows and offers nothing.
    EXPECT_EQ(recorder.logs, std::vector<std::string>{"update: up to date (1.2.2)"});
    EXPECT_TRUE(recorder.notices.empty());
    EXPECT_TRUE(recorder.offers.empty());

    // The same recorder is kept, so logs grow, but notices were empty before and now hold only the
    // asked check's answer.
    runCheck(true);
    ASSERT_EQ(recorder.notices.size(), 1u);
    EXPECT_EQ(recorder.notices[0].first, Notice::UpToDate);
    EXPECT_EQ(recorder.notices[0].second, "Kestrava is up to date. Version 1.2.2 is the newest version.");
    EXPECT_TRUE(recorder.offers.empty());
    // Being up to date must never fetch the installer.
    EXPECT_EQ(requestsFor(kInstallerPath), 0);
    // Every request of both checks, feed included, must carry the user agent built from
    // settings.version.
    for (const test::LoggedRequest& request : fake.log())
        EXPECT_EQ(request.userAgent, "Kestrava/1.2.2");
}

TEST_F(UpdaterTest, NewerVersionInstallsAfterTheSignatureChecksOut)
{
    // 1.2.9 is also newer than 1.2.2, yet the offer must name only 1.3.0: the highest Windows
    // release is the one offered.
    serveFeed({{"1.2.2", fake.baseA() + "/same.exe"}, newer(), {"1.2.9", fake.baseA() + "/older.exe"}});
    serveInstaller(installer);
    // A silent check and an asked one must both offer, download, verify and start the installer.
    for (const bool interactive : {false, true}) {
        SCOPED_TRACE(interactive ? "with ui" : "without ui");
        recorder = Recorder();
        // The second round must see its own marker, not the one the first round's installer wrote.
        std::filesystem::remove(marker);
        runCheck(interactive);
        EXPECT_EQ(recorder.offers, std::vector<std::string>{"1.3.0 1.2.2"});
        EXPECT_TRUE(recorder.notices.empty());
        EXPECT_EQ(recorder.canShutdownCalls, 1);
        EXPECT_EQ(recorder.shutdownRequests, 1);
        EXPECT_TRUE(recorder.logged("update: installing 1.3.0"));
        EXPECT_TRUE(waitForMarker()) << "the installer did not run";
    }
    // One download per round, two rounds.
    EXPECT_EQ(requestsFor(kInstallerPath), 2);
}

TEST_F(UpdaterTest, LaterDownloadsNothing)
{
    serveFeed({newer()});
    serveInstaller(installer);
    // The user says later: the offer is shown but nothing is downloaded and the program is never
    // asked to close.
    recorder.answerInstall = false;
    runCheck(true);
    EXPECT_EQ(recorder.offers.size(), 1u);
    EXPECT_EQ(requestsFor(kInstallerPath), 0);
    EXPECT_EQ(recorder.canShutdownCalls, 0);
    EXPECT_EQ(recorder.shutdownRequests, 0);
    EXPECT_TRUE(recorder.logged("update: version 1.3.0 not installed now"));
}

TEST_F(UpdaterTest, ProgramThatCannotCloseGetsNoInstall)
{
    serveFeed({newer()});
    serveInstaller(installer);
    recorder.allowShutdown = false;
    // The program refuses to close after download and save; the saved installer's folder must be
    // removed and an error shown even without ui.
    runCheck(false);
    EXPECT_EQ(recorder.canShutdownCalls, 1);
    EXPECT_EQ(recorder.shutdownRequests, 0);
    EXPECT_TRUE(installerFolders().empty());
    ASSERT_EQ(recorder.notices.size(), 1u);
    EXPECT_EQ(recorder.notices[0].first, Notice::Error);
    // Gives a wrongly started installer time to write its marker before the check that none ran.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(UpdaterTest, RefusesDownloadsThatAreUnsignedBadlySignedOrTooLarge)
{
    // A valid key that the settings do not name: its signatures are well-formed but must not
    // verify.
    const KeyPair stranger = makeKeyPair();
    std::string altered = installer;
    // Flips the lowest bit of the middle byte; the size is unchanged, so only the signature check
    // can notice.
    altered[altered.size() / 2] ^= 1;
    const std::string url = fake.baseA() + kInstallerPath;
    // Equals settings.maxDownloadBytes from SetUp.
    const std::uint64_t limit = installer.size() + 1024;
    struct Case {
        const char* name;
        Item item;
        test::Route route;
        std::string publicKey; // empty: the test's own
        const char* detail;
        // Whether the case can only be judged after the bytes arrive: such cases are offered and
        // downloaded once, the others are refused straight from the feed.
        bool downloads;
    };
    // "signature too short" encodes 32 bytes where a signature has 64; "sent too large" announces
    // 1000 bytes but sends limit + 1, and the chunked case sends 70000 over the limit.
    const std::vector<Case> cases = {
        {"unsigned",
         {"1.3.0", url},
         {.path = kInstallerPath, .body = installer},
         "",
         "The update is not signed.",
         false},
        {"signed by a stranger",
         {"1.3.0", url, sign(stranger, installer)},
         {.path = kInstallerPath, .body = installer},
         "",
         "does not match the download",
         true},
        {"altered after signing",
         {"1.3.0", url, sign(key, installer)},
         {.path = kInstallerPath, .body = altered},
         "",
         "does not match the download",
         true},
        {"signature not Base64",
         {"1.3.0", url, "not*base64"},
         {.path = kInstallerPath, .body = installer},
         "",
         "The update's signature is not valid.",
         false},
        {"signature too short",
         {"1.3.0", url, base64(key.publicKey.data(), 32)},
         {.path = kInstallerPath, .body = installer},
         "",
         "The update's signature is not valid.",
         false},
        {"this build's default key",
         {"1.3.0", url, sign(key, installer)},
         {.path = kInstallerPath, .body = installer},
         KESTRAVA_UPDATE_PUBLIC_KEY,
         "This build of Kestrava has no update key configured to check updates with.",
         false},
        {"announced too large",
         {"1.3.0", url, sign(key, installer), "windows", limit + 1},
         {.path = kInstallerPath, .body = installer},
         "",
         "The update is larger than",
         false},
        {"sent too large",
         {"1.3.0", url, sign(key, installer), "windows", 1000},
         {.path = kInstallerPath, .fill = static_cast<long long>(limit + 1)},
         "",
         "The update is larger than",
         true},
        {"sent too large without a length",
         {"1.3.0", url, sign(key, installer)},
         {.path = kInstallerPath, .fill = static_cast<long long>(limit + 1), .length = "none"},
         "",
         "The update is larger than",
         true},
        {"sent too large in chunks",
         {"1.3.0", url, sign(key, installer)},
         {.path = kInstallerPath, .fill = static_cast<long long>(limit + 70000), .length = "chunked"},
         "",
         "The update is larger than",
         true},
    };
    // What can be refused before the download is refused before the offer:
    // nobody is offered what could not be installed. A silent check then
    // only logs it; after an offer the user always hears why.
    for (const Case& c : cases) {
        for (const bool interactive : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interactive ? " with ui" : " without ui"));
            fake.reset();
            recorder = Recorder();
            // An empty case key means this run's own key; set anew each round because the
            // default-key case leaves the build's key in settings.
            settings.publicKey = c.publicKey.empty() ? base64(key.publicKey.data(), key.publicKey.size()) : c.publicKey;
            serveFeed({c.item});
            // Served after the feed; fill routes make the fake send that many filler bytes, and
            // length chooses how the size is announced.
            fake.route(c.route);
            runCheck(interactive);
            EXPECT_EQ(recorder.offers.size(), c.downloads ? 1u : 0u);
            // A downloaded case has been offered, so it always tells the user; a case refused from
            // the feed alone notices only when asked.
            ASSERT_EQ(recorder.notices.size(), c.downloads || interactive ? 1u : 0u);
            if (!recorder.notices.empty()) {
                EXPECT_EQ(recorder.notices[0].first, Notice::Error);
                EXPECT_NE(recorder.notices[0].second.find("The update was not installed."), std::string::npos);
                EXPECT_NE(recorder.notices[0].second.find(c.detail), std::string::npos) << recorder.notices[0].second;
            }
            // Every refusal is logged with this prefix, whatever the reason.
            EXPECT_TRUE(recorder.logged("update: refused 1.3.0: "));
            EXPECT_EQ(recorder.canShutdownCalls, 0);
            EXPECT_EQ(recorder.shutdownRequests, 0);
            // Refusals from the feed never fetch the installer; the others fetch it exactly once.
            EXPECT_EQ(requestsFor(kInstallerPath), c.downloads ? 1 : 0);
        }
    }
    // Time for a wrongly started installer to write its marker before the check.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a refused download ran";
}

// The feed with `length` written into its enclosures as it is.
std::string withEnclosureLength(std::string xml, const std::string& length)
{
    // Each match is followed by inserting right after its 11 characters; the next search starts at
    // at + 1, past this match, so each enclosure gets exactly one attribute.
    for (std::size_t at = xml.find("<enclosure "); at != std::string::npos; at = xml.find("<enclosure ", at + 1))
        xml.insert(at + 11, "length=\"" + length + "\" ");
    return xml;
}

TEST_F(UpdaterTest, BrokenFeedsFailQuietlyUnlessAsked)
{
    struct Case {
        const char* name;
        test::Route route;
        const char* line;
    };
    // 65537 bytes is one over maxFeedBytes 65536; "short" announces more bytes than are sent, and
    // the 64-bit case uses one more than the largest unsigned 64-bit value.
    const std::vector<Case> cases = {
        {"malformed", {.path = kFeedPath, .body = "<rss><channel><item>"}, "not well-formed XML"},
        {"not a feed", {.path = kFeedPath, .body = "<html><body>Hello</body></html>"}, "not an RSS feed"},
        {"oversized", {.path = kFeedPath, .fill = 65537}, "feed response body exceeds limit"},
        {"oversized without a length",
         {.path = kFeedPath, .fill = 65537, .length = "none"},
         "feed response body exceeds limit"},
        {"missing", {.path = kFeedPath, .status = 404, .body = "gone"}, "feed the server answered 404"},
        {"dropped", {.path = kFeedPath, .drop = true}, "check failed: feed "},
        {"cut short",
         {.path = kFeedPath, .body = appcastXml({newer()}), .length = "short"},
         "feed incomplete response body"},
        {"only for other systems",
         {.path = kFeedPath, .body = appcastXml({{"2.0", fake.baseA() + "/a.dmg", "", "macos"}})},
         "the feed lists no release for Windows"},
        {"length past 64 bits",
         {.path = kFeedPath, .body = withEnclosureLength(appcastXml({newer()}), "18446744073709551616")},
         "the feed lists no release for Windows: enclosure length \"18446744073709551616\" is not a number of "
         "bytes (version 1.3.0)"},
        {"negative length",
         {.path = kFeedPath, .body = withEnclosureLength(appcastXml({newer()}), "-1")},
         "the feed lists no release for Windows: enclosure length \"-1\" is not a number of bytes (version 1.3.0)"},
    };
    for (const Case& c : cases) {
        for (const bool interactive : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interactive ? " with ui" : " without ui"));
            fake.reset();
            recorder = Recorder();
            fake.route(c.route);
            runCheck(interactive);
            // A broken feed gives exactly one log line in both modes, and that line starts with
            // "update: check failed: ".
            ASSERT_EQ(recorder.logs.size(), 1u);
            EXPECT_NE(recorder.logs[0].find(c.line), std::string::npos) << recorder.logs[0];
            EXPECT_EQ(recorder.logs[0].rfind("update: check failed: ", 0), 0u) << recorder.logs[0];
            EXPECT_TRUE(recorder.offers.empty());
            // Only an asked check shows the failure; a silent one stays quiet.
            if (interactive) {
                ASSERT_EQ(recorder.notices.size(), 1u);
                EXPECT_EQ(recorder.notices[0].first, Notice::Error);
                EXPECT_EQ(recorder.notices[0].second.rfind("The update check failed. ", 0), 0u);
            } else {
                EXPECT_TRUE(recorder.notices.empty());
            }
        }
    }
}

// Routes with options that the test helper does not send.
void rawRoute(test::FakeService& fake, const std::string& query, const std::string& body = "")
{
    // Posts the route to the fake's control endpoint with the query as given, so options such as
    // stall that test::Route does not carry can be set.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    const http::Response r = http::request(fake.baseA() + "/_control/route?" + query, "POST", {bytes, body.size()},
                                           "application/octet-stream", "", false);
    // An ASSERT in a helper only returns from the helper; the test goes on, but the failure is
    // recorded.
    ASSERT_EQ(r.status, 200) << r.error;
}

TEST_F(UpdaterTest, SlowServersTimeOut)
{
    struct Case {
        const char* stall;
        std::chrono::milliseconds stepTimeout;
        std::chrono::milliseconds deadline;
        const char* line;
    };
    // The first two stall longer than the 1 s step limit; the third's 3 s stall fits the 10 s step
    // limit, so only the 1 s feed deadline can end it. Error 12002 is WinHTTP's timeout.
    const Case cases[] = {
        {"stall=20", 1s, 60s, "WinHttpReceiveResponse failed"},
        {"stall_body=20", 1s, 60s, "WinHttpReadData failed (err 12002)"},
        {"stall_body=3", 10s, 1s, "WinHttpReadData failed (err 12002)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stall);
        fake.reset();
        recorder = Recorder();
        settings.stepTimeout = c.stepTimeout;
        settings.feedDeadline = c.deadline;
        // fill=100 gives the feed a body of 100 bytes; stall delays either the response or its
        // body.
        rawRoute(fake, std::string("method=GET&path=%2Fupdates%2Fappcast.xml&fill=100&") + c.stall);
        const auto start = std::chrono::steady_clock::now();
        runCheck(false);
        // Each stall is 3 s or 20 s, but the check must end well before 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        ASSERT_EQ(recorder.logs.size(), 1u);
        EXPECT_NE(recorder.logs[0].find(c.line), std::string::npos) << recorder.logs[0];
    }
}

TEST_F(UpdaterTest, ChecksAndDownloadsEndAtTheirDeadlinesHoweverTheServerPacesItsBytes)
{
    using test::Pace;
    struct Case {
        Pace pace;
        const char* line;
    };
    // Each byte comes well inside the 1 s step limit; only the 3 s deadline
    // of the whole exchange can end the trickles.
    const Case cases[] = {
        {Pace::Silent, "WinHttpReceiveResponse failed"},
        {Pace::TrickleHeaders, "WinHttpReceiveResponse failed"},
        {Pace::TrickleBody, "WinHttpReadData failed (err 12002)"},
        {Pace::TrickleChunks, "WinHttpReadData failed (err 12002)"},
        {Pace::SilentChunks, "WinHttpReadData failed (err 12002)"},
    };
    // Every step gets at most 1 s and the whole exchange 3 s, for the feed and for the download
    // alike.
    settings.stepTimeout = 1s;
    settings.feedDeadline = 3s;
    settings.downloadDeadline = 3s;
    for (const Case& c : cases) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.pace)) + (download ? " downloading" : " checking"));
            // A new paced server each round, sending a byte every 200 ms, so requests() counts
            // only this round.
            const test::PacedServer server(c.pace, 200ms);
            fake.reset();
            recorder = Recorder();
            // A copy, so that changing feedUrl for one round does not carry into the next.
            Settings paced = settings;
            if (download)
                serveFeed({{"1.3.0", server.url("/KestravaSetup.exe"), sign(key, installer)}});
            else
                paced.feedUrl = server.url("/appcast.xml");
            const auto start = std::chrono::steady_clock::now();
            {
                // No step hook or file calls: the library's defaults apply.
                Updater updater(paced, recorder.ui(), recorder.host());
                updater.check(false);
                updater.wait();
            }
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // The 3 s deadline with room to spare; a deadline that never fires would run for
            // minutes.
            EXPECT_LT(elapsed, 8s);
            // A deadline must end the exchange without any retry.
            EXPECT_EQ(server.requests(), 1);
            const std::string line = download ? "update: download failed: " : "update: check failed: feed ";
            EXPECT_TRUE(recorder.logged(line + c.line)) << testing::PrintToString(recorder.logs);
        }
    }
}

TEST_F(UpdaterTest, StopEndsARunningCheckOrDownloadAtOnce)
{
    using test::Pace;
    for (const Pace pace :
         {Pace::Silent, Pace::TrickleHeaders, Pace::TrickleBody, Pace::TrickleChunks, Pace::SilentChunks}) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(pace)) + (download ? " downloading" : " checking"));
            const test::PacedServer server(pace, 200ms);
            fake.reset();
            recorder = Recorder();
            Settings paced = settings;
            // The 15 s step limit is longer than the 5 s allowed below, so only the stop can end
            // the exchange in time.
            paced.stepTimeout = 15s; // the deadlines are the library's own: 1 and 30 minutes
            if (download)
                serveFeed({{"1.3.0", server.url("/KestravaSetup.exe"), sign(key, installer)}});
            else
                paced.feedUrl = server.url("/appcast.xml");
            Updater updater(paced, recorder.ui(), recorder.host());
            // Asked, so that a notice would appear if the stop did not keep the outcome from being
            // shown.
            updater.check(true);
            // On failure the test goes on, so that the stop ends the check.
            EXPECT_TRUE(test::waitUntil("the paced server's first request", [&] { return server.requests() > 0; }));
            const auto before = std::chrono::steady_clock::now();
            // Stops while the request is waiting on the paced server; it must return within 5 s
            // and log "request stopped".
            updater.stop();
            EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
            EXPECT_TRUE(recorder.logged("request stopped")) << testing::PrintToString(recorder.logs);
            EXPECT_TRUE(recorder.notices.empty()) << "a stopped check shows nothing";
        }
    }
}

TEST_F(UpdaterTest, NobodyCanChangeTheVerifiedInstallerBeforeItStarts)
{
    serveFeed({newer()});
    serveInstaller(installer);
    std::vector<DWORD> refusals;
    int changes = 0;
    // Another program of the same user tries to put an unsigned program in
    // the installer's place, from another thread, just before the start.
    recorder.onCanShutdown = [&] {
        // The other thread is joined before the callback returns, so the library stays blocked for
        // every attempt; it captures the vectors by reference.
        std::thread([&] {
            for (const std::filesystem::path& folder : installerFolders()) {
                const std::wstring path = (folder / "KestravaSetup.exe").wstring();
                const HANDLE file =
                    CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file == INVALID_HANDLE_VALUE) {
                    refusals.push_back(GetLastError());
                } else {
                    DWORD written = 0;
                    // A change counts only when all 8 bytes were written.
                    changes += WriteFile(file, "unsigned", 8, &written, nullptr) && written == 8;
                    CloseHandle(file);
                }
                // The delete is tried whether or not the open worked.
                if (DeleteFileW(path.c_str()))
                    ++changes;
                else
                    refusals.push_back(GetLastError());
            }
        }).join();
    };
    runCheck(false);
    EXPECT_EQ(changes, 0);
    // One folder is expected, giving two refusals: the open for writing and the delete, both
    // blocked by the library's handle.
    EXPECT_EQ(refusals, (std::vector<DWORD>{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}));
    EXPECT_TRUE(recorder.logged("update: installing 1.3.0"));
    // The test installer writes the marker: the program that ran is the signed one.
    EXPECT_TRUE(waitForMarker()) << "the installer did not run";

    // The finished install's folder goes with the next check.
    recorder = Recorder();
    // An empty feed: nothing to install, only the clean-up of leftover folders.
    serveFeed({});
    runCheck(false);
    EXPECT_TRUE(installerFolders().empty());
}

TEST_P(UpdaterAttackTest, NobodyCanSwapTheInstallersFolderBeforeItStarts)
{
    serveFeed({newer()});
    serveInstaller(installer);
    std::vector<DWORD> refusals;
    // Folders renamed away are removed after the check, since installerFolders would still list
    // their "-aside" names.
    std::vector<std::filesystem::path> setAside;
    // Another program of the same user renames the installer's folder, makes
    // a new one of that name and puts a program of its own in it under the
    // installer's name, just before the start.
    recorder.onCanShutdown = [&] {
        std::thread([&] {
            for (const std::filesystem::path& folder : installerFolders()) {
                const std::filesystem::path aside = folder.wstring() + L"-aside";
                // A folder is expected to be refused while the library holds it; the refusal's
                // error is recorded and the folder skipped.
                if (!MoveFileW(folder.c_str(), aside.c_str())) {
                    refusals.push_back(GetLastError());
                    continue;
                }
                setAside.push_back(aside);
                // A new folder and an impostor are put in place only after a rename went through.
                CreateDirectoryW(folder.c_str(), nullptr);
                placeImpostor(folder);
            }
        }).join();
    };
    runCheck(false);
    for (const std::filesystem::path& aside : setAside)
        std::filesystem::remove_all(aside);
    // Exactly one rename was tried and refused.
    EXPECT_EQ(refusals, std::vector<DWORD>{ERROR_SHARING_VIOLATION});
    // "installed" proves the verified installer ran; the message prints what ran instead, such as
    // "impostor".
    EXPECT_TRUE(waitForMarker()) << "what ran instead: \"" << readFile(marker) << "\"";
}

// Symbolic links to folders and files. Under Wine, whose CreateSymbolicLinkW
// makes nothing, they are links of the Linux file system, made and removed by
// the Linux ln and rm, which Wine starts like programs of its own.
class Links {
public:
    // Both lookups give null outside Wine, since those exports exist only there, and that decides
    // which way make and remove go.
    Links()
    {
        const HMODULE kernel = GetModuleHandleW(L"kernel32");
        // Through void*: the address of a function of another type.
        unixName_ =
            reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
        dosName_ = reinterpret_cast<DosName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
    }

    bool make(const std::filesystem::path& link, const std::filesystem::path& target) const
    {
        // The directory flag follows the target's kind, so the target must exist before make;
        // unprivileged creation needs the system to allow it.
        if (!underWine())
            return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                       (std::filesystem::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        // ln -s takes the target first and the link second; success means the link is listed
        // within the wait in runLinux.
        return runLinux({"/bin/ln", "-s", unixPath(target), unixPath(link)}, [&] { return exists(link); });
    }

    // Removes the link itself; removing it as a folder or file could remove
    // what it leads to.
    bool remove(const std::filesystem::path& link) const
    {
        // GetFileAttributesW gives INVALID_FILE_ATTRIBUTES for a missing path, whose directory bit
        // is set, so RemoveDirectoryW fails and remove answers false.
        if (!underWine())
            return (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(link.c_str())
                                                                                 : DeleteFileW(link.c_str());
        // rm on the link removes only the link; success means it is no longer listed.
        return runLinux({"/bin/rm", unixPath(link)}, [&] { return !exists(link); });
    }

private:
    using UnixName = char*(CDECL*)(const wchar_t*);
    using DosName = wchar_t*(CDECL*)(const char*);

    bool underWine() const { return unixName_ && dosName_; }
    // Listed, also when what it leads to is gone.
    static bool exists(const std::filesystem::path& path)
    {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(path.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        FindClose(search);
        return true;
    }

    std::string unixPath(const std::filesystem::path& path) const
    {
        // Wine hands back a buffer from the process heap; a null name becomes an empty path, and
        // HeapFree releases the buffer either way.
        char* name = unixName_(path.c_str());
        const std::string text = name ? name : "";
        HeapFree(GetProcessHeap(), 0, name);
        return text;
    }

    // Wine gives no handle to wait on for a Linux program: `done` tells when
    // its work is there.
    bool runLinux(const std::vector<std::string>& arguments, const std::function<bool()>& done) const
    {
        // The Linux program's path is turned into a DOS form so that CreateProcessW can start it.
        wchar_t* program = dosName_(arguments.front().c_str());
        if (!program) return false;
        std::wstring command = L"\"" + std::wstring(program) + L"\"";
        HeapFree(GetProcessHeap(), 0, program);
        for (std::size_t i = 1; i < arguments.size(); ++i)
            command += L" \"" + std::filesystem::path(arguments[i]).wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return false;
        // Both handles are closed at once: nothing waits on them, and done() decides success.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Up to 100 polls of 100 ms, 10 s in all, then one last look decides.
        for (int i = 0; i < 100 && !done(); ++i)
            std::this_thread::sleep_for(100ms);
        return done();
    }

    UnixName unixName_ = nullptr;
    DosName dosName_ = nullptr;
};

TEST_P(UpdaterAttackTest, TheNewFolderCannotBeSwappedForALink)
{
    serveFeed({newer()});
    serveInstaller(installer);
    const Links links;
    // Another program's folders: one to take the installer, one with a
    // program of its own under the installer's name.
    const std::filesystem::path decoy = markerDir / "decoy";
    // Both folders live under markerDir, so TearDown removes them.
    const std::filesystem::path impostor = markerDir / "impostor";
    std::filesystem::create_directories(decoy);
    std::filesystem::create_directories(impostor);
    ASSERT_TRUE(placeImpostor(impostor));
    // The folder the library made, recorded by the step hook for the later relink and the
    // clean-up.
    std::filesystem::path made;
    std::vector<DWORD> refusals;
    bool linked = false;
    // As soon as the folder is there, the other program renames it and puts
    // a link to its decoy in its place...
    onStep = [&](Step step, const std::wstring& folder) {
        if (step != Step::FolderMade) return;
        made = folder;
        // The rename is expected to be refused because the library holds the folder; only if it
        // went through would a link to the decoy take its place.
        if (MoveFileW(folder.c_str(), (folder + L"-aside").c_str()))
            linked = links.make(made, decoy);
        else
            refusals.push_back(GetLastError());
    };
    // ...and once the installer behind the link is locked, points the link
    // at its own program.
    recorder.onCanShutdown = [&] {
        // Once the installer behind the link is saved, the link is made to lead to the impostor's
        // folder instead.
        if (linked && links.remove(made)) linked = links.make(made, impostor);
    };
    runCheck(false);
    // Only a link that was made is removed, and any renamed folder goes too.
    if (linked) links.remove(made);
    std::filesystem::remove_all(made.wstring() + L"-aside");
    // The one rename must be refused.
    EXPECT_EQ(refusals, std::vector<DWORD>{ERROR_SHARING_VIOLATION});
    EXPECT_TRUE(waitForMarker()) << "what ran instead: \"" << readFile(marker) << "\"";
}

// Points this process's temporary folder at another folder while it lives.
class TemporaryFolderAt {
public:
    // Saves TMP and TEMP and points both at the folder, since GetTempPathW reads TMP first and
    // then TEMP.
    explicit TemporaryFolderAt(const std::filesystem::path& folder)
    {
        for (const wchar_t* name : kNames) {
            wchar_t value[MAX_PATH + 1] = {};
            // An unset variable reads as 0 and is saved as an empty string.
            saved_.emplace_back(GetEnvironmentVariableW(name, value, MAX_PATH + 1) ? value : L"");
            SetEnvironmentVariableW(name, folder.c_str());
        }
    }
    ~TemporaryFolderAt()
    {
        for (std::size_t i = 0; i < saved_.size(); ++i)
            SetEnvironmentVariableW(kNames[i], saved_[i].empty() ? nullptr : saved_[i].c_str());
    }
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;

private:
    static constexpr const wchar_t* kNames[] = {L"TMP", L"TEMP"};
    std::vector<std::wstring> saved_;
};

TEST_P(UpdaterAttackTest, WhatRunsIsTheVerifiedInstallerWhateverIsRenamedAboveItsFolder)
{
    serveFeed({newer()});
    serveInstaller(installer);
    const std::filesystem::path outer = markerDir / "outer";
    const std::filesystem::path aside = markerDir / "outer-aside";
    // The temporary folder sits one level below outer, so renaming outer moves it and every
    // install folder in it.
    std::filesystem::create_directories(outer / "temp");
    bool renamed = false;
    {
        const TemporaryFolderAt temp(outer / "temp");
        // Just before the start, another program renames a folder above the
        // temporary folder, which Wine allows while the update's folder is
        // held, and builds the installer's old path anew to its own program.
        recorder.onCanShutdown = [&] {
            // Listed before the rename, since afterwards these paths lead nowhere.
            const std::vector<std::filesystem::path> folders = installerFolders();
            renamed = MoveFileW(outer.c_str(), aside.c_str());
            if (!renamed) return;
            for (const std::filesystem::path& folder : folders) {
                // Builds each old path anew with the impostor in it.
                std::filesystem::create_directories(folder);
                placeImpostor(folder);
            }
        };
        runCheck(false);
    }
    // Two outcomes pass: if outer was renamed, the library must refuse to start and log why; if
    // the rename was refused, the install must go through normally.
    if (renamed) {
        // Where it now lies cannot be known: its handle's path is the old one.
        EXPECT_TRUE(recorder.logged("update: installer not started: its path no longer leads to it"))
            << testing::PrintToString(recorder.logs);
        // No shutdown request: the program keeps running when the installer is not started.
        EXPECT_EQ(recorder.shutdownRequests, 0);
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(std::filesystem::exists(marker)) << "what ran: \"" << readFile(marker) << "\"";
    } else {
        EXPECT_TRUE(waitForMarker()) << "what ran instead: \"" << readFile(marker) << "\"";
    }
}

TEST_P(UpdaterAttackTest, ATemporaryFolderReachedThroughALinkServesAsAny)
{
    serveFeed({newer()});
    serveInstaller(installer);
    const Links links;
    const std::filesystem::path real = markerDir / "real-temp";
    const std::filesystem::path link = markerDir / "linked-temp";
    std::filesystem::create_directories(real);
    // Made before TemporaryFolderAt, so the temporary folder the library sees is reached through
    // the link.
    ASSERT_TRUE(links.make(link, real));
    {
        // The user's own set-up: the checks compare where things really are.
        const TemporaryFolderAt temp(link);
        // The folder is the user's own link, so the library must install as usual.
        runCheck(false);
        EXPECT_TRUE(recorder.logged("update: installing 1.3.0")) << testing::PrintToString(recorder.logs);
        EXPECT_TRUE(waitForMarker()) << "the installer did not run";
        // Its folder goes with the next check.
        recorder = Recorder();
        serveFeed({});
        runCheck(false);
        // The next check's clean-up must take the finished install's folder through the link as
        // well.
        EXPECT_TRUE(installerFolders().empty());
    }
    // The link must still be there to remove, which shows the clean-up removed nothing of it.
    EXPECT_TRUE(links.remove(link));
}

TEST_P(UpdaterAttackTest, TheCleanUpRemovesOnlyTheInstallersOfItsOwnFolders)
{
    const std::filesystem::path temp = temporaryFolder();
    const Links links;
    // Someone else's program, and a link to its folder under the name of an
    // install's folder.
    const std::filesystem::path elsewhere = markerDir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "KestravaSetup.exe") << "someone else's";
    // A link with an install folder's prefix, leading to someone else's folder; the clean-up must
    // not delete through it.
    const std::filesystem::path folderLink = temp / "Kestrava-update-0123456789abcdef";
    ASSERT_TRUE(links.make(folderLink, elsewhere));
    // Confirms that a real link was made, not a plain folder, or the test would prove nothing.
    ASSERT_NE(GetFileAttributesW(folderLink.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    // A real folder of an install's name, whose installer is a link to a
    // document of the user's.
    const std::filesystem::path document = markerDir / "document.txt";
    std::ofstream(document) << "the user's";
    const std::filesystem::path linkHolder = temp / "Kestrava-update-8888888888888888";
    std::filesystem::create_directories(linkHolder);
    // A real install folder whose installer is a link to a user's document.
    ASSERT_TRUE(links.make(linkHolder / "KestravaSetup.exe", document));
    // A folder of an earlier install that someone else put a file into.
    const std::filesystem::path leftover = temp / "Kestrava-update-fedcba9876543210";
    std::filesystem::create_directories(leftover);
    // The earlier installer must go, while notes.txt and hence the folder stay.
    std::ofstream(leftover / "KestravaSetup.exe") << "an earlier installer";
    std::ofstream(leftover / "notes.txt") << "not the library's";

    serveFeed({});
    runCheck(false);
    // Removing the link succeeds only if the clean-up left it; the file behind it must keep its
    // text.
    EXPECT_TRUE(links.remove(folderLink)) << "the link is gone";
    EXPECT_EQ(readFile(elsewhere / "KestravaSetup.exe"), "someone else's");
    EXPECT_TRUE(links.remove(linkHolder / "KestravaSetup.exe")) << "the link is gone";
    EXPECT_EQ(readFile(document), "the user's");
    EXPECT_FALSE(std::filesystem::exists(leftover / "KestravaSetup.exe"));
    EXPECT_EQ(readFile(leftover / "notes.txt"), "not the library's");
    // The test's own leftovers go, so later tests that count install folders find none.
    std::filesystem::remove_all(linkHolder);
    std::filesystem::remove_all(leftover);
}

TEST_P(UpdaterAttackTest, AFolderSwappedForALinkAfterTheListingIsLeftAlone)
{
    const std::filesystem::path elsewhere = markerDir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "KestravaSetup.exe") << "someone else's";
    // A leftover with an install folder's prefix and its own installer, for the clean-up to find.
    const std::filesystem::path leftover = temporaryFolder() / "Kestrava-update-1111111111111111";
    const std::filesystem::path aside = leftover.wstring() + L"-aside";
    std::filesystem::create_directories(leftover);
    std::ofstream(leftover / "KestravaSetup.exe") << "an earlier installer";
    const Links links;
    bool swapped = false;
    // Between the listing and the delete, another program puts a link to
    // another folder in the leftover folder's place.
    onStep = [&](Step step, const std::wstring& folder) {
        // When the library has listed this folder, it is renamed and replaced by a link to
        // elsewhere; swapped is true only when both steps worked.
        if (step == Step::LeftoverListed && std::filesystem::path(folder).filename() == leftover.filename())
            swapped = MoveFileW(leftover.c_str(), aside.c_str()) && links.make(leftover, elsewhere);
    };
    serveFeed({});
    runCheck(false);
    // The swap must have happened, unlike in the tests above: nothing holds a leftover folder.
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(links.remove(leftover)) << "the link is gone";
    // The delete after the listing must not reach through the link.
    EXPECT_EQ(readFile(elsewhere / "KestravaSetup.exe"), "someone else's");
    std::filesystem::remove_all(leftover);
    std::filesystem::remove_all(aside);
}

TEST_F(UpdaterTest, ALateStopIsLoggedAndStartsNothing)
{
    serveFeed({newer()});
    serveInstaller(installer);
    struct Case {
        const char* name;
        bool beforeSaving; // else while the library asks the program whether it may close
        const char* line;
    };
    const Case cases[] = {
        {"between verifying and saving", true, "update: installer not saved: stopped"},
        {"just before the start", false, "update: installer not started: stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder();
        // A new promise each case: the library's thread sets it, and the test thread waits on it
        // before stopping.
        std::promise<void> reached;
        std::atomic<bool> stopped = false;
        // The program quits at that moment: the stop comes after the
        // download's last look at it.
        const auto quitNow = [&] {
            reached.set_value();
            EXPECT_TRUE(test::waitUntil("the stop's dismissal of the dialogs", [&] { return stopped.load(); }));
        };
        Ui ui = recorder.ui();
        // Replacing dismiss is how the test learns that the stop arrived.
        ui.dismiss = [&] { stopped = true; };
        if (!c.beforeSaving) recorder.onCanShutdown = quitNow;
        // The step hook is the fourth argument; at Verified the first case blocks between
        // verifying and saving.
        Updater updater(settings, ui, recorder.host(), [&](Step step, const std::wstring&) {
            if (c.beforeSaving && step == Step::Verified) quitNow();
        });
        updater.check(false);
        EXPECT_TRUE(test::waitUntilReady("the install to reach the moment of the stop", reached.get_future()));
        // Every check below reads the recorder after stop returns.
        updater.stop();
        // A stop before saving never reaches the can-shutdown question; the later stop comes
        // during it.
        EXPECT_EQ(recorder.canShutdownCalls, c.beforeSaving ? 0 : 1);
        EXPECT_EQ(recorder.shutdownRequests, 0);
        EXPECT_TRUE(recorder.logged(c.line)) << testing::PrintToString(recorder.logs);
        // Neither stop may leave a folder behind.
        EXPECT_TRUE(installerFolders().empty());
    }
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the installer ran";
}

TEST_F(UpdaterTest, ASignedInstallerThatCannotStartLeavesNoFolder)
{
    // Correctly signed, but not a program, so starting it fails with Windows error 193, the code
    // for a file that is not a valid executable.
    const std::string notAProgram = "signed, but not a program";
    serveFeed({{"1.3.0", fake.baseA() + kInstallerPath, sign(key, notAProgram)}});
    serveInstaller(notAProgram);
    runCheck(false);
    EXPECT_TRUE(recorder.logged("update: installer did not start (err 193)")) << testing::PrintToString(recorder.logs);
    EXPECT_EQ(recorder.shutdownRequests, 0);
    // The failed start must also remove the folder.
    EXPECT_TRUE(installerFolders().empty());
}

TEST_F(UpdaterTest, AskingWhileASilentCheckRunsShowsItsOutcome)
{
    // The feed waits 2 s and lists only the current version, so the outcome is up to date.
    rawRoute(fake, "method=GET&path=%2Fupdates%2Fappcast.xml&stall=2",
             appcastXml({{"1.2.2", fake.baseA() + kInstallerPath}}));
    Updater updater(settings, recorder.ui(), recorder.host());
    updater.check(false);
    // The asked check comes while the silent one still runs and must share it: one request, and
    // its outcome shown once.
    updater.check(true);
    updater.check(false);
    updater.wait();
    ASSERT_EQ(recorder.notices.size(), 1u);
    EXPECT_EQ(recorder.notices[0].first, Notice::UpToDate);
    EXPECT_EQ(requestsFor(kFeedPath), 1);
}

TEST_F(UpdaterTest, BuildWithoutFeedOrVersionChecksNothing)
{
    for (const bool emptyFeed : {true, false}) {
        recorder = Recorder();
        Settings broken = settings;
        (emptyFeed ? broken.feedUrl : broken.version).clear();
        Updater updater(broken, recorder.ui(), recorder.host());
        updater.check(true);
        updater.wait();
        EXPECT_TRUE(recorder.logged("update: check failed: this build has no update feed or version"));
        EXPECT_EQ(recorder.notices.size(), 1u);
    }
    // Neither round may send any request.
    EXPECT_TRUE(fake.log().empty());
}

TEST_F(UpdaterTest, InstallsWhereTheDriveLetterFormOfFinalPathsCannotBeRead)
{
    serveFeed({newer()});
    serveInstaller(installer);
    struct Case {
        const char* name;
        decltype(FileCalls::finalPath) read;
    };
    const Case cases[] = {
        {"a RAM disk", withoutDriveLetterForm<ERROR_INVALID_FUNCTION>},
        {"a letter made by DefineDosDevice", withoutDriveLetterForm<ERROR_PATH_NOT_FOUND>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder();
        std::filesystem::remove(marker);
        calls.finalPath = c.read;
        // Served again each round, since each round uses a fresh check.
        serveFeed({newer()});
        runCheck(false);
        EXPECT_TRUE(recorder.logged("update: installing 1.3.0")) << testing::PrintToString(recorder.logs);
        EXPECT_TRUE(waitForMarker()) << "the installer did not run";
        // One check may run before the installer ends, so the folder is given up to 15 s of checks
        // to go.
        EXPECT_TRUE(installerFoldersGoWithin(15s)) << "the install's folder is still there after 15 s";
    }
}

// A folder whose path is `length` characters long, under `parent`.
std::filesystem::path folderOfLength(const std::filesystem::path& parent, std::size_t length)
{
    // Starts from the parent's path, so the parent must be shorter than length, or the path is
    // returned longer than asked.
    std::wstring path = parent.wstring();
    while (path.size() < length) {
        const std::size_t left = length - path.size();
        // A separator and at least one character each, and no name of one
        // character left over for the next.
        std::size_t name = std::min<std::size_t>(left - 1, 100);
        // Example: 102 left gives a 100-character name and 1 left over, which cannot hold a
        // separator and a name; 99 instead leaves 2 for a last name of one character.
        if (left - 1 - name == 1) --name;
        path += L'\\' + std::wstring(name, L'x');
    }
    std::filesystem::create_directories(path);
    return path;
}

TEST_F(UpdaterTest, ATemporaryFolderTooLongToStartFromIsNamedOnceAndGetsNothing)
{
    // The installer's path adds 51 characters to the temporary folder's (its
    // folder's name and "KestravaSetup.exe"), and the shell starts nothing
    // by a path of 260 characters or more.
    struct Case {
        std::size_t length;
        bool installs;
    };
    // 208 + 51 = 259 characters, under 260, so 208 still installs; 209 reaches 260 and must be
    // refused.
    const Case cases[] = {{208, true}, {209, false}, {212, false}, {225, false}, {235, false}, {258, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " characters");
        fake.reset();
        recorder = Recorder();
        std::filesystem::remove(marker);
        serveFeed({newer()});
        serveInstaller(installer);
        // A new temporary folder each round, restored at the end of the round.
        const TemporaryFolderAt temp(folderOfLength(markerDir / "long", c.length));
        runCheck(false);
        if (c.installs) {
            EXPECT_TRUE(recorder.logged("update: installing 1.3.0")) << testing::PrintToString(recorder.logs);
            EXPECT_TRUE(waitForMarker()) << "the installer did not run";
            EXPECT_TRUE(installerFoldersGoWithin(15s)) << "the install's folder is still there after 15 s";
            continue;
        }
        const std::string why = "the temporary folder's path is too long to start an installer from (" +
                                std::to_string(c.length) + " characters, at most 208)";
        EXPECT_EQ(recorder.logs,
                  (std::vector<std::string>{"update: version 1.3.0 available", "update: installer not saved: " + why}));
        ASSERT_EQ(recorder.notices.size(), 1u);
        EXPECT_EQ(recorder.notices[0].second,
                  "The update was not installed. The installer could not be saved: " + why + ".");
        EXPECT_EQ(requestsFor(kInstallerPath), 0) << "downloaded for nothing";
        EXPECT_EQ(recorder.canShutdownCalls, 0);
        EXPECT_TRUE(installerFolders().empty()) << "a folder is left";
    }
}

// Final-path reads that fail in every form, as Wine's do for long paths
// (error 234): for the installer, or for the installer and its folder.
template <bool kItsFolderToo>
DWORD WINAPI withoutInstallerPaths(HANDLE file, LPWSTR path, DWORD size, DWORD flags)
{
    // Failures and too-small buffers of the real call pass through unchanged.
    const DWORD length = GetFinalPathNameByHandleW(file, path, size, flags);
    if (length == 0 || length >= size) return length;
    const std::wstring_view read(path, length);
    // With kItsFolderToo the folder test also matches the installer's own path, so both reads
    // fail; without it only the installer's path fails.
    if (read.ends_with(L"\\KestravaSetup.exe") ||
        (kItsFolderToo && read.find(L"\\Kestrava-update-") != std::wstring_view::npos)) {
        // ERROR_MORE_DATA is error 234, which the expected messages quote.
        SetLastError(ERROR_MORE_DATA);
        return 0;
    }
    return length;
}

// Stands in for WriteFile: writes nothing and always fails with ERROR_DISK_FULL, error 112.
BOOL WINAPI diskFull(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST_F(UpdaterTest, ASaveThatFailsNamesItsCauseAndLeavesNothing)
{
    serveFeed({newer()});
    serveInstaller(installer);
    struct Case {
        const char* name;
        FileCalls calls;
        const char* why;
    };
    // Each case makes one save step fail, and the log must name which step and its error.
    const Case cases[] = {
        {"a full disk", {.write = diskFull}, "could not write it (error 112)"},
        {"its folder's path unreadable",
         {.finalPath = withoutInstallerPaths<true>},
         "its folder is not the one made: its path could not be read (error 234)"},
        {"its path unreadable",
         {.finalPath = withoutInstallerPaths<false>},
         "it is not where it was written: its path could not be read (error 234)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder();
        // The fields a case leaves out stay at their defaults, so exactly one call fails.
        calls = c.calls;
        runCheck(false);
        EXPECT_TRUE(recorder.logged(std::string("update: installer not saved: ") + c.why))
            << testing::PrintToString(recorder.logs);
        EXPECT_EQ(recorder.notices.size(), 1u);
        EXPECT_EQ(recorder.canShutdownCalls, 0);
        // A failed save must leave no folder.
        EXPECT_TRUE(installerFolders().empty()) << "a folder is left";
    }
}

TEST_F(UpdaterTest, OthersCanReadTheInstallerAndItsFolderWhileItStartsButNotChangeThem)
{
    serveFeed({newer()});
    serveInstaller(installer);
    std::filesystem::path folder;
    onStep = [&](Step step, const std::wstring& path) {
        // Records the folder the library made, for the other program's tries below.
        if (step == Step::FolderMade) folder = path;
    };
    std::string installerSaw;
    std::vector<DWORD> reads;
    std::vector<DWORD> changes;
    // Once the installer started, its handles still held: the installer reads
    // its own file and enters its folder, as installers do, and so does
    // another program, which opens them without sharing deletion.
    recorder.onShutdownRequest = [&] {
        // The installer writes "installed" only after it could read itself and enter its folder,
        // so this proves it could while the library held them.
        installerSaw = markerOnceWritten(15s);
        const std::filesystem::path file = folder / "KestravaSetup.exe";
        // Opening with read sharing only works when every open handle to the file was opened for
        // reading only.
        const HANDLE reader =
            CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        reads.push_back(reader == INVALID_HANDLE_VALUE ? GetLastError() : 0);
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        const std::filesystem::path before = std::filesystem::current_path();
        // Changes this process's current folder, so it is put back at once.
        reads.push_back(SetCurrentDirectoryW(folder.c_str()) ? 0 : GetLastError());
        std::filesystem::current_path(before);
        // Asking for write access must fail while another handle does not share writing.
        const HANDLE writer =
            CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        changes.push_back(writer == INVALID_HANDLE_VALUE ? GetLastError() : 0);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        // Deleting the file, renaming it and renaming its folder must all fail the same way.
        changes.push_back(DeleteFileW(file.c_str()) ? 0 : GetLastError());
        changes.push_back(MoveFileW(file.c_str(), (file.wstring() + L"-aside").c_str()) ? 0 : GetLastError());
        changes.push_back(MoveFileW(folder.c_str(), (folder.wstring() + L"-aside").c_str()) ? 0 : GetLastError());
    };
    runCheck(false);
    EXPECT_EQ(installerSaw, "installed") << "what the installer wrote to its marker within 15 s";
    EXPECT_EQ(reads, (std::vector<DWORD>{0, 0})) << "opening it to read, entering its folder";
    // Four sharing violations, one for each change tried.
    EXPECT_EQ(changes, std::vector<DWORD>(4, ERROR_SHARING_VIOLATION))
        << "opening it to write, deleting it, renaming it and its folder";
    // After the installer ends, the folder must still go.
    EXPECT_TRUE(installerFoldersGoWithin(15s)) << "the install's folder is still there after 15 s";
}

TEST_F(UpdaterTest, AReadOnlyInstallerLeftBehindIsRemoved)
{
    const std::filesystem::path leftover = temporaryFolder() / "Kestrava-update-2222222222222222";
    const std::filesystem::path file = leftover / "KestravaSetup.exe";
    std::filesystem::create_directories(leftover);
    std::ofstream(file) << "an earlier installer";
    // DeleteFileW fails on a read-only file, so the clean-up must clear the attribute before
    // deleting.
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    serveFeed({});
    runCheck(false);
    const bool left = std::filesystem::exists(leftover);
    // A folder left behind is cleared and removed here, so later tests that count folders are not
    // affected.
    if (left) {
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove_all(leftover);
    }
    EXPECT_FALSE(left) << "the read-only installer and its folder are still there";
}

TEST(ModuleSettings, ComeFromTheProgramsResources)
{
    // Reads the settings from this test program's own resources; the version must be 1.2.2.
    const Settings settings = readModuleSettings(GetModuleHandleW(nullptr));
    EXPECT_EQ(settings.feedUrl, KESTRAVA_UPDATE_FEED_URL); // no terminating zero
    EXPECT_EQ(settings.publicKey, KESTRAVA_UPDATE_PUBLIC_KEY);
    EXPECT_EQ(settings.version, "1.2.2");
}

TEST(ModuleSettings, DefaultsReachNoOneAndVerifyNothing)
{
    // The build's default feed is on a name that never resolves, so a build without its own
    // settings reaches no one.
    EXPECT_EQ(std::string(KESTRAVA_UPDATE_FEED_URL), "https://updates.kestrava.invalid/appcast.xml");
    // 44 Base64 characters are 32 bytes: the size of a public key.
    EXPECT_EQ(std::string(KESTRAVA_UPDATE_PUBLIC_KEY).size(), 44u);
}

// The top-level task dialog of this process whose title is "Kestrava".
HWND findDialog()
{
    // Passed through LPARAM, so the captureless callback can report what it found.
    struct Search {
        HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t title[64] = {};
            GetWindowTextW(window, title, 64);
            // Skips windows of other processes, other titles and hidden windows.
            if (process != GetCurrentProcessId() || std::wstring(title) != L"Kestrava" || !IsWindowVisible(window))
                return TRUE;
            reinterpret_cast<Search*>(data)->found = window;
            // FALSE ends the enumeration at the first match.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitForDialog(std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every 100 ms until the limit, then answers null.
    while (std::chrono::steady_clock::now() < end) {
        if (HWND window = findDialog()) return window;
        std::this_thread::sleep_for(100ms);
    }
    return nullptr;
}

// Saves what `window` shows as a PNG under build/screenshots. The dialog's
// text and buttons are child windows: copy them from the screen.
void saveScreenshot(HWND window, const std::string& name)
{
    // Brings the dialog forward and repaints it, since a screen copy shows whatever covers it.
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(kestrava::test::saveScreenshot(window, name, kestrava::test::CaptureSource::Screen).empty()) << name;
}

TEST_F(UpdaterTest, DialogsShowTheOutcomeAndCloseWhenTheLibraryStops)
{
    serveFeed({newer()});
    // The library's real dialogs, so the test can find and close them as windows.
    Ui ui = dialogUi();
    // A Recorder serves only for its host callbacks and counters here.
    Recorder host;
    Updater updater(settings, ui, host.host());
    // Even a silent check shows an offer dialog when a newer version is found.
    updater.check(false);
    HWND offer = waitForDialog(20s);
    ASSERT_NE(offer, nullptr) << "no offer shown";
    std::this_thread::sleep_for(500ms);
    saveScreenshot(offer, "update_offer");
    const auto start = std::chrono::steady_clock::now();
    // The stop must close the open offer within 5 s and download nothing.
    updater.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(IsWindow(offer));
    EXPECT_EQ(requestsFor(kInstallerPath), 0) << "closing the offer must not install";

    // Stopping is for good: a dialog that opens afterwards closes at once.
    fake.route({.path = kFeedPath, .status = 500});
    // The same Updater after its stop: a dialog that opens now must close at once.
    updater.check(true);
    updater.wait();
    // Still within 5 s of the first stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A new Updater gets past the stop and shows the server's error as a real dialog.
    Updater next(settings, dialogUi(), host.host());
    next.check(true);
    HWND error = waitForDialog(20s);
    ASSERT_NE(error, nullptr) << "no error shown";
    std::this_thread::sleep_for(500ms);
    saveScreenshot(error, "update_error");
    next.stop();
    EXPECT_FALSE(IsWindow(error));
    EXPECT_EQ(host.shutdownRequests, 0);
}

// The texts of `dialog`'s child windows, one a line.
std::wstring childTexts(HWND dialog)
{
    // Each child's text ends with a newline; texts of 512 characters or more are cut.
    std::wstring texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t text[512] = {};
            GetWindowTextW(child, text, 512);
            *reinterpret_cast<std::wstring*>(data) += std::wstring(text) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// The child window of `dialog` that shows `text`.
HWND childWithText(HWND dialog, const std::wstring& text)
{
    struct Search {
        const std::wstring& text;
        HWND found = nullptr;
    } search{text};
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(data);
            // Up to 63 characters are read, enough for a button label.
            wchar_t shown[64] = {};
            GetWindowTextW(child, shown, 64);
            // Exact match: a child showing "Install now" would not count.
            if (search.text != shown) return TRUE;
            search.found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST_F(UpdaterTest, TheUserWhoAcceptsAnUpdateHearsThatTheTemporaryFolderIsTooLong)
{
    serveFeed({newer()});
    serveInstaller(installer);
    // 225 characters, over the limit of 208, so accepting the offer must end in an error.
    const TemporaryFolderAt temp(folderOfLength(markerDir / "long", 225));
    Recorder host;
    Updater updater(settings, dialogUi(), host.host());
    updater.check(false);
    const HWND offer = waitForDialog(20s);
    ASSERT_NE(offer, nullptr) << "no offer shown";
    const HWND install = childWithText(offer, L"Install");
    ASSERT_NE(install, nullptr) << "the offer has no Install button: " << wideToUtf8(childTexts(offer));
    SetForegroundWindow(offer);
    // A real mouse click in the middle of the button, with the dialog brought forward first.
    test::clickMiddle(install);
    HWND error = nullptr;
    ASSERT_TRUE(test::waitUntil(
        "an error shown after the click on Install",
        [&] {
            const HWND shown = findDialog();
            // Any shown dialog other than the offer counts as the error.
            if (shown && shown != offer) error = shown;
            return error != nullptr;
        },
        20s));
    std::this_thread::sleep_for(500ms);
    saveScreenshot(error, "update_temporary_folder_too_long");
    EXPECT_NE(childTexts(error).find(L"The installer could not be saved: the temporary folder's path is too long to "
                                     L"start an installer from (225 characters, at most 208)."),
              std::wstring::npos)
        << wideToUtf8(childTexts(error));
    // Nothing downloaded and no folder left: the refusal came before the download.
    updater.stop();
    EXPECT_EQ(requestsFor(kInstallerPath), 0);
    EXPECT_TRUE(installerFolders().empty());
}

// Global because the callback is a plain function and cannot capture.
int shutdownRequests = 0;

TEST(UpdateApi, InteractiveCheckOfThisBuildsFeedShowsAnErrorThatCleanupCloses)
{
    // This build's feed is on a name that never resolves.
    win_sparkle_set_automatic_check_for_updates(0);
    // Captureless lambdas turn into the plain function pointers these calls take; returning 1
    // allows the program to close.
    win_sparkle_set_can_shutdown_callback([] { return 1; });
    win_sparkle_set_shutdown_request_callback([] { ++shutdownRequests; });
    // Initialised after the callbacks are set.
    win_sparkle_init();
    win_sparkle_check_update_with_ui();
    // Up to 60 s: looking up a name that never resolves can take a while.
    HWND error = waitForDialog(60s);
    ASSERT_NE(error, nullptr) << "no error shown";
    std::this_thread::sleep_for(500ms);
    saveScreenshot(error, "update_unreachable");
    const auto start = std::chrono::steady_clock::now();
    // Clean-up must close the error dialog within 5 s and never ask the program to close.
    win_sparkle_cleanup();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(IsWindow(error));
    EXPECT_EQ(shutdownRequests, 0);
    win_sparkle_check_update_without_ui(); // after clean-up: nothing
}

} // namespace
} // namespace kestrava::update
