#include "platform/update/installer_folder.h"

#include <objbase.h>
#include <shellapi.h>
#include <sodium.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/update/text.h"

namespace kestrava::update {

namespace {

constexpr wchar_t kInstallerName[] = L"KestravaSetup.exe";
constexpr wchar_t kFolderPrefix[] = L"Kestrava-update-";
constexpr std::size_t kFolderHexDigits = 16;
// The shell starts no program by a path of MAX_PATH characters or more.
constexpr std::size_t kLongestStartPath = MAX_PATH - 1;
// What an install adds to the temporary folder's path: its folder and the
// installer, each after a separator.
constexpr std::size_t kInstallPathLength =
    1 + std::size(kFolderPrefix) - 1 + kFolderHexDigits + 1 + std::size(kInstallerName) - 1;
constexpr ULONG kSharingAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The held folder: listable, no delete access, shared for reading and
// writing but not deletion, so that nobody can rename or remove it.
constexpr ACCESS_MASK kFolderLockAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kFolderLockSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// What deletes: a read-only file is made writable first.
constexpr ACCESS_MASK kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

std::string withError(const char* what, DWORD code)
{
    return std::string(what) + " (error " + std::to_string(code) + ")";
}

// Opens or creates `name` in the folder that `folder` holds, relative to
// that handle, so that nothing that happens to the names above it matters.
// A link in its place is opened as the link where the system knows links;
// Wine follows it, which the callers' checks of the final path catch. An
// empty name opens again what `folder` holds.
KernelHandle openIn(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, DWORD& error)
{
    UNICODE_STRING unicodeName;
    unicodeName.Buffer = const_cast<wchar_t*>(name.data());
    unicodeName.Length = unicodeName.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                     disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    error = NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status);
    return KernelHandle(NT_SUCCESS(status) ? handle : nullptr);
}

// Opens an existing `path`, sharing everything, as one that only looks.
KernelHandle openSharingAll(const wchar_t* path, DWORD access, DWORD flags)
{
    const HANDLE handle = CreateFileW(path, access, kSharingAll, nullptr, OPEN_EXISTING, flags, nullptr);
    return KernelHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Whether `a` and `b` hold the same file or folder.
bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// Opens what `handle` holds again, through the handle, as ReOpenFile does.
// Wine opens it again by its name, so what it opens is checked to be the
// same: when it is not, the result is empty and `error` 0.
KernelHandle reopen(HANDLE handle, ACCESS_MASK access, ULONG share, DWORD& error)
{
    KernelHandle again = openIn(handle, {}, access, share, FILE_OPEN, 0, error);
    if (again && !sameFile(again.get(), handle)) again.reset();
    return again;
}

// Why `reopen` gave nothing: its error, or that it found something else.
std::string reopenFailure(const char* what, DWORD error)
{
    return error ? withError(what, error) : "something else took its place";
}

// Whether `path`, opened now without following a link at its end, is the
// file that `file` holds. Under Wine a handle's final path is the name it
// was opened by, whatever was renamed above it since.
bool leadsTo(const std::wstring& path, HANDLE file)
{
    const KernelHandle there = openSharingAll(path.c_str(), FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
    return there && sameFile(there.get(), file);
}

// `path` without separators at its end, even for a drive's root.
std::wstring withoutSeparatorAtEnd(std::wstring path)
{
    while (path.ends_with(L'\\'))
        path.pop_back();
    return path;
}

std::wstring inside(const std::wstring& folder, std::wstring_view name) { return folder + L"\\" + std::wstring(name); }

// `path` without the long-path prefix (\\?\UNC\ becomes \\) and without
// separators at its end: the form the shell takes.
std::wstring plainPath(std::wstring_view path)
{
    if (path.starts_with(L"\\\\?\\UNC\\")) return withoutSeparatorAtEnd(L"\\\\" + std::wstring(path.substr(8)));
    if (path.starts_with(L"\\\\?\\")) return withoutSeparatorAtEnd(std::wstring(path.substr(4)));
    return withoutSeparatorAtEnd(std::wstring(path));
}

// Paths compare as the file system does: without regard to case.
bool samePath(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The final path of what `handle` holds, in the form that `flags` names;
// empty on failure, with the error left for GetLastError.
std::wstring finalPath(const FileCalls& calls, HANDLE handle, DWORD flags)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = calls.finalPath(handle, path.data(), static_cast<DWORD>(path.size()), flags);
        if (length == 0) return {};
        if (length < path.size()) return path.substr(0, length);
        path.resize(length);
    }
}

// Where `handle` leads, in the form that is compared: the NT form
// (\Device\...), which can be read on every volume, while the drive-letter
// form cannot on volumes that the mount manager does not know (RAM disks)
// or on letters made by DefineDosDevice. Empty on failure, as finalPath.
std::wstring locationOf(const FileCalls& calls, HANDLE handle)
{
    return withoutSeparatorAtEnd(finalPath(calls, handle, VOLUME_NAME_NT));
}

// Where `handle` leads in drive-letter form, as the shell takes it; empty
// where that form cannot be read.
std::wstring drivePathOf(const FileCalls& calls, HANDLE handle)
{
    return plainPath(finalPath(calls, handle, VOLUME_NAME_DOS));
}

// Why what `handle` holds is not a plain folder (or file), no link of any
// kind, at `location`, or empty. Under Wine, which opens what a link leads
// to, its location is where the link led.
std::string whyNotPlainAt(const FileCalls& calls, HANDLE handle, bool folder, const std::wstring& location)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return withError("its attributes could not be read", GetLastError());
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link";
    if (((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder)
        return folder ? "it is not a folder" : "it is a folder";
    const std::wstring actual = locationOf(calls, handle);
    if (actual.empty()) return withError("its path could not be read", GetLastError());
    if (!samePath(actual, location)) return "it is at " + wideToUtf8(actual);
    return {};
}

// Marks what `handle` holds to be deleted when its last handle closes: a
// folder only when it is empty. A read-only one is made writable first, as
// nothing else could delete it.
void deleteOnClose(HANDLE handle)
{
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        const DWORD kept = basic.FileAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
        FILE_BASIC_INFO writable{}; // times of zero stay as they are
        writable.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &writable, sizeof writable);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Deletes what `own` holds, through a handle opened again from it.
void deleteThrough(HANDLE own)
{
    DWORD error = 0;
    if (const KernelHandle deleting = reopen(own, kDeleteAccess, kSharingAll, error)) deleteOnClose(deleting.get());
}

// The temporary folder, held open while the library makes or lists in it,
// sharing everything. A link on the way to it is the user's own set-up, so
// it is followed.
struct TemporaryFolder {
    KernelHandle handle;
    std::wstring path;     // in drive-letter form, to list and start by
    std::wstring location; // as locationOf gives it, to compare with
};

std::optional<TemporaryFolder> openTemporaryFolder(const FileCalls& calls, std::string& error)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        error = withError("no temporary folder", GetLastError());
        return std::nullopt;
    }
    TemporaryFolder folder{
        openSharingAll(temp, FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_FLAG_BACKUP_SEMANTICS), {}, {}};
    if (!folder.handle) {
        error = withError("could not open the temporary folder", GetLastError());
        return std::nullopt;
    }
    folder.location = locationOf(calls, folder.handle.get());
    if (folder.location.empty()) {
        error = withError("could not read the temporary folder's path", GetLastError());
        return std::nullopt;
    }
    // Where the drive-letter form of its final path cannot be read, the
    // name it was given still leads to it.
    folder.path = drivePathOf(calls, folder.handle.get());
    if (folder.path.empty()) folder.path = plainPath(temp);
    return folder;
}

// Why no installer could be started from a folder made in `temp`, or empty.
std::string whyNoStartFrom(const TemporaryFolder& temp)
{
    if (temp.path.size() + kInstallPathLength <= kLongestStartPath) return {};
    return "the temporary folder's path is too long to start an installer from (" + std::to_string(temp.path.size()) +
           " characters, at most " + std::to_string(kLongestStartPath - kInstallPathLength) + ")";
}

// Only names this library makes: the prefix and 16 lower-case hex digits.
bool isInstallerFolderName(std::wstring_view name)
{
    const std::wstring_view prefix = kFolderPrefix;
    if (name.size() != prefix.size() + kFolderHexDigits || name.substr(0, prefix.size()) != prefix) return false;
    return name.substr(prefix.size()).find_first_not_of(L"0123456789abcdef") == std::wstring_view::npos;
}

std::wstring newFolderName()
{
    std::array<unsigned char, kFolderHexDigits / 2> random;
    randombytes_buf(random.data(), random.size());
    char hex[2 * random.size() + 1];
    sodium_bin2hex(hex, sizeof hex, random.data(), random.size());
    return kFolderPrefix + utf8ToWide(hex);
}

// Writes all of `bytes` through `file`; the failure, or empty.
std::string writeAll(const FileCalls& calls, HANDLE file, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD done = 0;
        if (!calls.write(file, bytes.data() + written, chunk, &done, nullptr) || done == 0)
            return withError("could not write it", GetLastError());
        written += done;
    }
    return {};
}

