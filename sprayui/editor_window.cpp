/*
 * Runs the spray editor: a modal popup window whose children are built from one table, with its
 * own message loop in runEditor that keeps the owner disabled until the editor closes.
 * handleMessage routes window messages. User edits go through settingsChanged, which drops the
 * current output and arms a delayed rebuild. That timer's rebuild is held while a dialog is open
 * or a combo list is dropped, and released later. Jobs run on editor.worker between beginJob and
 * endJob: busy disables every control but Cancel and parks the keyboard on the window. A close
 * requested while busy cancels the job and waits, and a worker that will not stop is detached and
 * its editor kept alive.
 */
#include "sprayui/editor_window.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <span>
#include <stdexcept>
#include <utility>

#include "agent/game/game_files.h"
#include "agent/game/hashes.h"
#include "agent/ui/modal_windows.h"
#include "agent/ui/preview_image.h"
#include "agent/ui/ui_helpers.h"
#include "sprayui/editor_rules.h"

namespace sprayui {
namespace {

using kestrava::composePreview;
using kestrava::scaleForDpi;
using kestrava::setTextIfChanged;
using kestrava::utf8ToWide;

// WS_CLIPCHILDREN keeps the parent's background painting off its child controls.
// WS_EX_CONTROLPARENT lets IsDialogMessageW tab into them.
constexpr DWORD kEditorStyle = WS_POPUP | WS_BORDER | WS_DLGFRAME | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kEditorExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// Client size in unscaled units, passed through scaleForDpi like every ControlSpec coordinate.
constexpr int kClientWidth = 790;
constexpr int kClientHeight = 522;
// Height of each combo's selection field, set with CB_SETITEMHEIGHT and index -1.
constexpr int kComboFieldHeight = 18;
// Side of one checkerboard cell behind the preview, scaled for DPI before composePreview.
constexpr int kCheckerCell = 12;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
// How long a closing editor waits for its cancelled job.
constexpr std::chrono::milliseconds kWorkerStopWait{500};

// One child window. Labels and separators use id 0, so addControl leaves them out of busyControls
// and jobs never disable them.
struct ControlSpec {
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    int id;
    int x, y, width, height;
};

// Creation order is the Tab order.
constexpr DWORD kTab = WS_TABSTOP;
constexpr DWORD kLabel = SS_CENTERIMAGE;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPickList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kTypedList = CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP;
// Geometry is unscaled, and addControl scales each value. The table's order fixes both creation
// and Tab order.
constexpr std::array<ControlSpec, 44> kControls{{
    {L"STATIC", L"", SS_OWNERDRAW, IDC_EDITOR_PREVIEW, 16, 16, 310, 310},
    {L"BUTTON", L"Pause", kTab, IDC_EDITOR_PLAY_PAUSE, 16, 334, 80, 24},
    {L"STATIC", L"", kLabel, IDC_EDITOR_FRAME_CAPTION, 104, 334, 222, 24},
    {L"STATIC", L"", SS_ETCHEDHORZ, 0, 16, 368, 310, 2},
    {L"STATIC", L"Mip level", kLabel, 0, 16, 380, 80, 24},
    {L"ComboBox", L"", kPickList, IDC_EDITOR_MIP_LEVEL, 104, 380, 222, 280},
    {L"BUTTON", L"Replace mip\u2026", kTab, IDC_EDITOR_REPLACE_MIP, 16, 412, 151, 24},
    {L"BUTTON", L"Reset mip", kTab, IDC_EDITOR_RESET_MIP, 175, 412, 151, 24},
    {L"STATIC", L"", SS_ETCHEDVERT, 0, 334, 16, 2, 444},
    {L"STATIC", L"Frames", kLabel, 0, 344, 16, 430, 24},
    // With integral height the list cut itself to whole rows: of the system
    // font when created, of its own font once its scroll bar showed (98, then
    // 86 of the 110 pixels), leaving a gap above Load….
    {L"LISTBOX", L"", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, IDC_EDITOR_FRAME_LIST,
     344, 40, 430, 110},
    {L"BUTTON", L"Load\u2026", kTab, IDC_EDITOR_LOAD, 344, 152, 101, 24},
    {L"BUTTON", L"Move up", kTab, IDC_EDITOR_MOVE_UP, 453, 152, 102, 24},
    {L"BUTTON", L"Move down", kTab, IDC_EDITOR_MOVE_DOWN, 563, 152, 102, 24},
    {L"BUTTON", L"Remove", kTab, IDC_EDITOR_REMOVE, 673, 152, 101, 24},
    {L"STATIC", L"", SS_ETCHEDHORZ, 0, 344, 190, 430, 2},
    {L"STATIC", L"Animation", kLabel, 0, 344, 194, 430, 20},
    {L"STATIC", L"Start", kLabel, 0, 344, 218, 40, 24},
    {L"EDIT", L"0", kEdit, IDC_EDITOR_START, 388, 218, 94, 24},
    {L"STATIC", L"End", kLabel, 0, 490, 218, 40, 24},
    {L"EDIT", L"0", kEdit, IDC_EDITOR_END, 534, 218, 94, 24},
    {L"STATIC", L"Speed", kLabel, 0, 636, 218, 44, 24},
    {L"EDIT", L"1", kEdit, IDC_EDITOR_SPEED, 684, 218, 90, 24},
    {L"BUTTON", L"Vertical-strip animation", kCheck, IDC_EDITOR_VERTICAL_STRIP, 344, 244, 430, 24},
    {L"STATIC", L"", SS_ETCHEDHORZ, 0, 344, 272, 430, 2},
    {L"STATIC", L"Output", kLabel, 0, 344, 276, 430, 20},
    {L"STATIC", L"Width", kLabel, 0, 344, 300, 58, 24},
    {L"ComboBox", L"", kTypedList, IDC_EDITOR_WIDTH, 410, 300, 142, 280},
    {L"STATIC", L"Height", kLabel, 0, 566, 300, 58, 24},
    {L"ComboBox", L"", kTypedList, IDC_EDITOR_HEIGHT, 632, 300, 142, 280},
    {L"BUTTON", L"Scale to fit", kCheck, IDC_EDITOR_SCALE_TO_FIT, 344, 326, 208, 24},
    {L"STATIC", L"", SS_ETCHEDHORZ, 0, 344, 354, 430, 2},
    {L"STATIC", L"Texture", kLabel, 0, 344, 358, 430, 20},
    {L"STATIC", L"Format", kLabel, 0, 344, 382, 58, 24},
    {L"ComboBox", L"", kPickList, IDC_EDITOR_FORMAT, 410, 382, 364, 280},
    {L"STATIC", L"Sampling", kLabel, 0, 344, 410, 58, 24},
    {L"ComboBox", L"", kPickList, IDC_EDITOR_SAMPLING, 410, 410, 190, 280},
    {L"BUTTON", L"Dithering", kCheck, IDC_EDITOR_DITHERING, 612, 410, 162, 24},
    {L"BUTTON", L"Generate mipmaps", kCheck, IDC_EDITOR_MIPMAPS, 344, 436, 208, 24},
    {L"STATIC", L"", SS_ETCHEDHORZ, 0, 0, 468, 790, 2},
    {L"STATIC", L"", 0, IDC_EDITOR_STATUS, 16, 478, 566, 40},
    {L"BUTTON", L"Cancel", kTab, IDC_EDITOR_CANCEL, 594, 482, 84, 24},
    {L"BUTTON", L"Export\u2026", BS_DEFPUSHBUTTON | WS_TABSTOP, IDC_EDITOR_EXPORT, 690, 482, 84, 24},
    {L"msctls_progress32", L"", 0, IDC_EDITOR_PROGRESS, 16, 506, 758, 8},
}};

// Drop-down choices for the typed Width and Height combos. "Auto" comes first because
// createEditorControls selects item 0.
constexpr std::array<const wchar_t*, 12> kEdgeItems{L"Auto", L"1024", L"768", L"720", L"512", L"256",
                                                    L"128",  L"64",   L"32",  L"16",  L"8",   L"4"};

// An empty span means "not a combo", and createEditorControls then skips the item setup. The Mip
// list starts with a lone "Mip 0" until refillMipList replaces it from the output.
std::span<const wchar_t* const> comboItems(int id)
{
    static constexpr std::array<const wchar_t*, 1> kMipItems{L"Mip 0"};
    switch (id) {
    case IDC_EDITOR_MIP_LEVEL:
        return kMipItems;
    case IDC_EDITOR_WIDTH:
    case IDC_EDITOR_HEIGHT:
        return kEdgeItems;
    case IDC_EDITOR_FORMAT:
        return kFormatItems;
    case IDC_EDITOR_SAMPLING:
        return kSamplingItems;
    default:
        return {};
    }
}

HWND item(const Editor& editor, int id) { return GetDlgItem(editor.hwnd, id); }

void invalidatePreview(const Editor& editor) { InvalidateRect(item(editor, IDC_EDITOR_PREVIEW), nullptr, FALSE); }

// Zero when there is no parsed output. Callers test for zero before using the count as a modulus.
std::uint32_t outputFrameCount(const Editor& editor)
{
    return editor.parsedOutput ? vtfFrameCount(*editor.parsedOutput) : 0;
}

// The editor's control that has the keyboard, or null.
HWND focusedControl(const Editor& editor)
{
    const HWND focused = GetFocus();
    // IsChild leaves out focus held by any other window, such as an open dialog.
    return focused && IsChild(editor.hwnd, focused) ? focused : nullptr;
}

// Gives the keyboard back to `control` if it can still take it.
bool refocus(HWND control)
{
    // A control that was destroyed, disabled or hidden since it was remembered is not given the
    // focus.
    if (!control || !IsWindow(control) || !IsWindowEnabled(control) || !IsWindowVisible(control)) return false;
    SetFocus(control);
    return true;
}

// Gives the keyboard back to the control that had it, or to the first one
// when that one cannot take it now; false when no control had it.
bool giveKeyboardBack(Editor& editor)
{
    if (!editor.focusToRestore) return false;
    // GetNextDlgTabItem with a null start gives the first tab stop, so the keyboard lands on a
    // control instead of the window.
    if (!refocus(editor.focusToRestore)) refocus(GetNextDlgTabItem(editor.hwnd, nullptr, FALSE));
    return true;
}

// As in a dialog, the control that has the keyboard when the editor loses the
// activation gets it back with the activation; default processing would put
// it on the window itself, where it belongs only while a job runs.
std::optional<LRESULT> onActivate(Editor& editor, bool active)
{
    if (!active) {
        // Remembers the focused control only when one of the editor's controls has it. Otherwise
        // the earlier remembered control stays.
        if (const HWND focused = focusedControl(editor)) editor.focusToRestore = focused;
        return std::nullopt;
    }
    // Returning 0 skips default processing, which would move the focus to the window. While busy
    // or minimised, default processing runs, which matches the keyboard being parked on the window
    // during a job.
    if (!editor.busy && !IsIconic(editor.hwnd) && giveKeyboardBack(editor)) return 0;
    return std::nullopt;
}

constexpr std::array<int, 5> kComboIds{IDC_EDITOR_MIP_LEVEL, IDC_EDITOR_WIDTH, IDC_EDITOR_HEIGHT, IDC_EDITOR_FORMAT,
                                       IDC_EDITOR_SAMPLING};

// A job disables every control, and a combo box that is disabled closes its
// dropped-down list under the user.
bool listDropped(const Editor& editor)
{
    // Any of the five combos counts. The rebuild timer holds its rebuild while one is open.
    return std::ranges::any_of(
        kComboIds, [&editor](int id) { return SendDlgItemMessageW(editor.hwnd, id, CB_GETDROPPEDSTATE, 0, 0) != 0; });
}

// A rebuild that fell due while it could not start waits its delay again.
void releaseHeldRebuild(Editor& editor)
{
    // exchange clears the flag, so only the first call after a hold restarts the timer with the
    // full delay.
    if (std::exchange(editor.rebuildHeld, false)) SetTimer(editor.hwnd, IDT_EDITOR_REBUILD, kRebuildDelayMs, nullptr);
}

// Cancel, Esc and the close box: at once while idle, after the job while busy.
void requestClose(Editor& editor)
{
    // While idle the window is destroyed at once, and WM_DESTROY sets closed, which ends
    // runEditor's loop.
    if (!editor.busy) {
        DestroyWindow(editor.hwnd);
        return;
    }
    // While busy the window stays up. closeAfterWorker records the wish, the atomic cancel flag
    // asks the worker to stop, and the status shows the wait.
    editor.closeAfterWorker = true;
    editor.cancel.exchange(true);
    setStatus(editor, L"Cancelling\u2026");
}

int frameListSelection(const Editor& editor)
{
    return static_cast<int>(SendDlgItemMessageW(editor.hwnd, IDC_EDITOR_FRAME_LIST, LB_GETCURSEL, 0, 0));
}

void moveFrame(Editor& editor, int step)
{
    // LB_GETCURSEL gives -1 with no selection, which is ignored. A list out of step with frames is
    // also ignored.
    const int selected = frameListSelection(editor);
    if (selected < 0 || static_cast<std::size_t>(selected) >= editor.frames.size()) return;
    const int target = selected + step;
    // Moving the first frame up or the last one down does nothing.
    if (target < 0 || static_cast<std::size_t>(target) >= editor.frames.size()) return;
    // frames and frameLabels are parallel vectors and must be swapped together, so a label keeps
    // naming its frame.
    std::swap(editor.frames[static_cast<std::size_t>(selected)], editor.frames[static_cast<std::size_t>(target)]);
    std::swap(editor.frameLabels[static_cast<std::size_t>(selected)],
              editor.frameLabels[static_cast<std::size_t>(target)]);
    // The moved frame stays selected at its new place, then settingsChanged drops the output built
    // from the old order.
    refillFrameList(editor, target);
    settingsChanged(editor);
}

void removeFrame(Editor& editor)
{
    const int selected = frameListSelection(editor);
    if (selected < 0 || static_cast<std::size_t>(selected) >= editor.frames.size()) return;
    editor.frames.erase(editor.frames.begin() + selected);
    editor.frameLabels.erase(editor.frameLabels.begin() + selected);
    // Selects the frame before the removed one, or the first. When the list becomes empty,
    // refillFrameList skips the selection and settingsChanged arms no rebuild.
    refillFrameList(editor, std::max(0, selected - 1));
    settingsChanged(editor);
}

void onCommand(Editor& editor, int id, int code)
{
    // Enter, turned into IDOK by IsDialogMessageW, acts as the default Export button.
    if (id == IDOK) id = IDC_EDITOR_EXPORT;
    // Cancel and Esc are handled before the busy test, so they work while a job runs. Cancel is
    // the only control a job leaves enabled.
    if (id == IDCANCEL || id == IDC_EDITOR_CANCEL) {
        requestClose(editor);
        return;
    }
    // No command acts while a job runs, while updatingControls is set, or while a dialog is open.
    if (editor.busy || editor.updatingControls || editor.inDialog) return;
    // Closing a dropped combo list lets a rebuild that was held while it was open start its delay
    // again.
    if (code == CBN_CLOSEUP && std::ranges::find(kComboIds, id) != kComboIds.end()) releaseHeldRebuild(editor);

    switch (id) {
    case IDC_EDITOR_FRAME_LIST:
        if (code == LBN_SELCHANGE && editor.parsedOutput) {
            const int selected = frameListSelection(editor);
            const std::uint32_t count = outputFrameCount(editor);
            if (selected >= 0 && count > 0) {
                // The list row is taken modulo the output's frame count. With 3 output frames, row
                // 4 shows frame 1.
                editor.currentFrame = static_cast<std::uint32_t>(selected) % count;
                invalidatePreview(editor);
            }
        }
        break;
    case IDC_EDITOR_LOAD:
        startDecode(editor, 0, false);
        break;
    case IDC_EDITOR_MOVE_UP:
        moveFrame(editor, -1);
        break;
    case IDC_EDITOR_MOVE_DOWN:
        moveFrame(editor, 1);
        break;
    case IDC_EDITOR_REMOVE:
        removeFrame(editor);
        break;
    case IDC_EDITOR_WIDTH:
    case IDC_EDITOR_HEIGHT:
        // Both a picked item and typed text count as a settings change.
        if (code == CBN_SELCHANGE || code == CBN_EDITCHANGE) settingsChanged(editor);
        break;
    case IDC_EDITOR_FORMAT:
        if (code == CBN_SELCHANGE) settingsChanged(editor);
        break;
    case IDC_EDITOR_SAMPLING:
        if (code == CBN_SELCHANGE) {
            // Choosing Point clears Generate mipmaps before settingsChanged, whose control update
            // then also disables that checkbox.
            if (comboSelection(editor, IDC_EDITOR_SAMPLING) == kSamplingPointIndex) {
                CheckDlgButton(editor.hwnd, IDC_EDITOR_MIPMAPS, BST_UNCHECKED);
            }
            settingsChanged(editor);
        }
        break;
    case IDC_EDITOR_MIPMAPS:
    case IDC_EDITOR_SCALE_TO_FIT:
    case IDC_EDITOR_VERTICAL_STRIP:
    case IDC_EDITOR_DITHERING:
        if (code == BN_CLICKED) settingsChanged(editor);
        break;
    case IDC_EDITOR_MIP_LEVEL:
        if (code == CBN_SELCHANGE) invalidatePreview(editor);
        break;
    case IDC_EDITOR_REPLACE_MIP:
        // Without a mip selection (-1) the level is 0. The second argument marks this decode as
        // the one for a single mip level.
        startDecode(editor, static_cast<std::uint32_t>(std::max(0, comboSelection(editor, IDC_EDITOR_MIP_LEVEL))),
                    true);
        break;
    case IDC_EDITOR_RESET_MIP:
        // Erasing a level that has no custom frames does nothing, but the output is still rebuilt.
        editor.customMips.erase(static_cast<std::uint32_t>(std::max(0, comboSelection(editor, IDC_EDITOR_MIP_LEVEL))));
        settingsChanged(editor);
        break;
    case IDC_EDITOR_PLAY_PAUSE:
        // Only the flag and the button text change. playbackTick reads the flag on the next timer
        // tick.
        editor.playing = !editor.playing;
        setTextIfChanged(item(editor, IDC_EDITOR_PLAY_PAUSE), editor.playing ? L"Pause" : L"Play");
        break;
    case IDC_EDITOR_EXPORT:
        exportSpray(editor);
        break;
    default:
        break;
    }
}

void playbackTick(Editor& editor)
{
    // Animation stops while there is nothing to show, while a job runs, or while the editor is
    // hidden or minimised.
    if (!editor.playing || !editor.parsedOutput || editor.busy || !IsWindowVisible(editor.hwnd) ||
        IsIconic(editor.hwnd)) {
        return;
    }
    const std::uint32_t count = outputFrameCount(editor);
    if (count <= 1) return;
    // Wraps from the last frame to the first.
    editor.currentFrame = (editor.currentFrame + 1) % count;
    invalidatePreview(editor);
}

// The handled messages; nothing for those that get default processing.
std::optional<LRESULT> handleMessage(Editor& editor, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        createEditorControls(editor);
        return 0;
    case WM_DESTROY:
        // Stops any job and sets closed, which ends runEditor's message loop after this dispatch.
        editor.cancel.exchange(true);
        editor.closed = true;
        return 0;
    case WM_CLOSE:
        requestClose(editor);
        return 0;
    case WM_ACTIVATE:
        return onActivate(editor, LOWORD(wParam) != WA_INACTIVE);
    case WM_DRAWITEM: {
        const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // Only the preview is owner-drawn. TRUE reports that the item was drawn.
        if (draw && draw->CtlID == IDC_EDITOR_PREVIEW) drawPreview(editor, *draw);
        return TRUE;
    }
    case WM_COMMAND:
        onCommand(editor, LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == IDT_EDITOR_REBUILD) {
            // The rebuild timer is killed on its first tick, so each arming gives at most one
            // rebuild.
            KillTimer(editor.hwnd, IDT_EDITOR_REBUILD);
            // While a dialog is open or a combo list is dropped, the rebuild is only marked as
            // held. DialogScope::end or the combo's close-up releases it.
            if (editor.inDialog || listDropped(editor))
                editor.rebuildHeld = true;
            else
                rebuild(editor);
        } else if (wParam == IDT_EDITOR_PLAYBACK) {
            playbackTick(editor);
        }
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
        const auto dc = reinterpret_cast<HDC>(wParam);
        // Edit and static controls draw black on white over the program's shared background brush.
        SetBkColor(dc, kWhite);
        SetTextColor(dc, kBlack);
        return reinterpret_cast<LRESULT>(kestrava::backgroundBrush());
    }
    case WM_EDITOR_WORKER_DONE:
        workerFinished(editor);
        return 0;
    case WM_EDITOR_PROGRESS:
        // The worker's progress arrives as the bar position in wParam.
        SendDlgItemMessageW(editor.hwnd, IDC_EDITOR_PROGRESS, PBM_SETPOS, wParam, 0);
        return 0;
    default:
        return std::nullopt;
    }
}

