#pragma once
// The folders under the temporary folder that installers are saved in and
// started from. What the library makes there, starts or deletes, it reaches
// through handles that it holds and has checked, never again by a name that
// another program could have pointed elsewhere in between.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/update/owned.h"

namespace kestrava::update {

// Points between the steps of an install and of the clean-up at which tests
// act as another program of the same user could. `path` is the folder the
// step concerns, or empty.
enum class Step { Verified, FolderMade, LeftoverListed };
using StepHook = std::function<void(Step step, const std::wstring& path)>;

// The system calls through which the library reads final paths and writes
// the installer: tests put in their own to play volumes on which they fail.
struct FileCalls {
    DWORD(WINAPI* finalPath)(HANDLE file, LPWSTR path, DWORD size, DWORD flags) = GetFinalPathNameByHandleW;
    BOOL(WINAPI* write)(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) = WriteFile;
};

// A verified installer, saved in a new folder of its own. Both are held open
// until the object ends: the folder without delete sharing, so that nobody
// can rename or remove it, the installer shared for reading only, so that
// nobody can write, rename or delete it.
class SavedInstaller {
public:
    // Makes the folder, writes `verified` into it and checks that what is
    // held is what was verified. Nothing is left behind on failure, and
    // `error` says why.
    static std::optional<SavedInstaller> save(const std::string& verified, const StepHook& hook, const FileCalls& calls,
                                              std::string& error);

    struct Start {
        bool started = false;
        std::string refusal; // why the checks refused to start it, or empty
        DWORD error = 0;     // why the shell failed to start it
    };
    // Starts the installer by the path read from its handle right before,
    // once that path is checked to lie in the held folder and to lead to the
    // held file, wherever the folder now is.
    Start start() const;

    // Deletes the installer and its folder through the handles.
    void remove();

private:
    KernelHandle folder_;
    KernelHandle installer_;
    FileCalls calls_;
};

// Deletes the installers and folders that earlier installs left under the
// temporary folder: their installers have finished, or fail to delete
// because one still runs. Only a plain folder of the library's name, and in
// it a plain file of the installer's name, is deleted; links of any kind and
// anything else are left alone.
void removeLeftoverInstallers(const StepHook& hook, const FileCalls& calls);

} // namespace kestrava::update
