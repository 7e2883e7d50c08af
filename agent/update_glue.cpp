#include "agent/update_glue.h"

#include <atomic>

#include "agent/base/handle.h"
#include "platform/update/update.h"

namespace kestrava {
namespace {

// Read by the library's thread in onUpdaterShutdownRequest.
std::atomic<HWND> updaterWindow = nullptr;

int allowShutdown() { return 1; }

void startDailyCheck()
{
    SetTimer(updaterWindow, IDT_UPDATE_CHECK, kUpdateCheckMilliseconds, nullptr);
    win_sparkle_check_update_without_ui();
}

} // namespace

bool readAutoCheck()
{
    DWORD value = 1;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kAutoCheckValue, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status != ERROR_SUCCESS || value != 0;
}

void toggleAutoCheck()
{
    const bool wasOn = readAutoCheck();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
        const UniqueRegistryKey owned(key);
        const DWORD value = wasOn ? 0 : 1;
        RegSetValueExW(owned.get(), kAutoCheckValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value));
    }
    if (wasOn)
        KillTimer(updaterWindow, IDT_UPDATE_CHECK);
    else
        startDailyCheck();
}

void initUpdater(HWND window)
{
    updaterWindow = window;
    win_sparkle_set_automatic_check_for_updates(0);
    win_sparkle_set_can_shutdown_callback(allowShutdown);
    win_sparkle_set_shutdown_request_callback(onUpdaterShutdownRequest);
    win_sparkle_init();
    if (readAutoCheck()) startDailyCheck();
}

void onUpdateTimer()
{
    if (readAutoCheck()) win_sparkle_check_update_without_ui();
}

void checkForUpdatesWithUi() { win_sparkle_check_update_with_ui(); }

void shutdownUpdater()
{
    if (const HWND window = updaterWindow.load()) KillTimer(window, IDT_UPDATE_CHECK);
    win_sparkle_cleanup();
    updaterWindow = nullptr;
}

void onUpdaterShutdownRequest()
{
    if (const HWND window = updaterWindow.load()) PostMessageW(window, WM_UPDATER_QUIT, 0, 0);
}

} // namespace kestrava
