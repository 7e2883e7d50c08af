#pragma once
// The preview child window of the main window: the configured spray, frame
// by frame every 200 ms, drawn over a checkerboard. UI thread only.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrava {

inline constexpr wchar_t kPreviewClass[] = L"KestravaPreview";
inline constexpr UINT_PTR IDT_PREVIEW_FRAME = 1;
inline constexpr UINT kPreviewFrameMilliseconds = 200;

bool registerPreviewClass(HINSTANCE instance);
HWND createPreviewWindow(HWND parent, int x, int y, int width, int height);

// Shows the spray at `path` whose content hash is `hash`. The same path and
// hash again change nothing; an empty hash leaves the preview empty.
void setPreviewSpray(const std::wstring& path, const std::string& hash);
// Stops the animation, frees the spray and forgets the window, which goes
// with the main window.
void clearPreview();

LRESULT CALLBACK previewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace kestrava
