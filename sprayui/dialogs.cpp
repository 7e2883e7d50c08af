// The real open and save dialogs behind EditorDialogs.
#include <windows.h>
#include <commdlg.h>

#include <string>

#include "agent/ui/modal_windows.h"
#include "sprayui/editor_rules.h"
#include "sprayui/editor_window.h"

namespace sprayui {
namespace {

std::vector<std::filesystem::path> chooseInputFiles(HWND owner)
{
    // With multiple selection the dialog writes the folder and every chosen name into this one
    // buffer, so it is sized for many names rather than one path.
    std::wstring buffer(kMaxOpenChars, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"Images and video\0"
                         L"*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.gif;*.vtf;*.mp4;*.m4v;*.avi;*.wmv;*.mov;*.webm\0"
                         L"All files\0*.*\0";
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrTitle = L"Choose images or a clip";
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_NOCHANGEDIR |
                   OFN_HIDEREADONLY;
    const kestrava::ModalCall call(owner);
    // Cancelling, or a failure such as a selection too long for the buffer, returns an empty list,
    // which callers read as a cancel.
    if (!GetOpenFileNameW(&dialog)) return {};
    // The buffer holds null-separated strings, ending with an empty one, as the explorer-style
    // dialog writes them.
    return splitOpenFileBuffer(buffer);
}

std::optional<std::filesystem::path> chooseExportPath(HWND owner, const std::filesystem::path& folder,
                                                      const std::filesystem::path& defaultPath)
{
    std::wstring buffer(kMaxPathChars, L'\0');
    // A default path too long for the buffer falls back to the bare name;
    // the dialog still starts in the folder.
    const std::wstring initial =
        defaultPath.native().size() < kMaxPathChars ? defaultPath.native() : defaultPath.filename().native();
    // At most kMaxPathChars-1 characters are copied, so the buffer's last character stays null
    // even when the bare file name is itself too long.
    initial.copy(buffer.data(), std::min(initial.size(), kMaxPathChars - 1));
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"Valve Texture Format (*.vtf)\0*.vtf\0";
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    // An empty folder passes null and leaves the starting folder to the dialog.
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = L"Export Spray";
    dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    // A name typed without an extension gets .vtf appended.
    dialog.lpstrDefExt = L"vtf";
    const kestrava::ModalCall call(owner);
    if (!GetSaveFileNameW(&dialog)) return std::nullopt;
    return std::filesystem::path(buffer.c_str());
}

} // namespace

// The two file-local functions are wrapped as std::function values; tests build their own
// EditorDialogs instead.
EditorDialogs systemDialogs() { return EditorDialogs{chooseInputFiles, chooseExportPath}; }

} // namespace sprayui