// Editors whose job was left running, kept for the rest of the process: never
// destroyed, as their workers may outlive everything else.
std::vector<std::unique_ptr<Editor>>& editorsLeftRunning()
{
    // A heap vector that is never freed survives static destruction at exit, so a detached worker
    // never reads a destroyed editor.
    static auto* const editors = new std::vector<std::unique_ptr<Editor>>();
    return *editors;
}

// The editor closes with its job still running only when the program ends
// (its owner destroyed, or WM_QUIT). A job that has not stopped soon after the
// cancel sits in a call that nothing interrupts (a decoder's open of a GIF of
// millions of frames): it is left to run, and keeps the editor it reads.
void joinWorkerOrLeaveIt(std::unique_ptr<Editor>& editor)
{
    if (!editor->worker.joinable()) return;
    // Waits up to kWorkerStopWait for the worker's end signal. If the signal is ready the thread
    // can be joined without blocking.
    if (editor->workerEnded.wait_for(kWorkerStopWait) == std::future_status::ready) {
        editor->worker.join();
        return;
    }
    // Once detached the thread is no longer joinable, so ~Editor will not block on it. Moving the
    // editor into the kept list means it is never destroyed.
    editor->worker.detach();
    editorsLeftRunning().push_back(std::move(editor));
}

} // namespace

