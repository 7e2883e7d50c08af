#pragma once
// The editor's state record, its controls and messages, and the operations
// of its window and jobs. runEditor in editor.h is the way in; tests and the
// benchmark reach the pieces here.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kit/vtf.h"
#include "spray/encode.h"
#include "spray/encode_plan.h"
#include "spray/import/import_range.h"
#include "sprayui/editor.h"

namespace sprayui {

enum : int {
    IDC_EDITOR_PREVIEW = 4000,
    IDC_EDITOR_FRAME_LIST = 4001,
    IDC_EDITOR_LOAD = 4002,
    IDC_EDITOR_MOVE_UP = 4003,
    IDC_EDITOR_MOVE_DOWN = 4004,
    IDC_EDITOR_REMOVE = 4005,
    IDC_EDITOR_WIDTH = 4006,
    IDC_EDITOR_HEIGHT = 4007,
    IDC_EDITOR_FORMAT = 4008,
    IDC_EDITOR_SAMPLING = 4009,
    IDC_EDITOR_MIPMAPS = 4010,
    IDC_EDITOR_SCALE_TO_FIT = 4011,
    IDC_EDITOR_VERTICAL_STRIP = 4012,
    IDC_EDITOR_DITHERING = 4013,
    IDC_EDITOR_MIP_LEVEL = 4014,
    IDC_EDITOR_REPLACE_MIP = 4015,
    IDC_EDITOR_RESET_MIP = 4016,
    IDC_EDITOR_START = 4017,
    IDC_EDITOR_END = 4018,
    IDC_EDITOR_SPEED = 4019,
    IDC_EDITOR_PLAY_PAUSE = 4020,
    IDC_EDITOR_EXPORT = 4021,
    IDC_EDITOR_CANCEL = 4022,
    IDC_EDITOR_STATUS = 4023,
    IDC_EDITOR_PROGRESS = 4024,
    IDC_EDITOR_FRAME_CAPTION = 4025,
};

enum : UINT_PTR {
    IDT_EDITOR_PLAYBACK = 1,
    IDT_EDITOR_REBUILD = 2,
};
inline constexpr UINT kPlaybackPeriodMs = 200;
inline constexpr UINT kRebuildDelayMs = 350;

inline constexpr UINT WM_EDITOR_WORKER_DONE = WM_APP + 40;
inline constexpr UINT WM_EDITOR_PROGRESS = WM_APP + 41;

inline constexpr wchar_t kEditorClassName[] = L"KestravaSprayEditor";
inline constexpr std::size_t kMaxOpenChars = 65536;
inline constexpr std::size_t kMaxPathChars = 32768;

// The outcome of one job, handed from the worker to the UI thread.
struct WorkerResult {
    FrameList frames;
    std::vector<std::wstring> labels;
    std::uint32_t mip = 0;
    bool replaceMip = false;
    std::optional<EncodedSpray> output;
    bool fromDecode = false;
    CustomMips customMips;
    std::string error;
};

// What previewBitmap was composed for.
struct PreviewKey {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t dpi = 0;
    std::uint32_t frame = 0;
    std::int32_t mip = -1;

    bool operator==(const PreviewKey&) const = default;
};

// The editor's whole state; owned by runEditor.
struct Editor {
    HWND hwnd = nullptr;
    std::filesystem::path gameDir;
    FrameList frames;
    std::vector<std::wstring> frameLabels;
    CustomMips customMips;
    std::optional<EncodedSpray> output;
    std::optional<kit::ParsedVtf> parsedOutput;
    std::thread worker;
    // Ready once the worker's job has ended: the last thing the worker does.
    std::future<void> workerEnded;
    std::atomic<bool> cancel{false};
    std::unique_ptr<WorkerResult> finished;
    std::vector<HWND> busyControls;
    std::uint32_t currentFrame = 0;
    bool busy = false;
    bool closeAfterWorker = false;
    bool closed = false;
    bool playing = true;
    bool updatingControls = false;
    // One of the editor's dialogs runs its own message loop.
    bool inDialog = false;
    // The rebuild fell due while a dialog was open or a list dropped down.
    bool rebuildHeld = false;
    // The control that gets the keyboard back after a job and when the editor
    // is activated again: the one that had it when the job started or the
    // editor lost the activation.
    HWND focusToRestore = nullptr;
    std::vector<std::uint32_t> previewBitmap;
    PreviewKey previewKey;
    EditorDialogs dialogs;

    Editor() = default;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    // Stops and joins a worker that is still running.
    ~Editor();
};

// Open while one of the editor's dialogs runs. Their message loops dispatch
// the editor's timers, so no job may start meanwhile: a rebuild that falls due
// is held and waits its delay again once the dialog has returned.
class DialogScope {
public:
    explicit DialogScope(Editor& editor);
    ~DialogScope();
    DialogScope(const DialogScope&) = delete;
    DialogScope& operator=(const DialogScope&) = delete;
    // The dialog has returned.
    void end();

private:
    Editor& editor;
};

// A new job may start: idle, no dialog open, no worker left to join, the
// window alive. A request that finds it otherwise is dropped.
bool jobMayStart(const Editor& editor);
// A job starts: the focused control is remembered and the keyboard stays on
// the editor window (Esc cancels) while the controls are disabled.
void beginJob(Editor& editor);
// The job is over (or never started): the controls are enabled again and the
// remembered control gets the keyboard back, at once or, when the user is in
// another window, on coming back.
void endJob(Editor& editor);

// Registers the window class; false when that fails for a reason other than
// the class existing already.
bool registerEditorClass();
// Creates the editor window over owner, placed on the owner's top-left corner
// inside the work area; null on failure.
HWND createEditorWindow(Editor& editor, HWND owner);

LRESULT CALLBACK editorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void createEditorControls(Editor& editor);
HWND addControl(Editor& editor, const wchar_t* className, const wchar_t* text, DWORD style, int id, int x, int y,
                int width, int height);
void settingsChanged(Editor& editor);
void updateControlStates(Editor& editor);
void drawPreview(Editor& editor, const DRAWITEMSTRUCT& item);
void exportSpray(Editor& editor);
void refillFrameList(Editor& editor, int select);
void refillMipList(Editor& editor);
void setStatus(Editor& editor, const std::wstring& text);
// A combo's selection, -1 for none.
int comboSelection(const Editor& editor, int id);
// The child's whole window text.
std::wstring controlText(HWND window, int id);

// Jobs.
double readNumber(HWND window, int id);
std::uint16_t parseOutputSize(Editor& editor, int id);
void startDecode(Editor& editor, std::uint32_t mip, bool replaceMip);
void rebuild(Editor& editor);
void workerFinished(Editor& editor);

} // namespace sprayui
