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

std::string withError(const char* what, DWORD code)
{
    return std::string(what) + " (error " + std::to_string(code) + ")";
}

// Opens or creates `name` in the folder that `folder` holds, relative to
// that handle, so that nothing that happens to the names above it matters.
// A link in its place is opened as the link where the system knows links;
// Wine follows it, which the callers' checks of the final path catch.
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
    const HANDLE handle = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, flags, nullptr);
    return KernelHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The path the system gives for what `handle` holds, with the long-path
// prefix; empty on failure, with the error left for GetLastError.
std::wstring finalPath(const FileCalls& calls, HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = calls.finalPath(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) return {};
        if (length < path.size()) return path.substr(0, length);
        path.resize(length);
    }
}

// `path` without the long-path prefix (\\?\UNC\ becomes \\) and without
// trailing separators: the form the shell takes, and one in which the
// spellings the system gives of one path compare equal.
std::wstring plainPath(std::wstring_view path)
{
    std::wstring plain;
    if (path.starts_with(L"\\\\?\\UNC\\"))
        plain = L"\\\\" + std::wstring(path.substr(8));
    else if (path.starts_with(L"\\\\?\\"))
        plain = path.substr(4);
    else
        plain = path;
    while (plain.size() > 3 && plain.back() == L'\\')
        plain.pop_back();
    return plain;
}

// Paths compare as the file system does: without regard to case.
bool samePath(std::wstring_view a, std::wstring_view b)
{
    const std::wstring plainA = plainPath(a);
    const std::wstring plainB = plainPath(b);
    return CompareStringOrdinal(plainA.data(), static_cast<int>(plainA.size()), plainB.data(),
                                static_cast<int>(plainB.size()), TRUE) == CSTR_EQUAL;
}

// Whether `handle` holds a plain folder (or file), no link of any kind, and
// the system gives `path` as its final path: under Wine, which opens what a
// link leads to, the final path is where the link led.
bool isPlainAt(const FileCalls& calls, HANDLE handle, bool folder, const std::wstring& path)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder)
        return false;
    const std::wstring final = finalPath(calls, handle);
    return !final.empty() && samePath(final, path);
}

