#include "tests/support/window_capture.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>

#include "agent/base/handle.h"

namespace kestrava::test {

using Microsoft::WRL::ComPtr;

Capture captureWindow(HWND window, CaptureSource source)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    RECT rect{};
    POINT origin{0, 0};
    if (source == CaptureSource::WholeWindow) {
        GetWindowRect(window, &rect);
    } else {
        GetClientRect(window, &rect);
        if (source == CaptureSource::Screen) ClientToScreen(window, &origin);
    }
    Capture capture;
    capture.width = rect.right - rect.left;
    capture.height = rect.bottom - rect.top;
    if (capture.width <= 0 || capture.height <= 0) return capture;

    const HWND dcWindow = source == CaptureSource::Screen ? nullptr : window;
    const HDC screen = source == CaptureSource::WholeWindow ? GetWindowDC(dcWindow) : GetDC(dcWindow);
    const UniqueMemoryDc memory(CreateCompatibleDC(screen));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = capture.width;
    info.bmiHeader.biHeight = -capture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const UniqueGdiObject<HBITMAP> bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    const HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
    BitBlt(memory.get(), 0, 0, capture.width, capture.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* words = static_cast<const std::uint32_t*>(bits);
    capture.pixels.assign(words, words + static_cast<std::size_t>(capture.width) * capture.height);
    for (std::uint32_t& p : capture.pixels)
        p &= 0xFFFFFF;
    SelectObject(memory.get(), old);
    ReleaseDC(dcWindow, screen);
    return capture;
}

Capture captureWindows(const std::vector<HWND>& bottomFirst)
{
    RECT area{};
    for (const HWND window : bottomFirst) {
        RECT rect{};
        GetWindowRect(window, &rect);
        UnionRect(&area, &area, &rect);
    }
    Capture together;
    together.width = area.right - area.left;
    together.height = area.bottom - area.top;
    together.pixels.assign(static_cast<std::size_t>(std::max(0, together.width)) * std::max(0, together.height),
                           0xFFFFFF);
    for (const HWND window : bottomFirst) {
        RECT rect{};
        GetWindowRect(window, &rect);
        const Capture one = captureWindow(window, CaptureSource::WholeWindow);
        for (int y = 0; y < one.height; ++y)
            for (int x = 0; x < one.width; ++x)
                together.pixels[static_cast<std::size_t>(rect.top - area.top + y) * together.width + rect.left -
                                area.left + x] = one.at(x, y);
    }
    return together;
}

bool savePng(const Capture& capture, const std::filesystem::path& file)
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = false;
    {
        std::vector<std::uint32_t> bgra(capture.pixels);
        for (std::uint32_t& p : bgra)
            p |= 0xFF000000u;
        ComPtr<IWICImagingFactory> factory;
        ComPtr<IWICBitmap> bitmap;
        ComPtr<IWICStream> stream;
        ComPtr<IWICBitmapEncoder> encoder;
        ComPtr<IWICBitmapFrameEncode> frame;
        const UINT stride = static_cast<UINT>(capture.width) * 4;
        ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(factory.GetAddressOf()))) &&
             SUCCEEDED(factory->CreateBitmapFromMemory(static_cast<UINT>(capture.width),
                                                       static_cast<UINT>(capture.height), GUID_WICPixelFormat32bppBGRA,
                                                       stride, stride * static_cast<UINT>(capture.height),
                                                       reinterpret_cast<BYTE*>(bgra.data()), bitmap.GetAddressOf())) &&
             SUCCEEDED(factory->CreateStream(stream.GetAddressOf())) &&
             SUCCEEDED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE)) &&
             SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.GetAddressOf())) &&
             SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) &&
             SUCCEEDED(encoder->CreateNewFrame(frame.GetAddressOf(), nullptr)) &&
             SUCCEEDED(frame->Initialize(nullptr)) &&
             SUCCEEDED(frame->SetSize(static_cast<UINT>(capture.width), static_cast<UINT>(capture.height))) &&
             SUCCEEDED(frame->WriteSource(bitmap.Get(), nullptr)) && SUCCEEDED(frame->Commit()) &&
             SUCCEEDED(encoder->Commit());
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return ok;
}

std::filesystem::path screenshotFolder() { return KESTRAVA_SCREENSHOT_DIR; }

std::filesystem::path saveScreenshot(HWND window, const std::string& name, CaptureSource source)
{
    return saveScreenshot(captureWindow(window, source), name);
}

std::filesystem::path saveScreenshot(const Capture& capture, const std::string& name)
{
    const std::filesystem::path folder = screenshotFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / (name + ".png");
    return savePng(capture, file) ? file : std::filesystem::path();
}

} // namespace kestrava::test
