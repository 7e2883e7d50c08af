#include "agent/preview.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "agent/ui/preview_image.h"
#include "agent/ui/ui_helpers.h"
#include "platform/kit/vtf.h"

namespace kestrava {
namespace {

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
            composePreview(width, height, std::max(scaleForDpi(12), 1), previewPixels, w, h);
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

} // namespace kestrava
