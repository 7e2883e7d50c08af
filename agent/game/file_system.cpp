/*
 * Tests for existence and deletes files through the Windows API. It separates errors that mean
 * "not there" from real failures, so callers can treat a missing file as done. deleteFileIfPresent
 * counts a missing file as deleted and retries once after clearing a read-only attribute.
 */
#include "agent/game/file_system.h"

#include <windows.h>

#include <system_error>

#include "agent/game/game_files.h"

namespace kestrava {

bool isAbsenceError(std::uint32_t windowsError) {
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

bool pathExists(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    if (isAbsenceError(error)) return false;
    // Any other error, such as access denied, throws rather than being read as absence.
    throw std::filesystem::filesystem_error("exists", path,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

bool pathExistsOrAbsent(const std::filesystem::path& path) noexcept {
    // Every failure, access denied included, reads as absent.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool deleteFileIfPresent(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    if (DeleteFileW(path.c_str())) return true;
    DWORD error = GetLastError();
    // A file that is already gone counts as deleted, so deleting twice succeeds.
    if (isAbsenceError(error)) return true;
    if (error == ERROR_ACCESS_DENIED) {
        // A read-only file refuses deletion until the attribute is cleared.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // Folders are excluded, so they keep the original access error.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            if (DeleteFileW(path.c_str())) return true;
            error = GetLastError();
            // The attribute is restored only when the retry also fails.
            SetFileAttributesW(path.c_str(), attributes); // leave the file as it was
            if (isAbsenceError(error)) return true;
        }
    }
    // ec holds either the first error or, after the attribute retry, the retry's error.
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return false;
}

} // namespace kestrava
