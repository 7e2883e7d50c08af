#include "platform/update/updater.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/update/appcast.h"
#include "platform/update/download.h"

namespace kestrava::update {

namespace {

constexpr char kNotInstalled[] = "The update was not installed.";

std::string resourceText(HMODULE module, const wchar_t* type, const wchar_t* name)
{
    HRSRC info = FindResourceW(module, name, type);
    HGLOBAL data = info ? LoadResource(module, info) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) return {};
    return std::string(static_cast<const char*>(bytes), SizeofResource(module, info));
}

std::string fileVersion(HMODULE module)
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<std::uint8_t> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixedSize < sizeof(VS_FIXEDFILEINFO))
        return {};
    char version[32];
    const int written = std::snprintf(version, sizeof version, "%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                                      LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS));
    if (LOWORD(fixed->dwFileVersionLS) != 0)
        std::snprintf(version + written, sizeof version - written, ".%u", LOWORD(fixed->dwFileVersionLS));
    return version;
}

template <std::size_t N>
bool decodeBase64(const std::string& text, std::array<unsigned char, N>& out)
{
    std::size_t length = 0;
    return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           length == N;
}

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes / 1048576) + " MB"; }

} // namespace

Settings readModuleSettings(HMODULE module)
{
    Settings settings;
    settings.feedUrl = resourceText(module, L"APPCAST", L"FEEDURL");
    settings.publicKey = resourceText(module, L"EDDSA", L"EDDSAPUB");
    settings.version = fileVersion(module);
    return settings;
}

Updater::Updater(Settings settings, Ui ui, Host host, StepHook hook, FileCalls calls)
    : settings_(std::move(settings)), ui_(std::move(ui)), host_(std::move(host)), hook_(std::move(hook)), calls_(calls)
{
    // Safe to call again; it only picks the fastest code paths and seeds.
    if (sodium_init() < 0) ui_.log("update: libsodium could not start");
}

Updater::~Updater() { stop(); }

void Updater::check(bool interactive)
{
    std::lock_guard lock(mutex_);
    if (busy_) {
        interactive_ = interactive_ || interactive;
        return;
    }
    if (thread_.joinable()) thread_.join(); // the last check, already ended
    busy_ = true;
    interactive_ = interactive;
    ResetEvent(stop_.get());
    thread_ = std::thread(&Updater::run, this);
}

void Updater::wait()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
    if (thread_.joinable()) thread_.join();
}

void Updater::stop()
{
    SetEvent(stop_.get());
    ui_.dismiss();
    wait();
}

bool Updater::stopping() const { return WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }

bool Updater::interactive()
{
    std::lock_guard lock(mutex_);
    return interactive_;
}

void Updater::fail(bool shown, const std::string& line, const std::string& heading, const std::string& detail)
{
    ui_.log(line);
    if (shown && !stopping()) ui_.notify(Notice::Error, heading, detail);
}

void Updater::run()
{
    removeLeftoverInstallers(hook_, calls_);
    try {
        checkAndOffer();
    } catch (const std::exception& e) {
        // Out of memory for a large download, mostly; the program must live on.
        fail(interactive(), std::string("update: failed: ") + e.what(), "The update failed.", e.what());
    }
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    idle_.notify_all();
}

void Updater::checkAndOffer()
{
    const std::optional<Version> current = parseVersion(settings_.version);
    const std::string checkFailed = "The update check failed.";
    if (settings_.feedUrl.empty() || !current) {
        fail(interactive(), "update: check failed: this build has no update feed or version", checkFailed,
             "This build of Kestrava has no update feed or no version.");
    } else {
        const Fetched feed =
            fetch(settings_.feedUrl, "Kestrava/" + settings_.version,
                  {settings_.maxFeedBytes, settings_.stepTimeout, settings_.feedDeadline}, stop_.get());
        const Appcast appcast = feed.ok ? parseAppcast(feed.body) : Appcast{};
        const std::optional<Release> newest = newestRelease(appcast.releases);
        // Without any release the failure names why; beside one, a log line each.
        if (newest)
            for (const std::string& reason : appcast.leftOut)
                ui_.log("update: feed item left out: " + reason);
        if (!feed.ok) {
            fail(interactive(), "update: check failed: feed " + feed.error, checkFailed,
                 "The update feed could not be downloaded: " + feed.error + ".");
        } else if (!appcast.error.empty()) {
            fail(interactive(), "update: check failed: " + appcast.error, checkFailed,
                 "The update feed could not be read: " + appcast.error + ".");
        } else if (!newest) {
            // An item left out for a fault of its own is named, not passed over.
            const std::string why = appcast.leftOut.empty() ? std::string() : ": " + appcast.leftOut.front();
            fail(interactive(), "update: check failed: the feed lists no release for Windows" + why, checkFailed,
                 "The update feed lists no version for Windows" + why + ".");
        } else if (compareVersions(*parseVersion(newest->version), *current) <= 0) {
            ui_.log("update: up to date (" + settings_.version + ")");
            if (interactive() && !stopping())
                ui_.notify(Notice::UpToDate, "Kestrava is up to date.",
                           "Version " + settings_.version + " is the newest version.");
        } else {
            ui_.log("update: version " + newest->displayVersion + " available");
            // Nobody is offered what could not be installed.
            Refusal refusal;
            const std::optional<Signing> signing = signingOf(*newest, refusal);
            if (!signing)
                fail(interactive(), "update: refused " + newest->displayVersion + ": " + refusal.reason, kNotInstalled,
                     refusal.detail);
            else if (stopping() || !ui_.offer(*newest, settings_.version))
                ui_.log("update: version " + newest->displayVersion + " not installed now");
            else
                install(*newest, *signing);
        }
    }
}