Editor::~Editor()
{
    // Asks the worker to stop, then blocks until it has ended, because the worker reads this
    // editor.
    cancel.exchange(true);
    if (worker.joinable()) worker.join();
}

DialogScope::DialogScope(Editor& editor) : editor(editor)
{
    // A rebuild held before the dialog is dropped here, so only one that falls due during the
    // dialog is released when it ends.
    editor.inDialog = true;
    editor.rebuildHeld = false;
}

DialogScope::~DialogScope() { end(); }

void DialogScope::end()
{
    // end runs at most once, so calling it early, as exportSpray does, leaves nothing for the
    // destructor to repeat.
    if (!editor.inDialog) return;
    editor.inDialog = false;
    // A closed window gets no timer.
    if (!editor.closed) releaseHeldRebuild(editor);
}

bool jobMayStart(const Editor& editor)
{
    // A worker that is still joinable, even one that has finished, blocks a new job until it is
    // joined.
    return !editor.busy && !editor.inDialog && !editor.closed && !editor.worker.joinable();
}

void beginJob(Editor& editor)
{
    // A disabled control loses the focus to nobody, and keys then reach the
    // window as system keys that the dialog keys ignore.
    if (const HWND focused = focusedControl(editor)) {
        // Parks the keyboard on the window before the controls are disabled, and remembers the
        // control for endJob.
        editor.focusToRestore = focused;
        SetFocus(editor.hwnd);
    }
    // Clears a cancel left over from an earlier job before the new one starts.
    editor.cancel.exchange(false);
    editor.busy = true;
    updateControlStates(editor);
}

