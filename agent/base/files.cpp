#include "agent/base/files.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "agent/base/handle.h"
#include "agent/base/hex.h"

namespace kestrava {
namespace {

void setWindowsError(std::error_code& ec, DWORD error)
{
    ec = error == 0 ? std::make_error_code(std::errc::io_error)
                    : std::error_code(static_cast<int>(error), std::system_category());
}

// Creates a new file, writes the whole buffer in one call and flushes it. A
// failure after creation removes the file again.
bool createWriteFlush(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::error_code& ec)
{
    UniqueKernelHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        setWindowsError(ec, GetLastError());
        return false;
    }
    bool ok = false;
    if (bytes.size() > MAXDWORD) {
        SetLastError(ERROR_FILE_TOO_LARGE);
    } else {
        DWORD written = 0;
        const DWORD length = static_cast<DWORD>(bytes.size());
        SetLastError(0);
        ok = WriteFile(file.get(), bytes.data(), length, &written, nullptr) && written == length &&
             FlushFileBuffers(file.get());
    }
    if (!ok) setWindowsError(ec, GetLastError());
    file.reset();
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

} // namespace

bool isAbsenceError(std::uint32_t windowsError)
{
    switch (windowsError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;
    }
}

bool pathExists(const std::filesystem::path& path)
{
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    if (isAbsenceError(error)) return false;
    throw std::filesystem::filesystem_error("exists", path,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

bool pathExistsOrAbsent(const std::filesystem::path& path) noexcept
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool deleteFileIfPresent(const std::filesystem::path& path, std::error_code& ec)
{
    ec.clear();
    if (DeleteFileW(path.c_str())) return true;
    DWORD error = GetLastError();
    if (isAbsenceError(error)) return true;
    if (error == ERROR_ACCESS_DENIED) {
        // A read-only file refuses deletion until the attribute is cleared.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            if (DeleteFileW(path.c_str())) return true;
            error = GetLastError();
            SetFileAttributesW(path.c_str(), attributes); // leave the file as it was
            if (isAbsenceError(error)) return true;
        }
    }
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return false;
}

ReadFileCall& fileReadCall()
{
    static ReadFileCall call = &ReadFile;
    return call;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path)
{
    UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return std::nullopt;
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, MAXDWORD));
        DWORD got = 0;
        if (!fileReadCall()(file.get(), content.data() + done, chunk, &got, nullptr) || got == 0) return std::nullopt;
        done += got;
    }
    return content;
}

std::string readFileToString(const std::filesystem::path& path) { return readWholeFile(path).value_or(std::string()); }

bool writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, std::error_code& ec)
{
    ec.clear();
    const std::filesystem::path temporary = target.parent_path() / ("kestrava-" + randomHex32() + ".tmp");
    if (!createWriteFlush(temporary, bytes, ec)) return false;
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        setWindowsError(ec, GetLastError());
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::error_code& ec)
{
    ec.clear();
    return createWriteFlush(path, bytes, ec);
}

std::int64_t fileTimeTicks(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FileStamp FileStamp::of(const std::filesystem::path& path)
{
    FileStamp stamp;
    if (path.empty()) return stamp;
    // Opening follows links, so the stamp is the target's.
    const UniqueKernelHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME written{};
    LARGE_INTEGER size{};
    if (!file || !GetFileTime(file.get(), nullptr, nullptr, &written)) return stamp;
    stamp.lastWriteTime = fileTimeTicks(written);
    if (GetFileSizeEx(file.get(), &size)) {
        stamp.size = static_cast<std::uint64_t>(size.QuadPart);
        stamp.exists = true;
    }
    return stamp;
}

std::int64_t lastWriteTicks(const std::filesystem::path& path)
{
    const FileStamp stamp = FileStamp::of(path);
    return stamp.exists ? stamp.lastWriteTime : 0;
}

} // namespace kestrava
