#pragma once
// The update check and install behind the exported functions of update.h.
// Settings and the user's answers come in from outside, so tests can give
// their own feed, key and version and answer in place of the dialogs.

#include <windows.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/update/installer_folder.h"
#include "platform/update/owned.h"
#include "platform/update/release.h"

namespace kestrava::update {

inline constexpr std::uint64_t kMaxFeedBytes = 1048576;
inline constexpr std::uint64_t kMaxDownloadBytes = 268435456;

struct Settings {
    std::string feedUrl;
    std::string publicKey; // Ed25519, Base64
    std::string version;   // the running version, dotted
    std::uint64_t maxFeedBytes = kMaxFeedBytes;
    std::uint64_t maxDownloadBytes = kMaxDownloadBytes;
    std::chrono::milliseconds stepTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds feedDeadline{std::chrono::minutes(1)};
    std::chrono::milliseconds downloadDeadline{std::chrono::minutes(30)};
};

// Feed URL (APPCAST/FEEDURL), key (EDDSA/EDDSAPUB) and file version of
// `module`; a missing resource leaves its field empty.
Settings readModuleSettings(HMODULE module);

enum class Notice { UpToDate, Error };

// What the user sees and answers. Every function may be called on the
// check's thread.
struct Ui {
    std::function<void(const std::string& line)> log;
    std::function<void(Notice kind, const std::string& heading, const std::string& detail)> notify;
    // True when the user chose to install `release` now.
    std::function<bool(const Release& release, const std::string& currentVersion)> offer;
    // Closes whatever notify or offer shows (offer then answers false); also
    // when called before it opens.
    std::function<void()> dismiss;
};

// The calling program's say on shutting down. canShutdown is asked when the
// verified installer is saved and locked, just before it starts.
struct Host {
    std::function<bool()> canShutdown;
    std::function<void()> requestShutdown;
};

// The task dialogs, and a log line through OutputDebugString.
Ui dialogUi();

class Updater {
public:
    // `hook`, for tests, runs between the steps of an install and of the
    // clean-up; `calls`, for tests, are the file system calls they make.
    Updater(Settings settings, Ui ui, Host host, StepHook hook = {}, FileCalls calls = {});
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts a check on its own thread. While one runs, another is not
    // started; an interactive request makes the running one show its outcome.
    void check(bool interactive);
    // Waits for the running check to end.
    void wait();
    // Ends the running check at once (its download, its dialog) and waits.
    void stop();

private:
    // What checks a release's download: this build's key and the release's signature.
    struct Signing {
        std::array<unsigned char, 32> key;
        std::array<unsigned char, 64> signature;
    };
    // Why a release cannot be installed: the log's reason and the user's text.
    struct Refusal {
        std::string reason;
        std::string detail;
    };

    void run();
    void checkAndOffer();
    bool interactive();
    // The signing of `release`, or why it cannot be installed whatever it downloads.
    std::optional<Signing> signingOf(const Release& release, Refusal& refusal) const;
    std::string tooLargeText() const;
    void install(const Release& release, const Signing& signing);
    void fail(bool shown, const std::string& line, const std::string& heading, const std::string& detail);
    bool stopping() const;

    const Settings settings_;
    const Ui ui_;
    const Host host_;
    const StepHook hook_;
    const FileCalls calls_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::thread thread_;
    bool busy_ = false;
    bool interactive_ = false;
    // Manual reset: set by stop(), cleared when a check starts.
    const KernelHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

} // namespace kestrava::update
