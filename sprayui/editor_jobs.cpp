// The editor's decode and encode jobs: one worker thread at a time, its
// result handed back through Editor::finished and WM_EDITOR_WORKER_DONE.
#include <objbase.h>
#include <commctrl.h>

#include <exception>
#include <future>
#include <utility>

#include "agent/ui/ui_helpers.h"
#include "spray/import/image_file.h"
#include "spray/import/import_input.h"
#include "sprayui/editor_rules.h"
#include "sprayui/editor_window.h"

namespace sprayui {
namespace {

using kestrava::setTextIfChanged;
using kestrava::utf8ToWide;

// When replaceMip is set, the decoded frames become custom mip level mip; otherwise they replace
// the editor's frames. Paths are decoded in the order they are listed.
struct DecodeTask {
    Editor* editor = nullptr;
    std::vector<std::filesystem::path> paths;
    ImportRange range;
    std::uint32_t mip = 0;
    bool replaceMip = false;
};

struct EncodeTask {
    Editor* editor = nullptr;
    EncodeOptions options;
};

// Leaves the result in the slot and tells the window; the UI thread reads the
// slot only after joining this thread.
void finishJob(Editor& editor, std::unique_ptr<WorkerResult> result)
{
    // The slot is filled before the message is posted, and the UI joins the thread before it reads
    // the slot, so it never sees a half-written result.
    editor.finished = std::move(result);
    PostMessageW(editor.hwnd, WM_EDITOR_WORKER_DONE, 0, 0);
}

void reportProgress(const Editor& editor, std::uint32_t percent)
{
    // The percent travels in wParam. Posting does not wait for the UI thread.
    PostMessageW(editor.hwnd, WM_EDITOR_PROGRESS, percent, 0);
}

// The decoded bytes that a replaced mip level joins: the frames and every
// other custom level. The UI leaves both alone while the job runs.
std::uint64_t bytesBesideLevel(const Editor& editor, std::uint32_t level)
{
    // Counts 4 bytes per pixel, so a 256 by 256 frame adds 262144.
    std::uint64_t total = 0;
    const auto count = [&total](const FrameList& frames) {
        for (const RgbaFrame& frame : frames)
            total += std::uint64_t{4} * frame.width * frame.height;
    };
    count(editor.frames);
    for (const auto& [mip, frames] : editor.customMips) {
        // The level being replaced is left out because its old frames are discarded when the new
        // ones arrive.
        if (mip != level) count(frames);
    }
    return total;
}

void decodeInputs(const Editor& editor, DecodeTask& task, WorkerResult& result)
{
    // A single .vtf opens as a finished spray, with its frames and custom mips. When replacing a
    // mip level, a .vtf is imported like any other input.
    const bool sprayFile = !task.replaceMip && task.paths.size() == 1 && lowerExtension(task.paths.front()) == ".vtf";
    if (sprayFile) {
        LoadedSpray spray = loadSprayVtf(task.paths.front());
        result.output = std::move(spray.spray);
        result.frames = std::move(spray.frames);
        result.customMips = std::move(spray.customMips);
        for (std::size_t i = 0; i < result.frames.size(); ++i) {
            result.labels.push_back(frameLabel(task.paths.front(), i, result.frames.size()));
        }
        return;
    }

    // The budget starts with the decoded bytes that stay beside the new frames. That is zero when
    // the new frames replace editor.frames, and the frames plus the other custom levels when only
    // one level is replaced.
    DecodedBudget budget(task.replaceMip ? bytesBesideLevel(editor, task.mip) : 0);
    for (const std::filesystem::path& path : task.paths) {
        // Cancellation is checked between files here, and inside importInput through the same
        // flag.
        throwIfCancelled(editor.cancel);
        FrameList frames = importInput(path, task.range, editor.cancel);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            // Each frame is counted against the budget before it is kept.
            budget.add(std::uint64_t{4} * frames[k].width * frames[k].height);
            result.labels.push_back(frameLabel(path, k, frames.size()));
            result.frames.push_back(std::move(frames[k]));
        }
    }
}

void decodeThread(std::unique_ptr<DecodeTask> task)
{
    Editor& editor = *task->editor;
    auto result = std::make_unique<WorkerResult>();
    result->fromDecode = true;
    result->mip = task->mip;
    result->replaceMip = task->replaceMip;
    // COM is initialized on this worker thread only for decoding, and a failure becomes the job's
    // error. CoUninitialize runs only after a successful initialization.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        result->error = "Could not initialize media decoding";
    } else {
        try {
            decodeInputs(editor, *task, *result);
        } catch (const std::exception& error) {
            result->error = error.what();
        }
        CoUninitialize();
    }
    // Reached on every path, including errors, so the window always gets WM_EDITOR_WORKER_DONE.
    finishJob(editor, std::move(result));
}