void endJob(Editor& editor)
{
    // The controls are enabled again before the focus is given back, because refocus refuses
    // disabled controls.
    editor.busy = false;
    updateControlStates(editor);
    // Only while the keyboard is still parked on the window: the user may
    // have tabbed to Cancel meanwhile. An editor the user has left gets it
    // back with the activation.
    if (GetFocus() == editor.hwnd) giveKeyboardBack(editor);
}

bool registerEditorClass()
{
    // The progress bar is not among the standard classes the program
    // initialises at start.
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = editorWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = kestrava::backgroundBrush();
    windowClass.lpszClassName = kEditorClassName;
    // A class already registered by an earlier editor counts as success.
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND createEditorWindow(Editor& editor, HWND owner)
{
    const int dpi = kestrava::currentDpi();
    // The frame size comes from the DPI-scaled client size, including borders at the current DPI.
    RECT frame{0, 0, scaleForDpi(kClientWidth), scaleForDpi(kClientHeight)};
    AdjustWindowRectExForDpi(&frame, kEditorStyle, FALSE, kEditorExStyle, static_cast<UINT>(dpi));
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;

    RECT ownerRect{};
    GetWindowRect(owner, &ownerRect);
    RECT work{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
        work = monitor.rcWork;
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    }
    // The window opens at the owner's top-left corner, clamped into the work area of the owner's
    // monitor. With work 0..1920, width 900 and owner left 1500, x becomes 1020. std::max keeps
    // the clamp's upper bound from going below its lower bound when the window is wider than the
    // work area.
    const int x = std::clamp(ownerRect.left, work.left, std::max(work.left, work.right - width));
    const int y = std::clamp(ownerRect.top, work.top, std::max(work.top, work.bottom - height));

    // The editor pointer goes in as the creation parameter for WM_NCCREATE to store.
    return CreateWindowExW(kEditorExStyle, kEditorClassName, L"Edit Spray", kEditorStyle, x, y, width, height, owner,
                           nullptr, GetModuleHandleW(nullptr), &editor);
}

LRESULT CALLBACK editorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Ties the editor to the window before WM_CREATE, whose handler builds the controls through
    // editor.hwnd.
    if (message == WM_NCCREATE) {
        auto* editor = static_cast<Editor*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        editor->hwnd = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(editor));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* editor = reinterpret_cast<Editor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that arrive before WM_NCCREATE find no editor and get default processing.
    if (editor) {
        try {
            if (const auto result = handleMessage(*editor, message, wParam, lParam)) return *result;
        } catch (const std::exception& error) {
            setStatus(*editor, utf8ToWide(error.what()));
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND addControl(Editor& editor, const wchar_t* className, const wchar_t* text, DWORD style, int id, int x, int y,
                int width, int height)
{
    // Every position and size is scaled for DPI. The id becomes the control id that GetDlgItem
    // looks up.
    const HWND control =
        CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, scaleForDpi(x), scaleForDpi(y),
                        scaleForDpi(width), scaleForDpi(height), editor.hwnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(kestrava::uiFont()), TRUE);
    // Only controls with an id are disabled during a job.
    if (id != 0) editor.busyControls.push_back(control);
    return control;
}

void createEditorControls(Editor& editor)
{
    for (const ControlSpec& spec : kControls) {
        const HWND control =
            addControl(editor, spec.className, spec.text, spec.style, spec.id, spec.x, spec.y, spec.width, spec.height);
        const auto items = comboItems(spec.id);
        if (items.empty()) continue;
        // Index -1 sets the height of the selection field, not of the list items.
        SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), scaleForDpi(kComboFieldHeight));
        for (const wchar_t* text : items)
            SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        // Each combo starts on its first item: Auto, the first format, Default sampling, and Mip
        // 0.
        SendMessageW(control, CB_SETCURSEL, 0, 0);
    }
    CheckDlgButton(editor.hwnd, IDC_EDITOR_MIPMAPS, BST_CHECKED);
    CheckDlgButton(editor.hwnd, IDC_EDITOR_SCALE_TO_FIT, BST_CHECKED);
    CheckDlgButton(editor.hwnd, IDC_EDITOR_DITHERING, BST_CHECKED);
    // Sets the initial enable states from the default selections. The playback timer runs for the
    // editor's whole life, and playbackTick decides each time whether to act.
    updateControlStates(editor);
    SetTimer(editor.hwnd, IDT_EDITOR_PLAYBACK, kPlaybackPeriodMs, nullptr);
}

