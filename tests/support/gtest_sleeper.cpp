// gtest_sleeper SECONDS|FILE pass|fail|fail0|exit|tray [TAG...]: a GoogleTest
// program whose one test sleeps for SECONDS, or until FILE exists (ten
// minutes at most), then passes, fails, fails and has the program end with
// status 0 after its report, or ends the process with status 0 before
// GoogleTest's end; with tray, it keeps an icon in the shell's tray
// meanwhile, which draws on the desktop of Wine's explorer, and passes when
// the shell still knows the icon at the end. Further arguments name the run.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::string sleepFor; // seconds, or a file to wait for
std::string outcome;

void sleepAsTold()
{
    char* end = nullptr;
    const long seconds = std::strtol(sleepFor.c_str(), &end, 10);
    if (!sleepFor.empty() && *end == '\0') {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (GetFileAttributesA(sleepFor.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "gave up after 10 minutes waiting for " << sleepFor;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// An icon in the shell's tray for a hidden window of its own.
class TrayIcon {
public:
    TrayIcon() : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr))
    {
        data_.cbSize = sizeof(data_);
        data_.hWnd = window_;
        data_.uID = 1;
        added_ = window_ != nullptr && Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
    }
    ~TrayIcon()
    {
        if (added_) Shell_NotifyIconW(NIM_DELETE, &data_);
        if (window_ != nullptr) DestroyWindow(window_);
    }
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    bool added() const { return added_; }
    bool known() { return Shell_NotifyIconW(NIM_MODIFY, &data_) != FALSE; }

private:
    HWND window_;
    NOTIFYICONDATAW data_{};
    bool added_ = false;
};

TEST(Sleeper, SleepsThenEndsAsTold)
{
    std::optional<TrayIcon> icon;
    if (outcome == "tray") {
        icon.emplace();
        ASSERT_TRUE(icon->added());
    }
    sleepAsTold();
    if (outcome == "exit") ExitProcess(0);
    if (icon) {
        EXPECT_TRUE(icon->known()) << "the shell lost the tray icon";
        return;
    }
    EXPECT_EQ(outcome, "pass");
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 3) return 2;
    sleepFor = argv[1];
    outcome = argv[2];
    const int status = RUN_ALL_TESTS();
    return outcome == "fail0" ? 0 : status;
}
