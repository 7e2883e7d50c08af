// The About dialog opened from the tray menu's command, inspected and closed
// from inside its own modal loop.

#include "agent/about.h"
#include "agent/tray.h"
#include "agent/ui/ui_helpers.h"
#include "tests/support/window_capture.h"
#include "tests/program/window_fixture.h"

namespace kestrava::test {
namespace {

HWND findAboutDialog()
{
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", L"About Kestrava"); w;
         w = FindWindowExW(nullptr, w, L"#32770", L"About Kestrava"))
        if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) return w;
    return nullptr;
}

// Runs `inspect` on the open dialog from inside its modal loop; the dialog
// must be ended by `inspect`.
std::function<void(HWND)>* pendingInspection = nullptr;

void CALLBACK inspectDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    const HWND dialog = findAboutDialog();
    if (!dialog || !pendingInspection) return;
    KillTimer(nullptr, timer);
    (*pendingInspection)(dialog);
}

class AboutDialogTest : public MainWindowTest {
protected:
    // Opens the dialog through the tray command; returns when it has ended.
    void openAbout(std::function<void(HWND)> inspect)
    {
        pendingInspection = &inspect;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, inspectDialog);
        command(ID_TRAY_ABOUT);
        KillTimer(nullptr, timer);
        pendingInspection = nullptr;
    }
};

TEST_F(AboutDialogTest, ShowsTheVersionAndTheNoticesWithCrLfLineEnds)
{
    bool inspected = false;
    openAbout([&](HWND dialog) {
        inspected = true;
        EXPECT_FALSE(IsWindowEnabled(window)) << "modal, owned by the main window";
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), window);
        EXPECT_EQ(windowText(GetDlgItem(dialog, IDC_ABOUT_TITLE)), L"Kestrava");
        EXPECT_EQ(windowText(GetDlgItem(dialog, IDC_ABOUT_VERSION)), L"Version 1.2.2");
        EXPECT_EQ(windowText(GetDlgItem(dialog, IDC_ABOUT_NOTICES_LABEL)), L"Third-party notices");
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_ABOUT_CLOSE));

        const std::wstring notices = windowText(GetDlgItem(dialog, IDC_ABOUT_NOTICES));
        EXPECT_EQ(notices.rfind(L"Kestrava third-party notices\r\n====", 0), 0u);
        for (const wchar_t* component :
             {L"Zstandard", L"stb", L"libsodium", L"mingw-w64 runtime and winpthreads", L"GCC runtime libraries"})
            EXPECT_NE(notices.find(component), std::wstring::npos) << component;
        std::size_t lineFeeds = 0;
        for (std::size_t i = 0; i < notices.size(); ++i) {
            if (notices[i] == L'\n') {
                ++lineFeeds;
                ASSERT_GT(i, 0u);
                EXPECT_EQ(notices[i - 1], L'\r') << "at " << i;
            } else if (notices[i] == L'\r') {
                ASSERT_LT(i + 1, notices.size());
                EXPECT_EQ(notices[i + 1], L'\n') << "at " << i;
            }
        }
        EXPECT_GT(lineFeeds, 100u);
        DWORD start = 1, end = 1;
        SendDlgItemMessageW(dialog, IDC_ABOUT_NOTICES, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                            reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 0u);

        const HFONT title = reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_ABOUT_TITLE, WM_GETFONT, 0, 0));
        LOGFONTW font{};
        ASSERT_TRUE(GetObjectW(title, sizeof(font), &font));
        EXPECT_EQ(font.lfWeight, FW_SEMIBOLD);
        EXPECT_EQ(font.lfHeight, -MulDiv(9, static_cast<int>(GetDpiForWindow(dialog)), 72));
        EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_ABOUT_NOTICES, WM_GETFONT, 0, 0)), uiFont());

        RECT icon{};
        GetWindowRect(GetDlgItem(dialog, IDC_ABOUT_ICON), &icon);
        EXPECT_EQ(icon.right - icon.left, GetSystemMetricsForDpi(SM_CXICON, GetDpiForWindow(dialog)));

        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(IsWindow(dialog)) << "IDOK does nothing";
        SendMessageW(dialog, WM_COMMAND, IDC_ABOUT_CLOSE, 0);
    });
    EXPECT_TRUE(inspected);
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_EQ(findAboutDialog(), nullptr);
}

TEST_F(AboutDialogTest, EscapeAndTheCloseBoxEndIt)
{
    for (const UINT ending : {UINT{WM_COMMAND}, UINT{WM_CLOSE}}) {
        bool inspected = false;
        openAbout([&](HWND dialog) {
            inspected = true;
            if (ending == WM_COMMAND)
                SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            else
                SendMessageW(dialog, WM_CLOSE, 0, 0);
        });
        EXPECT_TRUE(inspected);
        EXPECT_EQ(findAboutDialog(), nullptr);
    }
}

TEST(NoticesText, LineEndsBecomeCrLf)
{
    EXPECT_EQ(withCrLfLineEnds(L"a\r\nb"), L"a\r\nb");
    EXPECT_EQ(withCrLfLineEnds(L"a\nb\n"), L"a\r\nb\r\n");
    EXPECT_EQ(withCrLfLineEnds(L"a\n\rb"), L"a\r\nb");
    EXPECT_EQ(withCrLfLineEnds(L"a\rb"), L"ab");
    EXPECT_EQ(withCrLfLineEnds(L""), L"");
}

} // namespace
} // namespace kestrava::test