void updateControlStates(Editor& editor)
{
    const ControlStates states =
        controlStatesFor(editor.busy, editor.output.has_value(), comboSelection(editor, IDC_EDITOR_FORMAT),
                         comboSelection(editor, IDC_EDITOR_SAMPLING));
    // Cancel is among busyControls, so the loop disables it while busy. The next line always
    // enables it again.
    for (const HWND control : editor.busyControls)
        EnableWindow(control, states.controlsEnabled);
    EnableWindow(item(editor, IDC_EDITOR_CANCEL), TRUE);
    // Export, Dithering and Mipmaps follow their own rules after the loop, so the loop's general
    // state does not overwrite them.
    EnableWindow(item(editor, IDC_EDITOR_EXPORT), states.exportEnabled);
    EnableWindow(item(editor, IDC_EDITOR_DITHERING), states.ditheringEnabled);
    EnableWindow(item(editor, IDC_EDITOR_MIPMAPS), states.mipmapsEnabled);
    ShowWindow(item(editor, IDC_EDITOR_PROGRESS), states.progressVisible ? SW_SHOW : SW_HIDE);
}

void settingsChanged(Editor& editor)
{
    // Changes made while a job runs do not discard the output. onCommand already ignores them
    // then.
    if (editor.busy) return;
    editor.output.reset();
    editor.parsedOutput.reset();
    editor.previewBitmap.clear();
    updateControlStates(editor);
    invalidatePreview(editor);
    // Restarting the timer makes a burst of edits, such as typing, give a single rebuild after the
    // last one.
    KillTimer(editor.hwnd, IDT_EDITOR_REBUILD);
    setStatus(editor, L"");
    // The caption names a frame of the output, which went with its preview;
    // the rebuild may wait long (while a list is open), and without frames
    // the editor then looks as it did when it opened.
    setTextIfChanged(item(editor, IDC_EDITOR_FRAME_CAPTION), L"");
    // With no frames the editor is left empty and no rebuild is armed.
    if (editor.frames.empty()) return;
    SetTimer(editor.hwnd, IDT_EDITOR_REBUILD, kRebuildDelayMs, nullptr);
}