// Whether `path`, opened now without following a link at its end, is the
// file that `file` holds. Under Wine a handle's final path is the name it
// was opened by, whatever was renamed above it since.
bool leadsTo(const std::wstring& path, HANDLE file)
{
    const KernelHandle there = openSharingAll(path.c_str(), FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return there && GetFileInformationByHandle(there.get(), &a) && GetFileInformationByHandle(file, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Marks what `handle` holds to be deleted when its last handle closes: a
// folder only when it is empty.
void deleteOnClose(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// The temporary folder, held open while the library makes or lists in it,
// sharing everything, and its final path. A link on the way to it is the
// user's own set-up, so it is followed.
struct TemporaryFolder {
    KernelHandle handle;
    std::wstring path; // without a separator at the end, even for a drive's root

    std::wstring child(std::wstring_view name) const { return path + L"\\" + std::wstring(name); }
};

std::optional<TemporaryFolder> openTemporaryFolder(const FileCalls& calls, std::string& error)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        error = withError("no temporary folder", GetLastError());
        return std::nullopt;
    }
    TemporaryFolder folder{openSharingAll(temp, FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_FLAG_BACKUP_SEMANTICS), {}};
    if (!folder.handle) {
        error = withError("could not open the temporary folder", GetLastError());
        return std::nullopt;
    }
    folder.path = finalPath(calls, folder.handle.get());
    if (folder.path.empty()) {
        error = withError("could not read the temporary folder's path", GetLastError());
        return std::nullopt;
    }
    while (folder.path.ends_with(L'\\'))
        folder.path.pop_back();
    return folder;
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

// The folder handles of the install and the clean-up: deletable, listable,
// shared for reading and writing but not deletion.
constexpr ACCESS_MASK kFolderAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr ULONG kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Deletes the installer and the folder that `name` names in the temporary
// folder, once each is checked by its handle.
void removeLeftover(const FileCalls& calls, const TemporaryFolder& temp, const std::wstring& name)
{
    const std::wstring folderPath = temp.child(name);
    DWORD error = 0;
    const KernelHandle folder =
        openIn(temp.handle.get(), name, kFolderAccess, kFolderSharing, FILE_OPEN, FILE_DIRECTORY_FILE, error);
    if (!folder || !isPlainAt(calls, folder.get(), true, folderPath)) return;
    {
        const KernelHandle installer = openIn(folder.get(), kInstallerName, DELETE | FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, error);
        if (installer && isPlainAt(calls, installer.get(), false, folderPath + L"\\" + kInstallerName))
            deleteOnClose(installer.get());
    }
    deleteOnClose(folder.get());
}

} // namespace

std::optional<SavedInstaller> SavedInstaller::save(const std::string& verified, const StepHook& hook,
                                                   const FileCalls& calls, std::string& error)
{
    const std::optional<TemporaryFolder> temp = openTemporaryFolder(calls, error);
    if (!temp) return std::nullopt;
    const std::wstring name = newFolderName();
    const std::wstring folderPath = temp->child(name);
    SavedInstaller saved;
    saved.calls_ = calls;
    DWORD code = 0;
    // Made and held in one step: there is no moment in which another program
    // could put something else in its place.
    saved.folder_ =
        openIn(temp->handle.get(), name, kFolderAccess, kFolderSharing, FILE_CREATE, FILE_DIRECTORY_FILE, code);
    if (!saved.folder_) {
        error = withError("could not make a folder for it", code);
        return std::nullopt;
    }
    if (hook) hook(Step::FolderMade, plainPath(folderPath));
    const auto failed = [&](std::string text) {
        error = std::move(text);
        saved.remove();
        return std::nullopt;
    };
    if (!isPlainAt(calls, saved.folder_.get(), true, folderPath))
        return failed("its folder is not the one made (" + wideToUtf8(finalPath(calls, saved.folder_.get())) + ")");

    {
        const KernelHandle file = openIn(saved.folder_.get(), kInstallerName, GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                                         FILE_NON_DIRECTORY_FILE, code);
        if (!file) return failed(withError("could not create it", code));
        if (std::string failure = writeAll(calls, file.get(), verified); !failure.empty()) {
            deleteOnClose(file.get());
            return failed(std::move(failure));
        }
    }
    // The program loader opens the file for reading only, so the lock can be
    // held through the start; a writer between closing and locking is caught
    // by reading back through the lock.
    saved.installer_ = openIn(saved.folder_.get(), kInstallerName, GENERIC_READ | DELETE, FILE_SHARE_READ, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE, code);
    if (!saved.installer_) return failed(withError("could not lock it", code));
    if (!isPlainAt(calls, saved.installer_.get(), false, folderPath + L"\\" + kInstallerName)) {
        saved.installer_.reset(); // someone else's: not to be deleted
        return failed("something else took its place");
    }
    if (!holdsExactly(saved.installer_.get(), verified)) return failed("it changed after it was written");
    return saved;
}

SavedInstaller::Start SavedInstaller::start() const
{
    const std::wstring folder = finalPath(calls_, folder_.get());
    const std::wstring path = finalPath(calls_, installer_.get());
    if (folder.empty() || path.empty()) return {false, withError("its path could not be read", GetLastError()), 0};
    if (!samePath(path, folder + L"\\" + kInstallerName)) return {false, "it is no longer in its folder", 0};
    // The shell takes the plain form of a path that is short enough for it.
    const std::wstring plain = plainPath(path);
    const std::wstring& startPath = plain.size() < MAX_PATH ? plain : path;
    if (!leadsTo(startPath, installer_.get())) return {false, "its path no longer leads to it", 0};
    if (!startProgram(startPath)) return {false, {}, GetLastError()};
    return {true, {}, 0};
}

void SavedInstaller::remove()
{
    // The folder is empty, and can go, once the installer's handle is closed.
    if (installer_) deleteOnClose(installer_.get());
    installer_.reset();
    if (folder_) deleteOnClose(folder_.get());
    folder_.reset();
}

void removeLeftoverInstallers(const StepHook& hook, const FileCalls& calls)
{
    std::string error;
    const std::optional<TemporaryFolder> temp = openTemporaryFolder(calls, error);
    if (!temp) return;
    WIN32_FIND_DATAW found;
    const HANDLE first = FindFirstFileW(temp->child(std::wstring(kFolderPrefix) + L"*").c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) return;
    const Owned<HANDLE, &FindClose> search(first);
    do {
        if (!isInstallerFolderName(found.cFileName)) continue;
        if (hook) hook(Step::LeftoverListed, plainPath(temp->child(found.cFileName)));
        removeLeftover(calls, *temp, found.cFileName);
    } while (FindNextFileW(search.get(), &found));
}

} // namespace kestrava::update