void encodeThread(std::unique_ptr<EncodeTask> task)
{
    Editor& editor = *task->editor;
    auto result = std::make_unique<WorkerResult>();
    try {
        // The worker reads editor.frames and customMips directly, which relies on the UI leaving
        // them alone during the job. Progress is posted from the encoder's callback.
        result->output = encodeSpray(editor.frames, editor.customMips, task->options, editor.cancel,
                                     [&editor](std::uint32_t percent) { reportProgress(editor, percent); });
    } catch (const std::exception& error) {
        result->error = error.what();
    }
    finishJob(editor, std::move(result));
}

// Runs body(task) on the editor's worker thread; workerEnded becomes ready
// as the thread's last act.
template <typename Task>
void startWorker(Editor& editor, void (*body)(std::unique_ptr<Task>), std::unique_ptr<Task> task)
{
    // The promise is set only after body returns, so workerEnded becomes ready only once finishJob
    // has posted its message.
    std::promise<void> ended;
    editor.workerEnded = ended.get_future();
    // The lambda is mutable so the task and the promise can be moved out of its captures.
    editor.worker = std::thread([body, task = std::move(task), ended = std::move(ended)]() mutable {
        body(std::move(task));
        ended.set_value();
    });
}

bool isChecked(const Editor& editor, int id) { return IsDlgButtonChecked(editor.hwnd, id) == BST_CHECKED; }

void becomeIdleWithError(Editor& editor, const std::exception& error)
{
    endJob(editor);
    setStatus(editor, utf8ToWide(error.what()));
}

// A loaded spray's own settings shown in the output controls.
void showSpraySettings(Editor& editor)
{
    // The flag stays set while the controls are filled in, so handlers that check it can tell
    // these changes from the user's.
    editor.updatingControls = true;
    const EncodedSpray& spray = *editor.output;
    const kit::ParsedVtf& vtf = *editor.parsedOutput;
    setTextIfChanged(GetDlgItem(editor.hwnd, IDC_EDITOR_WIDTH), std::to_wstring(spray.width));
    setTextIfChanged(GetDlgItem(editor.hwnd, IDC_EDITOR_HEIGHT), std::to_wstring(spray.height));
    SendDlgItemMessageW(editor.hwnd, IDC_EDITOR_FORMAT, CB_SETCURSEL,
                        static_cast<WPARAM>(formatIndexForVtf(static_cast<std::uint32_t>(vtfFormat(vtf)))), 0);
    SendDlgItemMessageW(editor.hwnd, IDC_EDITOR_SAMPLING, CB_SETCURSEL,
                        static_cast<WPARAM>(samplingIndexForFlags(vtfFlags(vtf))), 0);
    // Mipmaps show as checked only when the spray has more than one level.
    CheckDlgButton(editor.hwnd, IDC_EDITOR_MIPMAPS, spray.mips > 1 ? BST_CHECKED : BST_UNCHECKED);
    editor.updatingControls = false;
}

} // namespace

double readNumber(HWND window, int id) { return parseNumberText(controlText(window, id)); }

std::uint16_t parseOutputSize(Editor& editor, int id) { return parseOutputSizeText(controlText(editor.hwnd, id)); }

void startDecode(Editor& editor, std::uint32_t mip, bool replaceMip)
{
    try {
        ImportRange range;
        // The range comes from the boxes as they are before the dialog opens. A parse failure is
        // caught below and shown as the status.
        range.start = readNumber(editor.hwnd, IDC_EDITOR_START);
        range.end = readNumber(editor.hwnd, IDC_EDITOR_END);
        range.speed = readNumber(editor.hwnd, IDC_EDITOR_SPEED);
        DialogScope dialog(editor);
        std::vector<std::filesystem::path> paths = editor.dialogs.chooseInputFiles(editor.hwnd);
        dialog.end();
        // An empty list means the user cancelled. jobMayStart is checked only after the dialog,
        // because state can change while it is open.
        if (paths.empty() || !jobMayStart(editor)) return;

        // Stops a pending rebuild timer, whose encode would use the frames this decode is about to
        // replace.
        KillTimer(editor.hwnd, IDT_EDITOR_REBUILD);
        beginJob(editor);
        setStatus(editor, L"Decoding input\u2026");
        startWorker(editor, decodeThread,
                    std::make_unique<DecodeTask>(DecodeTask{&editor, std::move(paths), range, mip, replaceMip}));
    } catch (const std::exception& error) {
        becomeIdleWithError(editor, error);
    }
}

