#include "agent/main_window.h"

#include <windowsx.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "agent/about.h"
#include "agent/base/handle.h"
#include "agent/base/log.h"
#include "agent/error_boxes.h"
#include "agent/etw/client.h"
#include "agent/preview.h"
#include "agent/shell_calls.h"
#include "agent/status_panel.h"
#include "agent/tray.h"
#include "agent/ui/modal_windows.h"
#include "agent/ui/ui_helpers.h"
#include "agent/update_glue.h"
#include "resources/resource.h"
#include "sprayui/editor.h"

namespace kestrava {
namespace {

constexpr DWORD kMainWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr wchar_t kSingleInstanceMutex[] = L"Kestrava.SingleInstance";

// Registered before wWinMain runs; 0 when registration failed, never matched then.
const UINT taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");

HWND mainWindowHandle = nullptr;
HICON appIcon = nullptr;
// Destroyed at exit in reverse order: the Agent, the state-change log, the snapshot.
std::optional<StatusSnapshot> shown;
StateChangeLog stateChangeLog;
std::unique_ptr<Agent> agentInstance;
ErrorBoxes errorBoxes;
// Why WM_CREATE failed; the teardown that follows it changes the last error.
DWORD controlsFailure = ERROR_SUCCESS;

int onCreate(HWND window)
{
    mainWindowHandle = window;
    if (!createMainControls(window)) {
        controlsFailure = GetLastError();
        return -1;
    }
    showStatus(StatusSnapshot{});
    return 0;
}

void onDestroy()
{
    if (agentInstance) agentInstance->stop();
    removeTrayIcon();
    shutdownUpdater();
    destroyMainControls();
    errorBoxes.clear();
    shown.reset();
    destroyUiResources();
    PostQuitMessage(0);
}

void takeAgentUpdate(HWND window)
{
    if (!agentInstance) return;
    std::optional<StatusUpdate> update = agentInstance->takeUpdate();
    if (!update) return;
    shown = std::move(update->status);
    showStatus(*shown);
    stateChangeLog.observe(*shown);
    setTrayTip(trayTipText(*shown));
    std::vector<std::wstring> texts;
    for (const std::string& message : update->messages)
        texts.push_back(utf8ToWide(message));
    errorBoxes.show(window, texts);
}

void onDeleteCommand()
{
    if (!shown || !shown->hasSpray || shown->gameState != GameState::NotRunning) return;
    const StatusSnapshot seen = *shown; // newer updates may arrive while the question is open
    if (shellCalls().messageBox(mainWindowHandle, L"Delete this spray from Team Fortress 2 and Kestrava?",
                                MB_ICONQUESTION | MB_YESNO) == IDYES)
        postToAgent(AgentCommand{CommandKind::DeleteSpray, seen.gameDir, seen.sprayHash});
}

void onLoginCommand()
{
    const bool signOut = shown && (shown->signedIn || shown->loginPending);
    postToAgent(AgentCommand{signOut ? CommandKind::SignOut : CommandKind::SignIn, {}, {}});
}

void onCommand(HWND window, UINT id)
{
    switch (id) {
    case IDC_CREATE:
        sprayui::runCreateCommand(mainWindow(), shownStatus(), [] {
            postToAgent(AgentCommand{CommandKind::Refresh, {}, {}});
        });
        break;
    case IDC_DELETE:
        onDeleteCommand();
        break;
    case IDC_LOGIN:
        onLoginCommand();
        break;
    case ID_TRAY_OPEN:
        showMainWindow();
        break;
    case ID_TRAY_CHECK_UPDATES:
        checkForUpdatesWithUi();
        break;
    case ID_TRAY_AUTO_CHECK:
        toggleAutoCheck();
        break;
    case ID_TRAY_ABOUT:
        // Over the editor while it is open: a dialog enables its owner when it
        // ends, and the main window must stay disabled under the editor.
        showAboutDialog(topModalWindow(mainWindow()));
        break;
    case ID_TRAY_QUIT:
        DestroyWindow(window);
        break;
    default:
        break;
    }
}

void onTrayNotify(HWND window, UINT mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        showMainWindow();
        break;
    case WM_RBUTTONUP:
        showTrayMenu(window);
        break;
    default:
        break;
    }
}

void onDpiChanged(HWND window, const RECT& suggested)
{
    applyWindowDpi(window);
    scaleDeleteTip();
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window, nullptr, TRUE);
}

} // namespace

bool registerMainWindowClass(HINSTANCE instance, HICON icon)
{
    appIcon = icon;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = mainWindowProc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = kMainWindowClass;
    return RegisterClassExW(&wc) != 0;
}

