// Two figures of the editor's responsiveness:
// 1. the longest wait of a posted message on the UI thread while a
//    16,384 x 2,048 still is encoded (goal: at most 50 ms), beside the same
//    wait while nothing runs and the longest piece of UI-thread work;
// 2. the time from the last settings change to the new preview for a
//    1920 x 1080 still encoded to 512 x 512 DXT5 with mips (goal: the 350 ms
//    debounce plus at most 150 ms), split into debounce, encode and showing;
// 3. the time to fill the Frames list with 65,535 labels, the most frames an
//    input may give, and to draw it (goal: well under a second);
// 4. for GIFs of far more frames than an input may give, 6.5 MB and 100 MB
//    of 1 x 1 frames, the time from Load… to the refusal of the whole file,
//    and to the frames of Start 0, End 10 (goal: seconds).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/ui/ui_helpers.h"
#include "sprayui/editor_window.h"
#include "tests/support/many_frame_gif.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr UINT WM_PING = WM_APP + 100;
constexpr wchar_t kProbeClass[] = L"KestravaBenchProbe";

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Pings carry their send time; the UI thread notes the longest wait.
HWND probeWindow = nullptr;
double longestPingWaitMs = 0;

LRESULT CALLBACK probeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PING) return DefWindowProcW(window, message, wParam, lParam);
    const auto sent = Clock::time_point(Clock::duration(static_cast<Clock::rep>(lParam)));
    longestPingWaitMs = std::max(longestPingWaitMs, millisecondsSince(sent));
    return 0;
}