void rebuild(Editor& editor)
{
    if (!jobMayStart(editor) || editor.frames.empty()) return;
    // The old output and preview are cleared before the options are parsed, so a parse or plan
    // failure leaves no stale spray on show.
    editor.output.reset();
    editor.parsedOutput.reset();
    editor.previewBitmap.clear();
    try {
        EncodeOptions options;
        options.width = parseOutputSize(editor, IDC_EDITOR_WIDTH);
        options.height = parseOutputSize(editor, IDC_EDITOR_HEIGHT);
        options.format = formatForIndex(comboSelection(editor, IDC_EDITOR_FORMAT));
        options.sampling = samplingForIndex(comboSelection(editor, IDC_EDITOR_SAMPLING));
        options.quality = 2;
        options.mipmaps = isChecked(editor, IDC_EDITOR_MIPMAPS);
        options.scaleToFit = isChecked(editor, IDC_EDITOR_SCALE_TO_FIT);
        options.verticalStrip = isChecked(editor, IDC_EDITOR_VERTICAL_STRIP);
        options.dither = isChecked(editor, IDC_EDITOR_DITHERING);
        // The plan is made on the UI thread, so invalid options throw here and no worker starts.
        // The plan also supplies the status text.
        const EncodePlan plan = planSpray(editor.frames, options);

        beginJob(editor);
        setStatus(editor, encodingText(plan));
        SendDlgItemMessageW(editor.hwnd, IDC_EDITOR_PROGRESS, PBM_SETPOS, 0, 0);
        startWorker(editor, encodeThread, std::make_unique<EncodeTask>(EncodeTask{&editor, options}));
    } catch (const std::exception& error) {
        becomeIdleWithError(editor, error);
    }
}

void workerFinished(Editor& editor)
{
    // Joining first guarantees the worker's write to finished is complete before it is read.
    if (editor.worker.joinable()) editor.worker.join();
    const std::unique_ptr<WorkerResult> result = std::move(editor.finished);
    // The window was waiting for this job to end before closing, so the result is dropped and the
    // window is destroyed.
    if (editor.closeAfterWorker) {
        editor.busy = false;
        DestroyWindow(editor.hwnd);
        return;
    }
    endJob(editor);
    if (!result) return;
    if (!result->error.empty()) {
        setStatus(editor, utf8ToWide(result->error));
        return;
    }

    if (!result->fromDecode) {
        editor.output = std::move(result->output);
    } else {
        // Only freshly imported frames, not a loaded spray, switch the format to DXT5 when they
        // contain transparency.
        if (!result->output && hasTransparency(result->frames)) {
            SendDlgItemMessageW(editor.hwnd, IDC_EDITOR_FORMAT, CB_SETCURSEL, kFormatDxt5Index, 0);
        }
        if (result->replaceMip) {
            // A replaced level keeps the current frames, labels and other levels.
            editor.customMips[result->mip] = std::move(result->frames);
        } else {
            editor.frames = std::move(result->frames);
            editor.frameLabels = std::move(result->labels);
            editor.customMips = std::move(result->customMips);
            refillFrameList(editor, 0);
        }
        // Imported frames have no output yet. settingsChanged is left to handle them, and nothing
        // more is shown here.
        if (!result->output) {
            settingsChanged(editor);
            return;
        }
        editor.output = std::move(result->output);
    }
    if (!editor.output) return;

    // The preview works from the parsed bytes. The spray's own settings are shown only for a
    // loaded spray, so an encode never rewrites the controls.
    editor.parsedOutput = kit::parseVtfBytes(editor.output->vtf, false, false);
    editor.previewBitmap.clear();
    if (result->fromDecode) showSpraySettings(editor);
    editor.currentFrame = 0;
    setStatus(editor, summaryText(*editor.output));
    refillMipList(editor);
    updateControlStates(editor);
    InvalidateRect(GetDlgItem(editor.hwnd, IDC_EDITOR_PREVIEW), nullptr, FALSE);
}

} // namespace sprayui