void refillFrameList(Editor& editor, int select)
{
    const HWND list = item(editor, IDC_EDITOR_FRAME_LIST);
    // One string at a time with redrawing on, tens of thousands of frames
    // kept the editor frozen for minutes: room for all is reserved and the
    // list is drawn once at the end.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    std::size_t units = 0;
    for (const std::wstring& label : editor.frameLabels)
        units += label.size() + 1;
    // Reserves room for every label and its terminating NUL, in bytes.
    SendMessageW(list, LB_INITSTORAGE, editor.frameLabels.size(), units * sizeof(wchar_t));
    for (const std::wstring& label : editor.frameLabels) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
    }
    // `select` must be a valid row. Callers pass a row that exists after the refill.
    if (!editor.frameLabels.empty()) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(select), 0);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    // Redrawing is switched back on, and the list is invalidated so it paints once with everything
    // in it.
    InvalidateRect(list, nullptr, TRUE);
}

void refillMipList(Editor& editor)
{
    const HWND combo = item(editor, IDC_EDITOR_MIP_LEVEL);
    // The previous selection is kept if it still exists, otherwise the last level is chosen. With
    // level 3 selected and an output of 2 levels, level 1 is selected.
    const int remembered = std::max(0, comboSelection(editor, IDC_EDITOR_MIP_LEVEL));
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // Without an output, or with an output reporting 0 mips, one level is listed.
    const int levels = editor.output ? std::max<int>(1, editor.output->mips) : 1;
    for (int level = 0; level < levels; ++level) {
        const std::wstring text = mipItemText(static_cast<std::uint32_t>(level),
                                              editor.customMips.contains(static_cast<std::uint32_t>(level)));
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(std::min(levels - 1, remembered)), 0);
}

