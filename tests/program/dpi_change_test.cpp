// A DPI change of the main window while the editor or the About dialog is
// open over it: their controls keep fonts that still exist, and they look the
// same afterwards. Screenshots before and after go to build/screenshots/.

#include <functional>

#include "agent/tray.h"
#include "agent/ui/ui_helpers.h"
#include "tests/program/window_fixture.h"
#include "tests/support/window_capture.h"

namespace kestrava::test {
namespace {

// Runs `inspect` once on the shown window of `windowClass` that the main
// window owns, from inside that window's modal loop; `inspect` closes it.
struct ModalInspection {
    HWND owner = nullptr;
    const wchar_t* windowClass = nullptr;
    std::function<void(HWND)> inspect;
    int shownTicks = 0;
    bool done = false;
};
ModalInspection* pending = nullptr;

void CALLBACK inspectModal(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (!pending || pending->done) return;
    for (HWND w = FindWindowExW(nullptr, nullptr, pending->windowClass, nullptr); w;
         w = FindWindowExW(nullptr, w, pending->windowClass, nullptr)) {
        if (GetWindow(w, GW_OWNER) != pending->owner || !IsWindowVisible(w)) continue;
        if (++pending->shownTicks < 5) return; // drawn once
        KillTimer(nullptr, timer);
        pending->done = true;
        pending->inspect(w);
        return;
    }
}

// The descendants whose font handle no longer names a font, and how many
// hold one at all.
struct FontCheck {
    int withFont = 0;
    std::vector<int> deleted; // control ids
};

FontCheck checkFonts(HWND window)
{
    FontCheck check;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM context) {
            auto& result = *reinterpret_cast<FontCheck*>(context);
            const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
            if (!font) return TRUE;
            ++result.withFont;
            LOGFONTW description{};
            if (GetObjectW(font, sizeof(description), &description) == 0) result.deleted.push_back(GetDlgCtrlID(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&check));
    return check;
}

int differingPixels(const Capture& a, const Capture& b)
{
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        count += a.pixels[i] != b.pixels[i];
    return count;
}

using DpiChangeTest = MainWindowTest;

TEST_F(DpiChangeTest, OpenEditorAndAboutKeepTheirFonts)
{
    startAgent(); // a game folder, so Create opens the editor
    const struct {
        const char* name;
        UINT command;
        const wchar_t* windowClass;
        int minimumWithFont;
    } cases[] = {
        {"editor", IDC_CREATE, L"KestravaSprayEditor", 40},
        {"about", ID_TRAY_ABOUT, L"#32770", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dpi = std::to_string(currentDpi());
        FontCheck fonts;
        int changedPixels = -1;
        ModalInspection inspection{
            window, c.windowClass, [&](HWND open) {
                const Capture before = captureWindow(open, CaptureSource::WholeWindow);
                saveScreenshot(open, std::string(c.name) + "_before_dpi_change_" + dpi, CaptureSource::WholeWindow);
                RECT same{};
                GetWindowRect(window, &same);
                SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(currentDpi(), currentDpi()),
                             reinterpret_cast<LPARAM>(&same));
                fonts = checkFonts(open);
                const Capture after = captureWindow(open, CaptureSource::WholeWindow);
                saveScreenshot(open, std::string(c.name) + "_after_dpi_change_" + dpi, CaptureSource::WholeWindow);
                changedPixels = differingPixels(before, after);
                PostMessageW(open, WM_CLOSE, 0, 0);
            }};
        pending = &inspection;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, inspectModal);
        command(c.command);
        KillTimer(nullptr, timer);
        pending = nullptr;

        ASSERT_TRUE(inspection.done);
        EXPECT_GE(fonts.withFont, c.minimumWithFont);
        EXPECT_TRUE(fonts.deleted.empty())
            << fonts.deleted.size() << " controls hold a deleted font, the first id " << fonts.deleted.front();
        EXPECT_EQ(changedPixels, 0) << "the window looks different after the change";
    }
    LOGFONTW description{};
    EXPECT_NE(GetObjectW(uiFont(), sizeof(description), &description), 0);
}

} // namespace
} // namespace kestrava::test
