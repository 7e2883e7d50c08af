// Screenshots of the main window in five states and of the About dialog, at
// the prefix's DPI, into build/screenshots/ (the process tests run this again
// at 144 DPI).

#include <fstream>

#include "agent/about.h"
#include "agent/tray.h"
#include "agent/ui/ui_helpers.h"
#include "tests/support/vtf_builder.h"
#include "tests/support/window_capture.h"
#include "tests/program/window_fixture.h"

namespace kestrava::test {
namespace {

std::string suffix() { return "_" + std::to_string(currentDpi()); }

// A two-frame 128 x 128 spray: a round splash on a transparent background.
std::filesystem::path writeSampleSpray()
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "screenshot-spray.vtf";
    kit::test::VtfLayout layout;
    layout.width = 128;
    layout.height = 128;
    layout.frames = 2;
    const kit::Bytes bytes =
        kit::test::buildVtf(layout, [](std::uint32_t, std::uint32_t frame, std::uint32_t, std::uint32_t) {
            kit::Bytes rgba;
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x) {
                    const int dx = x - 64, dy = y - 64, d2 = dx * dx + dy * dy;
                    const bool inside = d2 < 52 * 52;
                    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(frame ? 60 : 244),
                                             static_cast<std::uint8_t>(frame ? 140 : 162),
                                             static_cast<std::uint8_t>(frame ? 200 : 97),
                                             static_cast<std::uint8_t>(inside ? (d2 < 40 * 40 ? 255 : 140) : 0)});
                }
            return rgba;
        });
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

class Screenshots : public MainWindowTest {
public:
    void save(const std::string& name, HWND target, CaptureSource source = CaptureSource::Client)
    {
        const std::filesystem::path file = saveScreenshot(target, name + suffix(), source);
        EXPECT_FALSE(file.empty()) << name;
        if (!file.empty()) std::printf("screenshot: %s\n", file.string().c_str());
    }
};

TEST_F(Screenshots, MainWindowInFiveStatesAndTheAboutDialog)
{
    const std::filesystem::path spray = writeSampleSpray();
    world.game = StatusSnapshot{};
    world.game.issues = {"Team Fortress 2 not found"};
    startAgent();
    save("main_start", window);

    StatusSnapshot uploaded;
    uploaded.gameDir = L"C:/Games/tf";
    uploaded.sprayPath = spray;
    uploaded.gameState = GameState::NotRunning;
    uploaded.hasSpray = true;
    uploaded.uploaded = true;
    uploaded.sprayHash = "screenshot";
    uploaded.spraySize = 22000;
    world.edit([](FakeWorld& w) { w.token = "token"; });
    show(uploaded);
    save("main_signed_in_uploaded", window);

    StatusSnapshot invalid = uploaded;
    invalid.hasSpray = false;
    invalid.sprayInvalid = true;
    invalid.sprayHash.clear();
    show(invalid);
    save("main_invalid_spray", window);

    StatusSnapshot tooLarge = uploaded;
    tooLarge.uploaded = false;
    tooLarge.sprayTooLarge = true;
    tooLarge.spraySize = 600000;
    show(tooLarge);
    save("main_too_large", window);

    StatusSnapshot running = uploaded;
    running.gameState = GameState::Running;
    show(running);
    RECT button{};
    GetWindowRect(GetDlgItem(window, IDC_DELETE), &button);
    POINT over{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    ScreenToClient(window, &over);
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(over.x, over.y));
    save("main_game_running", window);
    for (HWND tip = FindWindowExW(nullptr, nullptr, L"tooltips_class32", nullptr); tip;
         tip = FindWindowExW(nullptr, tip, L"tooltips_class32", nullptr))
        if (GetWindow(tip, GW_OWNER) == window && IsWindowVisible(tip))
            save("main_game_running_tip", tip, CaptureSource::WholeWindow);

    static Screenshots* self = nullptr;
    self = this;
    SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR timer, DWORD) {
        // Give the new dialog a moment to be mapped and drawn.
        static int visibleTicks = 0;
        const HWND dialog = FindWindowW(L"#32770", L"About Kestrava");
        if (!dialog || !IsWindowVisible(dialog) || ++visibleTicks < 5) return;
        visibleTicks = 0;
        KillTimer(nullptr, timer);
        self->save("about", dialog);
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    command(ID_TRAY_ABOUT);
    std::filesystem::remove(spray);
}

} // namespace
} // namespace kestrava::test
