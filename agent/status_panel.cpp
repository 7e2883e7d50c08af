#include "agent/status_panel.h"

#include <commctrl.h>

#include <algorithm>

#include "agent/base/handle.h"
#include "agent/preview.h"
#include "agent/ui/ui_helpers.h"

namespace kestrava {
namespace {

constexpr COLORREF kGroupFrameColour = RGB(208, 208, 208);
constexpr COLORREF kErrorColour = RGB(176, 48, 48);
constexpr wchar_t kDeleteTipText[] = L"TF2 must be closed to delete its selected spray.";
constexpr UINT_PTR kDeleteTipToolId = 1;
constexpr int kDeleteTipMaxWidth = 320; // at 96 DPI

struct Controls {
    HWND main = nullptr;
    HWND preview = nullptr;
    HWND sizeLabel = nullptr;
    HWND statusLabel = nullptr;
    HWND createButton = nullptr;
    HWND deleteButton = nullptr;
    HWND loginLabel = nullptr;
    HWND loginButton = nullptr;
    HWND deleteTip = nullptr;
};

Controls controls;
RECT sprayGroupRect{};
bool statusIsError = false;
bool deleteTipArmed = false;
bool deleteTipTracking = false;

int S(int n) { return scaleForDpi(n); }

TOOLINFOW deleteTipTool(HWND mainWindow)
{
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_CENTERTIP;
    tool.hwnd = mainWindow;
    tool.uId = kDeleteTipToolId;
    tool.lpszText = const_cast<wchar_t*>(kDeleteTipText);
    return tool;
}

HWND createDeleteTip(HWND mainWindow)
{
    const HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, mainWindow, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
    if (!tip) return nullptr;
    TOOLINFOW tool = deleteTipTool(mainWindow);
    GetClientRect(mainWindow, &tool.rect);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    return tip;
}

void place(HWND window, int x, int y, int width, int height) { MoveWindow(window, x, y, width, height, TRUE); }

} // namespace

bool createMainControls(HWND mainWindow)
{
    controls.main = mainWindow;
    // Stops at the first control that cannot be made, leaving its error code.
    if (!(controls.preview = createPreviewWindow(mainWindow, 0, 0, 10, 10))) return false;
    if (!(controls.sizeLabel = createLabel(mainWindow, L"", 0, 0, 10, 10, 0))) return false;
    if (!(controls.statusLabel = createLabel(mainWindow, L"", 0, 0, 10, 10, 0))) return false;
    if (!(controls.createButton = createButton(mainWindow, L"Create\u2026", 0, 0, 84, IDC_CREATE))) return false;
    if (!(controls.deleteButton = createButton(mainWindow, L"Delete", 0, 0, 70, IDC_DELETE))) return false;
    if (!(controls.loginLabel = createLabel(mainWindow, L"", 0, 0, 10, 10, 0))) return false;
    if (!(controls.loginButton = createButton(mainWindow, L"Log in with Steam", 0, 0, 132, IDC_LOGIN))) return false;
    controls.deleteTip = createDeleteTip(mainWindow);
    scaleDeleteTip();
    return true;
}

void scaleDeleteTip()
{
    if (controls.deleteTip) SendMessageW(controls.deleteTip, TTM_SETMAXTIPWIDTH, 0, S(kDeleteTipMaxWidth));
}

void destroyMainControls()
{
    clearPreview();
    if (controls.deleteTip) DestroyWindow(controls.deleteTip);
    controls = Controls{};
    statusIsError = false;
    deleteTipArmed = false;
    deleteTipTracking = false;
}

void layoutMainControls(int cx, int cy)
{
    if (cx <= 0 || cy <= 0) return;
    const int m = S(14);
    const int p = std::min(cy - 2 * m, S(130));
    place(controls.preview, m, m, p, p);

    const int gl = m + p + S(10);
    sprayGroupRect = RECT{gl, m, cx - m, m + S(64)};
    const int lx = gl + S(12);
    const int dx = cx - m - S(72) - S(14);
    const int createX = dx - S(72) - S(8);
    const int lw = createX - lx - S(8);
    place(controls.sizeLabel, lx, m + S(13), lw, S(18));
    // The status line runs on under the buttons to the group's inner edge, so
    // that "Maximum size is 512 KiB!" stays on one line.
    place(controls.statusLabel, lx, m + S(31), cx - m - S(12) - lx, S(18));

    const int by = m + S(8); // above the status line

    place(controls.deleteButton, dx, by, S(72), S(23));
    place(controls.createButton, createX, by, S(72), S(23));

    const int loginX = cx - S(130) - m;
    const int ly = m + p - S(23);
    place(controls.loginButton, loginX, ly, S(130), S(23));
    place(controls.loginLabel, gl + S(3), ly + S(3), loginX - gl - S(10), S(18));
}

void fitClientSize(HWND mainWindow)
{
    RECT rect{0, 0, S(kClientWidth), S(kClientHeight)};
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(mainWindow, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(mainWindow, GWL_EXSTYLE)),
                             GetDpiForWindow(mainWindow));
    SetWindowPos(mainWindow, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void paintMainWindow(HDC dc) { drawGroupFrame(dc, sprayGroupRect, L"Spray"); }

void drawGroupFrame(HDC dc, const RECT& frame, const wchar_t* caption)
{
    if (frame.left >= frame.right) return;
    UniqueGdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, kGroupFrameColour));
    const HGDIOBJ oldPen = SelectObject(dc, pen.get());
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, frame.left, frame.top, frame.right, frame.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);

    const HGDIOBJ oldFont = uiFont() ? SelectObject(dc, uiFont()) : nullptr;
    SIZE extent{};
    GetTextExtentPoint32W(dc, caption, lstrlenW(caption), &extent);
    const RECT gap{frame.left + S(8), frame.top - 1, frame.left + S(8) + S(4) + extent.cx, frame.top + 2};
    FillRect(dc, &gap, backgroundBrush());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT textRect{frame.left + S(10), frame.top - S(8), frame.right, frame.top + S(9)};
    DrawTextW(dc, caption, -1, &textRect, DT_SINGLELINE | DT_TOP | DT_LEFT);
    if (oldFont) SelectObject(dc, oldFont);
}