std::optional<Updater::Signing> Updater::signingOf(const Release& release, Refusal& refusal) const
{
    static_assert(sizeof(Signing::key) == crypto_sign_PUBLICKEYBYTES &&
                  sizeof(Signing::signature) == crypto_sign_BYTES);
    Signing signing;
    if (!decodeBase64(settings_.publicKey, signing.key))
        refusal = {"no valid update key in this build",
                   "This build of Kestrava has no valid key to check updates with."};
    else if (std::all_of(signing.key.begin(), signing.key.end(), [](unsigned char byte) { return byte == 0; }))
        refusal = {"no update key configured in this build",
                   "This build of Kestrava has no update key configured to check updates with."};
    else if (release.signature.empty())
        refusal = {"not signed", "The update is not signed."};
    else if (!decodeBase64(release.signature, signing.signature))
        refusal = {"malformed signature", "The update's signature is not valid."};
    else if (release.length > settings_.maxDownloadBytes)
        refusal = {"too large", tooLargeText()};
    else
        return signing;
    return std::nullopt;
}

std::string Updater::tooLargeText() const
{
    return "The update is larger than " + megabytes(settings_.maxDownloadBytes) + ".";
}

void Updater::install(const Release& release, const Signing& signing)
{
    const auto notSaved = [this](const std::string& why) {
        fail(true, "update: installer not saved: " + why, kNotInstalled,
             "The installer could not be saved: " + why + ".");
    };
    // Before the download, rather than after the wait for it.
    if (const std::string why = whyNoInstallerCanStart(calls_); !why.empty()) return notSaved(why);
    const std::string refused = "update: refused " + release.displayVersion + ": ";
    const Fetched download =
        fetch(release.url, "Kestrava/" + settings_.version,
              {settings_.maxDownloadBytes, settings_.stepTimeout, settings_.downloadDeadline}, stop_.get());
    if (download.tooLarge) return fail(true, refused + "too large", kNotInstalled, tooLargeText());
    if (!download.ok)
        return fail(true, "update: download failed: " + download.error, kNotInstalled,
                    "The update could not be downloaded: " + download.error + ".");
    if (crypto_sign_verify_detached(signing.signature.data(),
                                    reinterpret_cast<const unsigned char*>(download.body.data()), download.body.size(),
                                    signing.key.data()) != 0)
        return fail(true, refused + "bad signature", kNotInstalled,
                    "The update's signature does not match the download, so it may have been altered.");
    if (hook_) hook_(Step::Verified, {});
    if (stopping()) return ui_.log("update: installer not saved: stopped");

    std::string error;
    std::optional<SavedInstaller> saved = SavedInstaller::save(download.body, hook_, calls_, error);
    if (!saved) return notSaved(error);
    if (host_.canShutdown && !host_.canShutdown()) {
        saved->remove();
        return fail(true, "update: not installed: the program cannot close now", kNotInstalled,
                    "Kestrava cannot close right now. Try again later.");
    }
    // A stop that came while the installer was saved or the program was asked.
    if (stopping()) {
        saved->remove();
        return ui_.log("update: installer not started: stopped");
    }
    const SavedInstaller::Start start = saved->start();
    if (!start.refusal.empty()) {
        saved->remove();
        return fail(true, "update: installer not started: " + start.refusal, kNotInstalled,
                    "The installer was not started: " + start.refusal + ".");
    }
    if (!start.started) {
        const std::string code = std::to_string(start.error);
        saved->remove();
        return fail(true, "update: installer did not start (err " + code + ")", kNotInstalled,
                    "The installer could not be started (error " + code + ").");
    }
    ui_.log("update: installing " + release.displayVersion);
    if (host_.requestShutdown) host_.requestShutdown();
}

} // namespace kestrava::update