// Whether the file behind `file` holds exactly `bytes`.
bool holdsExactly(HANDLE file, const std::string& bytes)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) return false;
    std::vector<char> chunk(1u << 20);
    std::size_t compared = 0;
    while (compared < bytes.size()) {
        DWORD read = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - compared, chunk.size()));
        if (!ReadFile(file, chunk.data(), wanted, &read, nullptr) || read == 0 ||
            bytes.compare(compared, read, chunk.data(), read) != 0)
            return false;
        compared += read;
    }
    return true;
}

// Through the shell, so that an installer that needs administrator rights
// gets the elevation prompt instead of failing.
bool startProgram(const std::wstring& path)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool started = ShellExecuteExW(&info);
    const DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    SetLastError(error);
    return started;
}

// Deletes the installer and the folder that `name` names in the temporary
// folder, once each is checked by its handle.
void removeLeftover(const FileCalls& calls, const TemporaryFolder& temp, const std::wstring& name)
{
    const std::wstring location = inside(temp.location, name);
    DWORD error = 0;
    const KernelHandle folder = openIn(temp.handle.get(), name, kDeleteAccess | FILE_LIST_DIRECTORY, kFolderLockSharing,
                                       FILE_OPEN, FILE_DIRECTORY_FILE, error);
    if (!folder || !whyNotPlainAt(calls, folder.get(), true, location).empty()) return;
    {
        const KernelHandle installer = openIn(folder.get(), kInstallerName, kDeleteAccess, FILE_SHARE_READ, FILE_OPEN,
                                              FILE_NON_DIRECTORY_FILE, error);
        if (installer && whyNotPlainAt(calls, installer.get(), false, inside(location, kInstallerName)).empty())
            deleteOnClose(installer.get());
    }
    deleteOnClose(folder.get());
}

} // namespace