HWND createMainWindow(HINSTANCE instance)
{
    RECT rect{0, 0, scaleForDpi(kClientWidth), scaleForDpi(kClientHeight)};
    AdjustWindowRect(&rect, kMainWindowStyle, FALSE);
    controlsFailure = ERROR_SUCCESS;
    mainWindowHandle =
        CreateWindowExW(0, kMainWindowClass, L"Kestrava", kMainWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
    if (!mainWindowHandle && controlsFailure != ERROR_SUCCESS) SetLastError(controlsFailure);
    return mainWindowHandle;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (taskbarCreatedMessage != 0 && message == taskbarCreatedMessage) {
        addTrayIcon(window, appIcon);
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        return onCreate(window);
    case WM_DESTROY:
        onDestroy();
        return 0;
    case WM_SIZE:
        layoutMainControls(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(window, &ps);
        paintMainWindow(dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_CLOSE:
        ShowWindow(window, SW_HIDE);
        return 0;
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, backgroundBrush());
        return 1;
    }
    case WM_COMMAND:
        onCommand(window, LOWORD(wParam));
        return 0;
    case WM_UPDATER_QUIT:
        DestroyWindow(window);
        return 0;
    case WM_TIMER:
        if (wParam == IDT_UPDATE_CHECK) onUpdateTimer();
        return 0;
    case WM_CTLCOLORSTATIC:
        colorStatusLabel(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        return reinterpret_cast<LRESULT>(backgroundBrush());
    case WM_MOUSEMOVE:
        trackDeleteTip(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_MOUSELEAVE:
        hideDeleteTip();
        return 0;
    case WM_DPICHANGED:
        onDpiChanged(window, *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_TRAY_NOTIFY:
        onTrayNotify(window, LOWORD(lParam));
        return 0;
    case WM_AGENT_UPDATE:
        takeAgentUpdate(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND mainWindow() { return mainWindowHandle; }

void showMainWindow()
{
    ShowWindow(mainWindowHandle, SW_SHOW);
    // While the editor, About or a dialog is open over the main window, the
    // keyboard goes to the topmost of them, as when the user clicks the
    // disabled main window.
    bringTopModalWindowForward(mainWindowHandle);
}

void setAgent(std::unique_ptr<Agent> agent) { agentInstance = std::move(agent); }
std::unique_ptr<Agent> takeAgent() { return std::move(agentInstance); }

void postToAgent(AgentCommand command)
{
    if (agentInstance) agentInstance->post(std::move(command));
}

std::function<void()> notifyUi(HWND window)
{
    return [window] { PostMessageW(window, WM_AGENT_UPDATE, 0, 0); };
}

const std::optional<StatusSnapshot>& shownStatus() { return shown; }

HWND openMainWindow(HINSTANCE instance)
{
    const auto fail = [](const char* text) -> HWND {
        logWinError(text, GetLastError());
        destroyUiResources();
        return nullptr;
    };
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    createUiResources();
    const HICON icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
    if (!registerMainWindowClass(instance, icon)) return fail("register class failed");
    if (!registerPreviewClass(instance)) return fail("register preview class failed");
    const HWND window = createMainWindow(instance);
    if (!window) return fail("create window failed");
    applyWindowDpi(window);
    scaleDeleteTip();
    fitClientSize(window);
    addTrayIcon(window, icon);
    ShowWindow(window, SW_SHOW);
    return window;
}

void runMessageLoop(HWND window)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

int runAgentProgram(HINSTANCE instance)
{
    const HANDLE created = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
    const DWORD createError = GetLastError();
    const UniqueKernelHandle mutex(created);
    if (!mutex || createError == ERROR_ALREADY_EXISTS) {
        writeLog(LogCategory::Agent, "already running");
        return 0;
    }
    const HWND window = openMainWindow(instance);
    if (!window) return 1;
    setAgent(std::make_unique<Agent>([client = std::make_shared<etw::Client>()] { return client->poll(); },
                                     notifyUi(window)));
    initUpdater(window);
    runMessageLoop(window);
    takeAgent().reset();
    ReleaseMutex(mutex.get());
    // A job that Quit could not stop would hold the process for minutes. All
    // else has ended, and exports are written whole on this thread, so nothing
    // is lost; the runtime's exit is skipped, as it would stop that thread
    // wherever it is and could then wait for ever on a lock it holds.
    if (sprayui::editorJobStillRunning()) TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

} // namespace kestrava