void setStatus(Editor& editor, const std::wstring& text) { setTextIfChanged(item(editor, IDC_EDITOR_STATUS), text); }

int comboSelection(const Editor& editor, int id)
{
    return static_cast<int>(SendDlgItemMessageW(editor.hwnd, id, CB_GETCURSEL, 0, 0));
}

std::wstring controlText(HWND window, int id) { return kestrava::windowText(GetDlgItem(window, id)); }

void drawPreview(Editor& editor, const DRAWITEMSTRUCT& draw)
{
    const int width = draw.rcItem.right - draw.rcItem.left;
    const int height = draw.rcItem.bottom - draw.rcItem.top;
    if (width <= 0 || height <= 0) return;
    const int mip = std::max(0, comboSelection(editor, IDC_EDITOR_MIP_LEVEL));
    // The cached bitmap is reused until the size, DPI, frame or mip changes, or until
    // settingsChanged clears it.
    const PreviewKey key{width, height, kestrava::currentDpi(), editor.currentFrame, mip};

    if (editor.previewBitmap.empty() || editor.previewKey != key) {
        editor.previewKey = key;
        const int cell = scaleForDpi(kCheckerCell);
        const std::uint32_t count = outputFrameCount(editor);
        if (editor.parsedOutput && count > 0) {
            const kit::ParsedVtf& vtf = *editor.parsedOutput;
            const std::uint32_t frame = editor.currentFrame % count;
            // Capping the shift at 31 avoids shifting a 32-bit value by its full width. Each level
            // halves the top level's size, down to at least 1.
            const int shift = std::min(mip, 31);
            const int mipWidth = std::max(1, vtfWidth(vtf, 0) >> shift);
            const int mipHeight = std::max(1, vtfHeight(vtf, 0) >> shift);
            // A mip number beyond the 8-bit argument range gives an empty image rather than a
            // wrapped level.
            const kit::Bytes image =
                mip <= 0xFF ? vtfImageRgba(vtf, static_cast<std::uint8_t>(mip), static_cast<std::uint16_t>(frame), 0, 0)
                            : kit::Bytes{};
            editor.previewBitmap = composePreview(width, height, cell, image, mipWidth, mipHeight);
            setTextIfChanged(
                item(editor, IDC_EDITOR_FRAME_CAPTION),
                captionText(frame, count, static_cast<std::uint32_t>(mipWidth), static_cast<std::uint32_t>(mipHeight)));
        } else {
            // Without an output the preview shows only the checkerboard.
            editor.previewBitmap = composePreview(width, height, cell, {}, 0, 0);
        }
    }

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, so the first row of previewBitmap is drawn at
    // the top.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(draw.hDC, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), editor.previewBitmap.data(), &info, DIB_RGB_COLORS);
}