std::string whyNoInstallerCanStart(const FileCalls& calls)
{
    std::string error;
    const std::optional<TemporaryFolder> temp = openTemporaryFolder(calls, error);
    return temp ? whyNoStartFrom(*temp) : error;
}

std::optional<SavedInstaller> SavedInstaller::save(const std::string& verified, const StepHook& hook,
                                                   const FileCalls& calls, std::string& error)
{
    const std::optional<TemporaryFolder> temp = openTemporaryFolder(calls, error);
    if (!temp) return std::nullopt;
    error = whyNoStartFrom(*temp);
    if (!error.empty()) return std::nullopt;
    const std::wstring name = newFolderName();
    SavedInstaller saved;
    saved.calls_ = calls;
    saved.startPath_ = inside(inside(temp->path, name), kInstallerName);
    DWORD code = 0;
    // Made and held in one step: there is no moment in which another program
    // could put something else in its place.
    saved.folder_.lock =
        openIn(temp->handle.get(), name, kFolderLockAccess, kFolderLockSharing, FILE_CREATE, FILE_DIRECTORY_FILE, code);
    if (!saved.folder_.lock) {
        error = withError("could not make a folder for it", code);
        return std::nullopt;
    }
    saved.folder_.own = reopen(saved.folder_.lock.get(), FILE_READ_ATTRIBUTES, kSharingAll, code);
    if (!saved.folder_.own) {
        error = reopenFailure("could not open its folder again", code);
        saved.folder_.lock.reset();
        removeLeftover(calls, *temp, name);
        return std::nullopt;
    }
    if (hook) hook(Step::FolderMade, inside(temp->path, name));
    const std::wstring location = inside(temp->location, name);
    std::string failure = whyNotPlainAt(calls, saved.folder_.lock.get(), true, location);
    if (!failure.empty())
        failure = "its folder is not the one made: " + failure;
    else
        failure = saved.writeInstaller(verified, inside(location, kInstallerName));
    if (failure.empty()) return saved;
    error = std::move(failure);
    saved.remove();
    return std::nullopt;
}

