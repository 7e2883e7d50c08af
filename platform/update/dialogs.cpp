// The task dialogs through which the user sees the outcome of a check and
// answers an offer.

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <mutex>
#include <set>

#include "platform/update/text.h"
#include "platform/update/updater.h"

namespace kestrava::update {

namespace {

constexpr wchar_t kTitle[] = L"Kestrava";
constexpr int kInstallButton = 100;
constexpr int kLaterButton = 101;

// The dialogs open now, so that dismiss can close them from another thread.
class Dialogs {
public:
    int show(TASKDIALOGCONFIG& config)
    {
        config.pfCallback = &Dialogs::callback;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
        int pressed = IDCANCEL;
        if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return IDCANCEL;
        return pressed;
    }

    void dismissAll()
    {
        std::lock_guard lock(mutex_);
        dismissed_ = true;
        for (HWND window : open_)
            PostMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
    }

private:
    static HRESULT CALLBACK callback(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data)
    {
        auto* self = reinterpret_cast<Dialogs*>(data);
        std::lock_guard lock(self->mutex_);
        if (notification == TDN_CREATED) {
            self->open_.insert(window);
            if (self->dismissed_) PostMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
        } else if (notification == TDN_DESTROYED) {
            self->open_.erase(window);
        }
        return S_OK;
    }

    std::mutex mutex_;
    std::set<HWND> open_;
    bool dismissed_ = false;
};

TASKDIALOGCONFIG baseConfig(const std::wstring& heading, const std::wstring& detail)
{
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = kTitle;
    config.pszMainInstruction = heading.c_str();
    config.pszContent = detail.c_str();
    return config;
}

} // namespace

Ui dialogUi()
{
    auto dialogs = std::make_shared<Dialogs>();
    Ui ui;
    ui.log = [](const std::string& line) { OutputDebugStringW(utf8ToWide("Kestrava " + line + "\n").c_str()); };
    ui.notify = [dialogs](Notice kind, const std::string& heading, const std::string& detail) {
        const std::wstring wideHeading = utf8ToWide(heading);
        const std::wstring wideDetail = utf8ToWide(detail);
        TASKDIALOGCONFIG config = baseConfig(wideHeading, wideDetail);
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.pszMainIcon = kind == Notice::Error ? TD_ERROR_ICON : TD_INFORMATION_ICON;
        dialogs->show(config);
    };
    ui.offer = [dialogs](const Release& release, const std::string& currentVersion) {
        const std::wstring heading = utf8ToWide("Kestrava " + release.displayVersion + " is available.");
        const std::wstring detail =
            utf8ToWide("You have version " + currentVersion + ". Kestrava closes while the new version installs.");
        static constexpr TASKDIALOG_BUTTON kButtons[] = {{kInstallButton, L"Install"}, {kLaterButton, L"Later"}};
        TASKDIALOGCONFIG config = baseConfig(heading, detail);
        config.pszMainIcon = TD_INFORMATION_ICON;
        config.pButtons = kButtons;
        config.cButtons = ARRAYSIZE(kButtons);
        config.nDefaultButton = kInstallButton;
        return dialogs->show(config) == kInstallButton;
    };
    ui.dismiss = [dialogs] { dialogs->dismissAll(); };
    return ui;
}

} // namespace kestrava::update
