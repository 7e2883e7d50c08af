#pragma once
// Drives a real editor window in-process: the UI set-up of the program, an
// owner window, a message pump, answers for the common dialogs and message
// boxes, pixel read-back and PNG screenshots.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/base/handle.h"
#include "agent/ui/ui_helpers.h"
#include "sprayui/editor_window.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/real_input.h"
#include "tests/support/window_capture.h"

namespace sprayui::test {

inline constexpr wchar_t kOwnerClass[] = L"KestravaEditorTestOwner";

// Once per process, as the program's start-up does.
inline void setUpUi()
{
    static const bool ready = [] {
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        kestrava::createUiResources();
        WNDCLASSEXW ownerClass{};
        ownerClass.cbSize = sizeof(ownerClass);
        ownerClass.lpfnWndProc = DefWindowProcW;
        ownerClass.hInstance = GetModuleHandleW(nullptr);
        ownerClass.hbrBackground = kestrava::backgroundBrush();
        ownerClass.lpszClassName = kOwnerClass;
        RegisterClassExW(&ownerClass);
        return true;
    }();
    (void)ready;
}

// A visible top-level window standing in for the main window; its DPI
// becomes the UI's current DPI.
inline HWND createOwner(int x = 40, int y = 30)
{
    setUpUi();
    const HWND owner = CreateWindowExW(0, kOwnerClass, L"Kestrava", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 400, 200,
                                       nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    kestrava::applyWindowDpi(owner);
    return owner;
}

inline void pumpPending()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Dispatches the thread's messages until done() holds; false on time-out.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        pumpPending();
    }
    return true;
}

inline void pumpFor(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

using kestrava::test::ThreadTimer;

// Answers the message box that the thread shows next with OK and keeps its
// title and text.
class MessageBoxAnswer {
public:
    int boxes = 0;
    std::wstring title;
    std::wstring text;

private:
    void answer()
    {
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM self) { return reinterpret_cast<MessageBoxAnswer*>(self)->answer(window); },
            reinterpret_cast<LPARAM>(this));
    }
    BOOL answer(HWND window)
    {
        wchar_t className[16]{};
        GetClassNameW(window, className, 16);
        if (std::wcscmp(className, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
        title = kestrava::windowText(window);
        text.clear();
        EnumChildWindows(
            window,
            [](HWND child, LPARAM self) {
                auto& box = *reinterpret_cast<MessageBoxAnswer*>(self);
                wchar_t childClass[16]{};
                GetClassNameW(child, childClass, 16);
                const std::wstring childText = kestrava::windowText(child);
                if (_wcsicmp(childClass, L"Static") == 0 && childText.size() > box.text.size()) box.text = childText;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(this));
        ++boxes;
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        return FALSE;
    }

    ThreadTimer timer{50, [this] { answer(); }};
};

using kestrava::test::Capture;
using kestrava::test::CaptureSource;

// The pixels a window shows once pending messages are handled; the whole
// window with its frame, or the client area.
inline Capture capture(HWND window, bool wholeWindow)
{
    pumpPending();
    return kestrava::test::captureWindow(window, wholeWindow ? CaptureSource::WholeWindow : CaptureSource::Client);
}

// An editor window over an owner, with the dialogs answered by the test.
class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner = createOwner();
        ASSERT_TRUE(registerEditorClass());
        editor.gameDir = folder.path() / "tf";
        editor.dialogs.chooseInputFiles = [this](HWND) {
            ++inputDialogs;
            return std::exchange(nextInputs, {});
        };
        editor.dialogs.chooseExportPath = [this](HWND, const std::filesystem::path& folder,
                                                 const std::filesystem::path& defaultPath) {
            exportFolder = folder;
            exportDefault = defaultPath;
            return exportAnswer ? exportAnswer(defaultPath) : std::nullopt;
        };
        ASSERT_NE(createEditorWindow(editor, owner), nullptr);
        ShowWindow(editor.hwnd, SW_SHOW);
        UpdateWindow(editor.hwnd);
    }

    void TearDown() override
    {
        if (IsWindow(editor.hwnd)) DestroyWindow(editor.hwnd);
        DestroyWindow(owner);
        pumpPending();
    }

    HWND control(int id) const { return GetDlgItem(editor.hwnd, id); }
    std::wstring text(int id) const { return controlText(editor.hwnd, id); }
    std::wstring status() const { return text(IDC_EDITOR_STATUS); }
    bool enabled(int id) const { return IsWindowEnabled(control(id)) != FALSE; }
    bool checked(int id) const { return IsDlgButtonChecked(editor.hwnd, id) == BST_CHECKED; }
    int selected(int id) const { return comboSelection(editor, id); }

    void command(int id, int code = 0)
    {
        SendMessageW(editor.hwnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control(id)));
    }
    void select(int id, int index)
    {
        SendMessageW(control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        command(id, CBN_SELCHANGE);
    }
    void click(int id) { SendMessageW(control(id), BM_CLICK, 0, 0); }
    void setText(int id, const wchar_t* value) { SetWindowTextW(control(id), value); }
    void typeEdge(int id, const wchar_t* value)
    {
        setText(id, value);
        command(id, CBN_EDITCHANGE);
    }

    std::vector<std::wstring> items(int id, bool listBox = false) const
    {
        const UINT countMessage = listBox ? LB_GETCOUNT : CB_GETCOUNT;
        const UINT lengthMessage = listBox ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
        const UINT textMessage = listBox ? LB_GETTEXT : CB_GETLBTEXT;
        std::vector<std::wstring> result;
        const auto count = SendMessageW(control(id), countMessage, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring item(static_cast<std::size_t>(SendMessageW(control(id), lengthMessage, i, 0)) + 1, L'\0');
            SendMessageW(control(id), textMessage, i, reinterpret_cast<LPARAM>(item.data()));
            item.resize(item.size() - 1);
            result.push_back(item);
        }
        return result;
    }

    // Load… with these files; waits for the decode and, when it leaves
    // frames to encode, for the rebuild.
    void load(std::vector<std::filesystem::path> paths)
    {
        nextInputs = std::move(paths);
        command(IDC_EDITOR_LOAD);
        ASSERT_TRUE(pumpUntil([&] { return !editor.busy; }));
        waitForRebuild();
    }
    // Waits while a rebuild is due or running.
    void waitForRebuild()
    {
        ASSERT_TRUE(pumpUntil([&] { return !editor.busy && !rebuildDue(); }));
    }
    bool rebuildDue() const
    {
        // A due rebuild leaves the status empty with frames present and no output.
        return !editor.frames.empty() && !editor.output && status().empty();
    }

    TempFolder folder;
    Editor editor;
    HWND owner = nullptr;
    std::vector<std::filesystem::path> nextInputs;
    int inputDialogs = 0;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> exportAnswer;
    std::filesystem::path exportFolder;
    std::filesystem::path exportDefault;
};

} // namespace sprayui::test
