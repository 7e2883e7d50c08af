#include "agent/about.h"

#include <optional>

#include "agent/base/handle.h"
#include "agent/ui/modal_windows.h"
#include "agent/ui/ui_helpers.h"
#include "kestrava_version.h"

namespace kestrava {
namespace {

constexpr wchar_t kVersionText[] = L"Version " KESTRAVA_VERSION_TEXT;
constexpr int kTitlePoints = 9;

UniqueGdiObject<HFONT> aboutTitleFont;
// While the dialog is open, what the program opens goes over it.
std::optional<OpenModalWindow> aboutOpen;

void initDialog(HWND dialog)
{
    const UINT dpi = GetDpiForWindow(dialog);
    aboutTitleFont.reset(createMessageFont(static_cast<int>(dpi), kTitlePoints, FW_SEMIBOLD));
    const HFONT titleFont = aboutTitleFont ? aboutTitleFont.get() : uiFont();
    SendDlgItemMessageW(dialog, IDC_ABOUT_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont), TRUE);
    SendDlgItemMessageW(dialog, IDC_ABOUT_VERSION, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kVersionText));

    const HWND icon = GetDlgItem(dialog, IDC_ABOUT_ICON);
    RECT iconRect{};
    GetWindowRect(icon, &iconRect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&iconRect), 2);
    const int edge = GetSystemMetricsForDpi(SM_CXICON, dpi);
    SetWindowPos(icon, nullptr, iconRect.left, iconRect.top, edge, edge, SWP_NOZORDER | SWP_NOACTIVATE);

    const HWND notices = GetDlgItem(dialog, IDC_ABOUT_NOTICES);
    SetWindowTextW(notices, loadNoticesText().c_str());
    SendMessageW(notices, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont()), TRUE);
    SendMessageW(notices, EM_SETSEL, 0, 0);

    SetFocus(GetDlgItem(dialog, IDC_ABOUT_CLOSE));
}

} // namespace

void showAboutDialog(HWND owner)
{
    // One at a time: chosen again, the open one comes forward (or what is
    // open over it, which has the keyboard).
    if (aboutOpen) {
        bringTopModalWindowForward(owner);
        return;
    }
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), owner, aboutDialogProc, 0);
}

INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        aboutOpen.emplace(dialog);
        initDialog(dialog);
        return FALSE; // the focus stays on Close
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDC_ABOUT_CLOSE) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        aboutOpen.reset();
        aboutTitleFont.reset();
        return TRUE;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, RGB(255, 255, 255));
        SetTextColor(dc, RGB(0, 0, 0));
        if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLOREDIT) SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<INT_PTR>(backgroundBrush());
    }
    default:
        return FALSE;
    }
}

std::wstring loadNoticesText()
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDR_NOTICES), RT_RCDATA);
    if (!found) return {};
    const HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, found);
    if (!bytes || size == 0) return {};
    return withCrLfLineEnds(utf8ToWide(std::string_view(static_cast<const char*>(bytes), size)));
}

std::wstring withCrLfLineEnds(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size() + text.size() / 16);
    for (const wchar_t c : text) {
        if (c == L'\n')
            out += L"\r\n";
        else if (c != L'\r')
            out += c;
    }
    return out;
}

} // namespace kestrava