void exportSpray(Editor& editor)
{
    // Export is enabled only with an output, and this test covers calls that bypass the button.
    if (!editor.output) return;
    try {
        std::filesystem::path folder;
        // With a known game folder, the dialog starts in its spray folder, which is created first.
        if (!editor.gameDir.empty()) {
            folder = editor.gameDir / L"materials" / L"vgui" / L"logos";
            std::filesystem::create_directories(folder);
        }
        // The default file name is the SHA-256 hex digest of the VTF bytes, so the same spray
        // always suggests the same name.
        const std::filesystem::path name = utf8ToWide(kestrava::sha256Hex(editor.output->vtf)) + L".vtf";
        const std::filesystem::path defaultPath = folder.empty() ? name : folder / name;
        // Holds rebuilds while the save dialog is open, and releases any held one as soon as it
        // closes.
        DialogScope dialog(editor);
        const auto chosen = editor.dialogs.chooseExportPath(editor.hwnd, folder, defaultPath);
        dialog.end();
        // Closing the dialog without a choice leaves the editor open and unchanged.
        if (!chosen) return;
        std::string error;
        if (!kestrava::exportSprayFiles(editor.output->vtf, *chosen, error)) throw std::runtime_error(error);
        // A successful export closes the editor.
        DestroyWindow(editor.hwnd);
    } catch (const std::exception& error) {
        // Creating the folder, the dialog, and writing the files all report failure in one message
        // box.
        kestrava::modalMessageBox(editor.hwnd, utf8ToWide(error.what()), L"Export Spray", MB_ICONERROR | MB_OK);
    }
}

// The same editor, with the system file dialogs.
void runEditor(HWND owner, const kestrava::StatusSnapshot& snapshot) { runEditor(owner, snapshot, systemDialogs()); }

bool editorJobStillRunning()
{
    // A zero wait only polls. It is true while any detached worker has not yet signalled that it
    // ended.
    return std::ranges::any_of(editorsLeftRunning(), [](const std::unique_ptr<Editor>& editor) {
        return editor->workerEnded.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    });
}

void runEditor(HWND owner, const kestrava::StatusSnapshot& snapshot, const EditorDialogs& dialogs)
{
    // Without a window class, or when the window cannot be created, the function returns before
    // the owner is disabled.
    if (!registerEditorClass()) return;
    auto editor = std::make_unique<Editor>();
    editor->gameDir = snapshot.gameDir;
    editor->dialogs = dialogs;
    const HWND window = createEditorWindow(*editor, owner);
    if (!window) return;
    const kestrava::OpenModalWindow open(window);
    // The owner is disabled by hand because the editor is a popup with its own loop, not a modal
    // dialog.
    EnableWindow(owner, FALSE);
    ShowWindow(window, SW_SHOW);

    bool quit = false;
    int exitCode = 0;
    MSG message{};
    while (!editor->closed) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // WM_QUIT ends the loop, and its exit code is kept so it can be posted again once the
        // editor has cleaned up, letting the owner's loop end too.
        if (got == 0) {
            quit = true;
            exitCode = static_cast<int>(message.wParam);
            break;
        }
        // A GetMessageW failure also ends the loop, without a quit.
        if (got == -1) break;
        // IsDialogMessageW gives the editor dialog keys: Tab between controls, Enter as IDOK and
        // Esc as IDCANCEL.
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // A dialog that ends enables its owner again, under Wine even an
        // owner that was disabled before it opened.
        if (IsWindowEnabled(owner)) EnableWindow(owner, FALSE);
    }

    // The loop can also end by WM_QUIT or an error with a job still running, so the job is
    // cancelled here too.
    editor->cancel.exchange(true);
    // May move the editor into editorsLeftRunning, leaving this pointer empty, so the editor is
    // not used after this line.
    joinWorkerOrLeaveIt(editor);
    // The window may already be gone after WM_DESTROY, hence the IsWindow test.
    if (IsWindow(window)) DestroyWindow(window);
    // The owner is enabled again and brought forward only after the editor has been handled.
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
    if (quit) PostQuitMessage(exitCode);
}

} // namespace sprayui
