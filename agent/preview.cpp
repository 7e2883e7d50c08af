#include "agent/preview.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "agent/ui/ui_helpers.h"
#include "platform/kit/vtf.h"

namespace kestrava {
namespace {

constexpr std::uint32_t kCheckerLight = 250;
constexpr std::uint32_t kCheckerDark = 220;

HWND previewWindow = nullptr;
std::optional<kit::ParsedVtf> previewVtf;
std::vector<std::uint8_t> previewPixels;
std::uint16_t previewFrame = 0;
std::wstring previewPath;
std::string previewHash;

void decodePreviewFrame()
{
    previewPixels.clear();
    try {
        previewPixels = kit::vtfImageRgba(*previewVtf, 0, previewFrame, 0, 0);
    } catch (const std::exception&) {
        previewPixels.clear();
    }
}

void invalidatePreview()
{
    if (previewWindow) InvalidateRect(previewWindow, nullptr, FALSE);
}

void stopFrameTimer()
{
    if (previewWindow) KillTimer(previewWindow, IDT_PREVIEW_FRAME);
}

void nextFrame(HWND window)
{
    if (!previewVtf) return;
    const std::uint16_t frames = kit::vtfFrameCount(*previewVtf);
    const HWND parent = GetParent(window);
    if (frames <= 1 || !IsWindowVisible(window) || (parent && IsIconic(parent))) return;
    previewFrame = static_cast<std::uint16_t>((previewFrame + 1) % frames);
    decodePreviewFrame();
    InvalidateRect(window, nullptr, FALSE);
}

void paint(HWND window)
{
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    FrameRect(dc, &client, GetSysColorBrush(COLOR_3DLIGHT));
    const int width = client.right - client.left - 2;
    const int height = client.bottom - client.top - 2;
    if (width > 0 && height > 0) {
        const int w = previewVtf ? kit::vtfWidth(*previewVtf) : 0;
        const int h = previewVtf ? kit::vtfHeight(*previewVtf) : 0;
        const std::vector<std::uint32_t> buffer =
            renderPreview(width, height, std::max(scaleForDpi(12), 1), previewPixels, w, h);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 1, 1, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                          static_cast<UINT>(height), buffer.data(), &info, DIB_RGB_COLORS);
    }
    EndPaint(window, &ps);
}

std::uint32_t grey(std::uint32_t g) { return g | g << 8 | g << 16; }

} // namespace

bool registerPreviewClass(HINSTANCE instance)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = previewWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = backgroundBrush();
    wc.lpszClassName = kPreviewClass;
    return RegisterClassExW(&wc) != 0;
}

HWND createPreviewWindow(HWND parent, int x, int y, int width, int height)
{
    previewWindow =
        CreateWindowExW(0, kPreviewClass, L"", WS_CHILD | WS_VISIBLE, scaleForDpi(x), scaleForDpi(y),
                        scaleForDpi(width), scaleForDpi(height), parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    return previewWindow;
}

void setPreviewSpray(const std::wstring& path, const std::string& hash)
{
    if (path == previewPath && hash == previewHash) return;
    stopFrameTimer();
    previewVtf.reset();
    previewPixels.clear();
    previewFrame = 0;
    previewPath = path;
    previewHash = hash;
    if (!path.empty() && !hash.empty()) {
        try {
            previewVtf = kit::loadVtfFile(path, false);
            const std::uint16_t frames = kit::vtfFrameCount(*previewVtf);
            if (frames != 0) {
                decodePreviewFrame();
                if (frames > 1 && previewWindow)
                    SetTimer(previewWindow, IDT_PREVIEW_FRAME, kPreviewFrameMilliseconds, nullptr);
            }
        } catch (const std::exception&) {
            previewVtf.reset();
        }
    }
    invalidatePreview();
}

void clearPreview()
{
    stopFrameTimer();
    previewVtf.reset();
    previewPixels.clear();
    previewPath.clear();
    previewHash.clear();
    previewFrame = 0;
    invalidatePreview();
    previewWindow = nullptr;
}

LRESULT CALLBACK previewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        if (wParam == IDT_PREVIEW_FRAME) nextFrame(window);
        return 0;
    case WM_PAINT:
        paint(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

std::vector<std::uint32_t> renderPreview(int width, int height, int cell, const std::vector<std::uint8_t>& rgba, int w,
                                         int h)
{
    std::vector<std::uint32_t> buffer(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int r = 0; r < height; ++r)
        for (int k = 0; k < width; ++k)
            buffer[static_cast<std::size_t>(r) * width + k] =
                grey((r / cell + k / cell) % 2 ? kCheckerDark : kCheckerLight);
    if (w <= 0 || h <= 0 || rgba.size() != static_cast<std::size_t>(w) * h * 4) return buffer;

    const double scale = std::min(static_cast<double>(height) / h, static_cast<double>(width) / w);
    const int dw = std::max(static_cast<int>(w * scale), 1);
    const int dh = std::max(static_cast<int>(h * scale), 1);
    const int x0 = (width - dw) / 2;
    const int y0 = (height - dh) / 2;
    for (int j = 0; j < dh; ++j) {
        const int row = y0 + j;
        if (row < 0 || row >= height) continue;
        const std::size_t sourceRow = static_cast<std::size_t>(j) * h / dh;
        for (int k = 0; k < dw; ++k) {
            const int column = x0 + k;
            if (column < 0 || column >= width) continue;
            const std::size_t sourceColumn = static_cast<std::size_t>(k) * w / dw;
            const std::uint8_t* source = &rgba[(sourceRow * w + sourceColumn) * 4];
            std::uint32_t& pixel = buffer[static_cast<std::size_t>(row) * width + column];
            const std::uint32_t g = pixel & 0xFF;
            const std::uint32_t a = source[3];
            auto blend = [&](std::uint32_t c) { return (c * a + g * (255 - a) + 127) / 255; };
            pixel = blend(source[2]) | blend(source[1]) << 8 | blend(source[0]) << 16;
        }
    }
    return buffer;
}

} // namespace kestrava