void colorStatusLabel(HDC dc, HWND control)
{
    SetBkMode(dc, TRANSPARENT);
    const bool red = control == controls.statusLabel && statusIsError;
    SetTextColor(dc, red ? kErrorColour : GetSysColor(COLOR_WINDOWTEXT));
}

void trackDeleteTip(HWND mainWindow, int x, int y)
{
    if (!controls.deleteTip) return;
    POINT point{x, y};
    ClientToScreen(mainWindow, &point);
    RECT button{};
    if (deleteTipArmed && controls.deleteButton && GetWindowRect(controls.deleteButton, &button) &&
        PtInRect(&button, point)) {
        if (!deleteTipTracking) {
            TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, mainWindow, 0};
            TrackMouseEvent(&track);
            deleteTipTracking = true;
        }
        SendMessageW(controls.deleteTip, TTM_TRACKPOSITION, 0,
                     MAKELPARAM(static_cast<WORD>(point.x + S(16)), static_cast<WORD>(point.y + S(20))));
        TOOLINFOW tool = deleteTipTool(mainWindow);
        SendMessageW(controls.deleteTip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
        return;
    }
    hideDeleteTip();
}

void hideDeleteTip()
{
    if (!controls.deleteTip) return;
    TOOLINFOW tool = deleteTipTool(controls.main);
    SendMessageW(controls.deleteTip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    deleteTipTracking = false;
}

void showStatus(const StatusSnapshot& s)
{
    setPreviewSpray(s.sprayPath.wstring(), s.hasSpray ? s.sprayHash : std::string());

    std::wstring sizeText;
    std::wstring statusText;
    statusIsError = false;
    if (s.sprayInvalid) {
        statusText = L"Invalid spray file";
        statusIsError = true;
    } else if (s.hasSpray) {
        sizeText = formatByteSize(s.spraySize);
        if (s.sprayTooLarge) {
            statusText = L"Maximum size is 512 KiB!";
            statusIsError = true;
        } else {
            statusText = s.signedIn && s.uploaded ? L"Uploaded" : L"Not uploaded";
        }
    }

    deleteTipArmed = s.gameState != GameState::NotRunning;
    const bool haveGame = !s.gameDir.empty();
    EnableWindow(controls.createButton, haveGame);
    EnableWindow(controls.deleteButton, s.gameState == GameState::NotRunning && haveGame && s.hasSpray);
    EnableWindow(controls.loginButton, TRUE);

    setTextIfChanged(controls.sizeLabel, sizeText);
    setTextIfChanged(controls.statusLabel, statusText);
    setTextIfChanged(controls.loginLabel, s.loginPending ? L"Waiting for Steam login\u2026"
                                          : s.signedIn   ? L"Signed in with Steam."
                                                         : L"Sign in to upload.");
    setTextIfChanged(controls.loginButton, s.loginPending ? L"Cancel login"
                                           : s.signedIn   ? L"Log out"
                                                          : L"Log in with Steam");
    if (controls.statusLabel) InvalidateRect(controls.statusLabel, nullptr, TRUE);
}

std::wstring joinIssues(const StatusSnapshot& s)
{
    std::wstring joined;
    for (std::size_t i = 0; i < s.issues.size(); ++i) {
        if (i > 0) joined += L" \u00B7 ";
        joined += utf8ToWide(s.issues[i]);
    }
    return joined;
}

std::wstring trayTipText(const StatusSnapshot& s)
{
    std::wstring tip = L"Kestrava";
    const wchar_t* gameLine = nullptr;
    switch (s.gameState) {
    case GameState::Unknown:
        gameLine = L"TF2 not found";
        break;
    case GameState::NotRunning:
        gameLine = L"TF2 not open";
        break;
    case GameState::Running:
        gameLine = L"TF2 open";
        break;
    }
    if (gameLine) tip += std::wstring(L"\n") + gameLine;
    const std::wstring issues = joinIssues(s);
    if (!issues.empty()) tip += L"\n" + issues;
    return tip;
}

std::wstring formatByteSize(std::uint64_t n)
{
    if (n < 1024) return std::to_wstring(n) + L" bytes";
    if (n < 1048576) return std::to_wstring((n + 512) / 1024) + L" KB";
    return std::to_wstring((n + 524288) / 1048576) + L" MB";
}

} // namespace kestrava
