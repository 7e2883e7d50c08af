// The UI helpers shared by the main window and the spray editor.

#include <gtest/gtest.h>

#include <windows.h>

#include "agent/status_panel.h"
#include "agent/ui/ui_helpers.h"

namespace kestrava::test {
namespace {

// Runs at the prefix's DPI: 96 normally, 144 in the high-DPI screenshot run.
TEST(ScaleForDpi, RoundsHalvesAwayFromZero)
{
    const HWND probe =
        CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(probe, nullptr);
    applyWindowDpi(probe);
    DestroyWindow(probe);
    const struct {
        int n, dpi, expected;
    } cases[] = {{23, 96, 23},    {476, 96, 476},  {0, 96, 0},    {23, 144, 35}, {1, 144, 2},    {476, 144, 714},
                 {158, 144, 237}, {-23, 144, -35}, {14, 120, 18}, {12, 120, 15}, {130, 192, 260}};
    int checked = 0;
    for (const auto& c : cases) {
        if (c.dpi != currentDpi()) continue;
        EXPECT_EQ(scaleForDpi(c.n), c.expected) << c.n << " at " << c.dpi;
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no case for " << currentDpi() << " DPI";
    destroyUiResources();
}

LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTEXT) {
        const INT_PTR sets = reinterpret_cast<INT_PTR>(GetPropW(window, L"sets")) + 1;
        SetPropW(window, L"sets", reinterpret_cast<HANDLE>(sets));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(SetTextIfChanged, SetsOnlyADifferentText)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = countingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestravaTextProbe";
    RegisterClassW(&wc);
    const HWND probe = CreateWindowW(L"KestravaTextProbe", L"abc", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(probe, nullptr);
    const auto sets = [&] { return reinterpret_cast<INT_PTR>(GetPropW(probe, L"sets")); };
    setTextIfChanged(probe, L"abc");
    EXPECT_EQ(sets(), 0);
    setTextIfChanged(probe, L"abd"); // same length, other characters
    EXPECT_EQ(sets(), 1);
    setTextIfChanged(probe, L"ab");
    EXPECT_EQ(sets(), 2);
    setTextIfChanged(probe, L"");
    EXPECT_EQ(sets(), 3);
    setTextIfChanged(probe, L"");
    EXPECT_EQ(sets(), 3);
    setTextIfChanged(nullptr, L"ignored");
    RemovePropW(probe, L"sets");
    DestroyWindow(probe);
    UnregisterClassW(L"KestravaTextProbe", GetModuleHandleW(nullptr));
}

TEST(FormatByteSize, UsesBytesKilobytesAndMegabytes)
{
    const struct {
        std::uint64_t n;
        const wchar_t* text;
    } cases[] = {{0, L"0 bytes"}, {1023, L"1023 bytes"}, {1024, L"1 KB"},    {1535, L"1 KB"},
                 {1536, L"2 KB"}, {1048575, L"1024 KB"}, {1048576, L"1 MB"}, {1572864, L"2 MB"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatByteSize(c.n), c.text) << c.n;
}

TEST(UiResources, FontFollowsTheDpiAndTheBrushIsWhite)
{
    createUiResources();
    ASSERT_NE(uiFont(), nullptr);
    LOGFONTW font{};
    GetObjectW(uiFont(), sizeof(font), &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(9, currentDpi(), 72));
    LOGBRUSH brush{};
    GetObjectW(backgroundBrush(), sizeof(brush), &brush);
    EXPECT_EQ(brush.lbColor, RGB(255, 255, 255));
    destroyUiResources();
    EXPECT_EQ(uiFont(), nullptr);
    EXPECT_EQ(backgroundBrush(), nullptr);
}

HWND windowWithAwareness(DPI_AWARENESS_CONTEXT context)
{
    const DPI_AWARENESS_CONTEXT previous = SetThreadDpiAwarenessContext(context);
    const HWND window =
        CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetThreadDpiAwarenessContext(previous);
    return window;
}

// In the 144-DPI run a DPI-unaware window is at 96, so the UI meets two DPIs;
// at 96 both windows share one.
TEST(UiResources, FontsOfEarlierDpisStayUntilTheResourcesGo)
{
    createUiResources();
    const HWND unaware = windowWithAwareness(DPI_AWARENESS_CONTEXT_UNAWARE);
    const HWND aware = windowWithAwareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    ASSERT_NE(unaware, nullptr);
    ASSERT_NE(aware, nullptr);
    const auto heightOf = [](HFONT font) {
        LOGFONTW description{};
        return GetObjectW(font, sizeof(description), &description) ? description.lfHeight : 0;
    };

    applyWindowDpi(unaware);
    const int firstDpi = currentDpi();
    const HFONT first = uiFont();
    applyWindowDpi(aware);
    const int secondDpi = currentDpi();
    const HFONT second = uiFont();
    EXPECT_EQ(heightOf(first), -MulDiv(9, firstDpi, 72)) << "still a font";
    EXPECT_EQ(heightOf(second), -MulDiv(9, secondDpi, 72));
    EXPECT_EQ(first == second, firstDpi == secondDpi);
    if (GetDpiForSystem() != 96) {
        EXPECT_NE(firstDpi, secondDpi) << "two DPIs met";
    }
    applyWindowDpi(unaware);
    EXPECT_EQ(uiFont(), first) << "the font of that DPI again";

    DestroyWindow(unaware);
    DestroyWindow(aware);
    destroyUiResources();
    EXPECT_EQ(uiFont(), nullptr);
    EXPECT_EQ(heightOf(first), 0) << "freed with the resources";
}

} // namespace
} // namespace kestrava::test