// Posts a ping every 2 ms for its lifetime.
class Pinger {
public:
    Pinger()
        : thread([this] {
              while (!stop.load()) {
                  PostMessageW(probeWindow, WM_PING, 0, static_cast<LPARAM>(Clock::now().time_since_epoch().count()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {}
    ~Pinger()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Dispatches until done() holds; gives the longest single dispatch.
double dispatchUntil(const std::function<bool()>& done)
{
    double longest = 0;
    MSG message;
    while (!done() && GetMessageW(&message, nullptr, 0, 0) > 0) {
        const auto start = Clock::now();
        TranslateMessage(&message);
        DispatchMessageW(&message);
        longest = std::max(longest, millisecondsSince(start));
    }
    return longest;
}

sprayui::RgbaFrame patternFrame(std::uint16_t width, std::uint16_t height)
{
    sprayui::RgbaFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = frame.pixels.data() + (y * width + x) * 4;
            pixel[0] = static_cast<std::uint8_t>(x * 7);
            pixel[1] = static_cast<std::uint8_t>(y * 3);
            pixel[2] = static_cast<std::uint8_t>((x ^ y) * 5);
            pixel[3] = 255;
        }
    }
    return frame;
}

struct EditorUnderTest {
    sprayui::Editor editor;
    HWND owner = nullptr;

    EditorUnderTest()
    {
        owner = CreateWindowExW(0, kProbeClass, L"Kestrava", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 400, 200,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        kestrava::applyWindowDpi(owner);
        sprayui::registerEditorClass();
        sprayui::createEditorWindow(editor, owner);
        ShowWindow(editor.hwnd, SW_SHOW);
        UpdateWindow(editor.hwnd);
    }
    ~EditorUnderTest()
    {
        DestroyWindow(editor.hwnd);
        DestroyWindow(owner);
    }
};

bool previewShown(const sprayui::Editor& editor) { return editor.output && !editor.previewBitmap.empty(); }

void largestGapWhileEncoding()
{
    EditorUnderTest ui;
    sprayui::Editor& editor = ui.editor;
    editor.frames.push_back(patternFrame(16384, 2048));
    editor.frameLabels.push_back(L"wide.png");
    Pinger pinger;

    longestPingWaitMs = 0;
    const auto idleStart = Clock::now();
    dispatchUntil([&] { return millisecondsSince(idleStart) > 1000; });
    const double idleWait = longestPingWaitMs;

    longestPingWaitMs = 0;
    const auto start = Clock::now();
    SendMessageW(editor.hwnd, WM_TIMER, sprayui::IDT_EDITOR_REBUILD, 0);
    const double rebuildCall = millisecondsSince(start);
    const double longestDispatch =
        dispatchUntil([&] { return previewShown(editor) || (!editor.busy && !editor.output); });
    const double encodeMs = millisecondsSince(start);
    const double busyWait = longestPingWaitMs;

    std::printf("16384 x 2048 still encoded in %.0f ms (%s)\n", encodeMs, editor.output ? "output shown" : "no output");
    std::printf("  longest wait of a posted message: %.1f ms while encoding (goal <= 50), %.1f ms while idle\n",
                busyWait, idleWait);
    std::printf("  longest UI-thread work: starting the job %.1f ms, any one message %.1f ms\n", rebuildCall,
                longestDispatch);
}

void settingsChangeToPreview()
{
    EditorUnderTest ui;
    sprayui::Editor& editor = ui.editor;
    editor.frames.push_back(patternFrame(1920, 1080));
    editor.frameLabels.push_back(L"still.png");
    SetWindowTextW(GetDlgItem(editor.hwnd, sprayui::IDC_EDITOR_WIDTH), L"512");
    SetWindowTextW(GetDlgItem(editor.hwnd, sprayui::IDC_EDITOR_HEIGHT), L"512");
    SendDlgItemMessageW(editor.hwnd, sprayui::IDC_EDITOR_FORMAT, CB_SETCURSEL, 1, 0);

    struct Run {
        double total, debounce, encode, show;
    };
    std::vector<Run> runs;
    for (int run = 0; run < 7; ++run) {
        const auto start = Clock::now();
        SendMessageW(editor.hwnd, WM_COMMAND, MAKEWPARAM(sprayui::IDC_EDITOR_FORMAT, CBN_SELCHANGE), 0);
        dispatchUntil([&] { return editor.busy; });
        const double debounce = millisecondsSince(start);
        dispatchUntil([&] { return !editor.busy; });
        const double encoded = millisecondsSince(start);
        dispatchUntil([&] { return previewShown(editor); });
        const double total = millisecondsSince(start);
        runs.push_back({total, debounce, encoded - debounce, total - encoded});
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.total < b.total; });
    const Run& median = runs[runs.size() / 2];
    std::printf("1920 x 1080 still to 512 x 512 DXT5 with %d mips, settings change to new preview (%zu runs)\n",
                editor.output ? editor.output->mips : 0, runs.size());
    std::printf("  median %.0f ms = debounce %.0f + encode %.0f + apply and paint %.1f; after the debounce %.0f ms "
                "(goal <= 150)\n",
                median.total, median.debounce, median.encode, median.show, median.total - sprayui::kRebuildDelayMs);
    std::printf("  best %.0f ms, worst %.0f ms\n", runs.front().total, runs.back().total);
}

void framesListFill()
{
    EditorUnderTest ui;
    sprayui::Editor& editor = ui.editor;
    constexpr int kLabels = 65535;
    for (int i = 1; i <= kLabels; ++i)
        editor.frameLabels.push_back(L"clip.avi [" + std::to_wstring(i) + L"]");
    const auto start = Clock::now();
    sprayui::refillFrameList(editor, 0);
    const double fillMs = millisecondsSince(start);
    UpdateWindow(GetDlgItem(editor.hwnd, sprayui::IDC_EDITOR_FRAME_LIST));
    const double totalMs = millisecondsSince(start);
    std::printf("Frames list of %d labels: filled in %.0f ms, drawn after %.0f ms (goal: well under 1000)\n", kLabels,
                fillMs, totalMs);
}

// A GIF of `frames` 1 x 1 frames, removed again with this object.
class ManyFrameGif {
public:
    ManyFrameGif(std::uint64_t frames, const wchar_t* name)
        : path(std::filesystem::temp_directory_path() / (name + std::to_wstring(GetCurrentProcessId()) + L".gif")),
          bytes(sprayui::test::writeManyFrameGif(path, frames))
    {}
    ~ManyFrameGif()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    ManyFrameGif(const ManyFrameGif&) = delete;
    ManyFrameGif& operator=(const ManyFrameGif&) = delete;

    std::filesystem::path path;
    std::uint64_t bytes = 0;
};

// From Load… to the end of the job; the status it left.
std::wstring loadRange(const ManyFrameGif& file, const wchar_t* start, const wchar_t* end, double& milliseconds)
{
    EditorUnderTest ui;
    sprayui::Editor& editor = ui.editor;
    editor.dialogs.chooseInputFiles = [&file](HWND) { return std::vector<std::filesystem::path>{file.path}; };
    SetWindowTextW(GetDlgItem(editor.hwnd, sprayui::IDC_EDITOR_START), start);
    SetWindowTextW(GetDlgItem(editor.hwnd, sprayui::IDC_EDITOR_END), end);
    const auto began = Clock::now();
    SendMessageW(editor.hwnd, WM_COMMAND, MAKEWPARAM(sprayui::IDC_EDITOR_LOAD, BN_CLICKED), 0);
    dispatchUntil([&] { return !editor.busy; });
    milliseconds = millisecondsSince(began);
    return editor.frames.empty() ? kestrava::windowText(GetDlgItem(editor.hwnd, sprayui::IDC_EDITOR_STATUS))
                                 : std::to_wstring(editor.frames.size()) + L" frames";
}

void manyFrameGifs()
{
    const struct {
        std::uint64_t frames;
        const wchar_t* name;
    } gifs[] = {{285714, L"kestrava-bench-285714-frames-"}, {4559026, L"kestrava-bench-100mb-"}};
    for (const auto& gif : gifs) {
        const ManyFrameGif file(gif.frames, gif.name);
        double wholeMs = 0;
        const std::wstring whole = loadRange(file, L"0", L"0", wholeMs);
        double headMs = 0;
        const std::wstring head = loadRange(file, L"0", L"10", headMs);
        std::printf("GIF of %llu frames, %.1f MB (goal: seconds):\n"
                    "  the whole file: \"%ls\" in %.0f ms\n  Start 0, End 10: %ls in %.0f ms\n",
                    static_cast<unsigned long long>(gif.frames), static_cast<double>(file.bytes) / 1e6, whole.c_str(),
                    wholeMs, head.c_str(), headMs);
    }
}

} // namespace

int main()
{
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    kestrava::createUiResources();
    WNDCLASSEXW probeClass{};
    probeClass.cbSize = sizeof(probeClass);
    probeClass.lpfnWndProc = probeProc;
    probeClass.hInstance = GetModuleHandleW(nullptr);
    probeClass.lpszClassName = kProbeClass;
    RegisterClassExW(&probeClass);
    probeWindow =
        CreateWindowExW(0, kProbeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);

    largestGapWhileEncoding();
    settingsChangeToPreview();
    framesListFill();
    manyFrameGifs();
    kestrava::destroyUiResources();
    return 0;
}
