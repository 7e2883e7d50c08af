#include "agent/ui/ui_helpers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/base/handle.h"

namespace kestrava {
namespace {

constexpr int kBaseDpi = 96;
constexpr int kFontPoints = 9;
constexpr int kButtonHeight = 23;

int dpi = kBaseDpi;
// One font per DPI met, kept until destroyUiResources: windows that took the
// font of an earlier DPI (an open editor or About dialog) still draw with it.
std::vector<std::pair<int, UniqueGdiObject<HFONT>>> fontsByDpi;
HFONT font = nullptr;
UniqueGdiObject<HBRUSH> brush;

} // namespace

int currentDpi() { return dpi; }
HFONT uiFont() { return font; }
HBRUSH backgroundBrush() { return brush.get(); }

int scaleForDpi(int n) { return MulDiv(n, dpi, kBaseDpi); }

std::wstring windowText(HWND window)
{
    if (!window) return {};
    const int length = std::max(GetWindowTextLengthW(window), 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::clamp(copied, 0, length)));
    return text;
}

void setTextIfChanged(HWND window, const std::wstring& text)
{
    if (!window) return;
    if (GetWindowTextLengthW(window) == static_cast<int>(text.size()) && windowText(window) == text) return;
    SetWindowTextW(window, text.c_str());
}

HFONT createMessageFont(int fontDpi, int points, LONG weight)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0, static_cast<UINT>(fontDpi))) {
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    }
    LOGFONTW logFont = metrics.lfMessageFont;
    logFont.lfHeight = -MulDiv(points, fontDpi, 72);
    if (weight != 0) logFont.lfWeight = weight;
    return CreateFontIndirectW(&logFont);
}

HFONT createUiFont()
{
    const auto known =
        std::find_if(fontsByDpi.begin(), fontsByDpi.end(), [](const auto& entry) { return entry.first == dpi; });
    if (known != fontsByDpi.end()) {
        font = known->second.get();
    } else {
        font = createMessageFont(dpi, kFontPoints);
        if (font) fontsByDpi.emplace_back(dpi, UniqueGdiObject<HFONT>(font));
    }
    return font;
}

void createUiResources()
{
    createUiFont();
    brush.reset(CreateSolidBrush(RGB(255, 255, 255)));
}

void destroyUiResources()
{
    font = nullptr;
    fontsByDpi.clear();
    brush.reset();
}

void applyWindowDpi(HWND window)
{
    const UINT windowDpi = GetDpiForWindow(window);
    dpi = windowDpi == 0 ? kBaseDpi : static_cast<int>(windowDpi);
    const HFONT newFont = createUiFont();
    EnumChildWindows(window, setFontOnChild, reinterpret_cast<LPARAM>(newFont));
}

BOOL CALLBACK setFontOnChild(HWND child, LPARAM font)
{
    SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    return TRUE;
}

HWND createButton(HWND parent, const wchar_t* text, int x, int y, int width, int id)
{
    const HWND button =
        CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, scaleForDpi(x),
                        scaleForDpi(y), scaleForDpi(width), scaleForDpi(kButtonHeight), parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (button) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont()), TRUE);
    return button;
}

HWND createLabel(HWND parent, const wchar_t* text, int x, int y, int width, int height, DWORD extraStyle)
{
    const HWND label = CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | extraStyle,
                                       scaleForDpi(x), scaleForDpi(y), scaleForDpi(width), scaleForDpi(height), parent,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    if (label) SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont()), TRUE);
    return label;
}

} // namespace kestrava
