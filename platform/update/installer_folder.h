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

// Why no installer could be saved and started under the temporary folder
// now, or empty: asked before a download, so that the user hears it before
// waiting for one.
std::string whyNoInstallerCanStart(const FileCalls& calls);

// A verified installer, saved in a new folder of its own. Both are held open
// until the object ends: the folder without delete sharing, so that nobody
// can rename or remove it, the installer shared for reading only, so that
// nobody can write, rename or delete it. Neither is held with delete access,
// which would keep out every reader that does not share deletion: the
// installer reading its own file, a program entering its folder.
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
    // Starts the installer once it is checked to lie in the held folder, by
    // the drive-letter path read from its handle right before (wherever the
    // folder now is), or where that form cannot be read, by the path it was
    // saved at; either must lead to the held file.
    Start start() const;

    // Deletes the installer and its folder through the handles.
    void remove();

private:
    // One thing the library made: `lock` keeps others from changing it while
    // held; `own` reads nothing, so keeps nobody out, and is what it is
    // deleted through once the lock is let go.
    struct Held {
        KernelHandle lock;
        KernelHandle own;
        void remove();
    };

    std::string writeInstaller(const std::string& verified, const std::wstring& location);

    Held folder_;
    Held installer_;
    std::wstring startPath_; // in drive-letter form, as it was saved
    FileCalls calls_;
};

// Deletes the installers and folders that earlier installs left under the
// temporary folder: their installers have finished, or fail to delete
// because one still runs. Only a plain folder of the library's name, and in
// it a plain file of the installer's name, is deleted; links of any kind and
// anything else are left alone.
void removeLeftoverInstallers(const StepHook& hook, const FileCalls& calls);

} // namespace kestrava::update