// Writes `verified` into the held folder and locks it for reading. The lock
// comes from the very handle that wrote it, by way of one that reads
// nothing and so keeps nobody out: no open by name comes between, and
// whatever fails afterwards is this library's own file, deleted through it.
std::string SavedInstaller::writeInstaller(const std::string& verified, const std::wstring& location)
{
    DWORD code = 0;
    {
        const KernelHandle file =
            openIn(folder_.lock.get(), kInstallerName, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
                   FILE_NON_DIRECTORY_FILE, code);
        if (!file) return withError("could not create it", code);
        std::string failure = writeAll(calls_, file.get(), verified);
        if (failure.empty()) {
            installer_.own = reopen(file.get(), FILE_READ_ATTRIBUTES, kSharingAll, code);
            if (!installer_.own) failure = reopenFailure("could not open it again", code);
        }
        if (!failure.empty()) {
            // Closed here, before its folder goes.
            deleteOnClose(file.get());
            return failure;
        }
    }
    // The program loader opens the file for reading only, so the lock can be
    // held through the start; a writer between the write and the lock is
    // caught by reading back through the lock.
    installer_.lock = reopen(installer_.own.get(), GENERIC_READ, FILE_SHARE_READ, code);
    if (!installer_.lock) return reopenFailure("could not lock it", code);
    if (std::string why = whyNotPlainAt(calls_, installer_.lock.get(), false, location); !why.empty())
        return "it is not where it was written: " + why;
    if (!holdsExactly(installer_.lock.get(), verified)) return "it changed after it was written";
    return {};
}

SavedInstaller::Start SavedInstaller::start() const
{
    const std::wstring folder = locationOf(calls_, folder_.lock.get());
    if (folder.empty()) return {false, withError("its folder's path could not be read", GetLastError()), 0};
    const std::wstring installer = locationOf(calls_, installer_.lock.get());
    if (installer.empty()) return {false, withError("its path could not be read", GetLastError()), 0};
    if (!samePath(installer, inside(folder, kInstallerName))) return {false, "it is no longer in its folder", 0};
    std::wstring path = drivePathOf(calls_, installer_.lock.get());
    if (path.empty()) path = startPath_;
    if (!leadsTo(path, installer_.lock.get())) return {false, "its path no longer leads to it", 0};
    if (!startProgram(path)) return {false, {}, GetLastError()};
    return {true, {}, 0};
}

void SavedInstaller::Held::remove()
{
    lock.reset();
    if (own) deleteThrough(own.get());
    own.reset();
}

void SavedInstaller::remove()
{
    // The folder is empty, and can go, once the installer's handles are closed.
    installer_.remove();
    folder_.remove();
}

void removeLeftoverInstallers(const StepHook& hook, const FileCalls& calls)
{
    std::string error;
    const std::optional<TemporaryFolder> temp = openTemporaryFolder(calls, error);
    if (!temp) return;
    WIN32_FIND_DATAW found;
    const HANDLE first = FindFirstFileW(inside(temp->path, std::wstring(kFolderPrefix) + L"*").c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) return;
    const Owned<HANDLE, &FindClose> search(first);
    do {
        if (!isInstallerFolderName(found.cFileName)) continue;
        if (hook) hook(Step::LeftoverListed, inside(temp->path, found.cFileName));
        removeLeftover(calls, *temp, found.cFileName);
    } while (FindNextFileW(search.get(), &found));
}

} // namespace kestrava::update
