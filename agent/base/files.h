#pragma once
// File helpers of the whole agent: whole-file reads, safe writes, deletes and
// existence tests with the Windows errors that mean "not there".
//
// They report through std::error_code: the system category with the Windows
// error of the failing call, or the generic category for invalid argument
// (22) and input/output error (5).

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrava {

// A text's bytes, for the writers below.
inline std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole file (binary), as readWholeFile reads it; empty when that fails.
std::string readFileToString(const std::filesystem::path& path);

// The file's size, then exactly that many bytes. No value when the file
// cannot be opened, its size cannot be read, or the read fails or ends early
// (a file that shrank meanwhile).
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// The read call the file readers make. The program always uses ReadFile;
// tests swap it to reach read failures that Wine never gives.
using ReadFileCall = BOOL(WINAPI*)(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped);
ReadFileCall& fileReadCall();

// Writes through "kestrava-<32 hex>.tmp" in the target's folder, flushed, then
// renamed over the target. On failure the target is unchanged and no
// temporary file is left.
bool writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, std::error_code& ec);

// Creates a new file (error 80 when it exists, which stays untouched); a
// failed write removes the file again.
bool writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::error_code& ec);

// Deletes a file, also a read-only one; absence counts as success.
bool deleteFileIfPresent(const std::filesystem::path& path, std::error_code& ec);

// File or path not found, bad or lost network path, invalid name, bad path
// name, not a folder.
bool isAbsenceError(std::uint32_t windowsError);

// True when something exists at the path (file or folder). Absence is false;
// any other failure throws std::filesystem::filesystem_error for "exists".
bool pathExists(const std::filesystem::path& path);

// The same, counting every failure as absence.
bool pathExistsOrAbsent(const std::filesystem::path& path) noexcept;

// What a watcher compares to see a file change: last-write time and size, links
// followed. `exists` is false when either cannot be read.
struct FileStamp {
    std::int64_t lastWriteTime = INT64_MIN; // FILETIME ticks
    std::uint64_t size = 0;
    bool exists = false;

    static FileStamp of(const std::filesystem::path& path);
};

// A FILETIME as one signed count of 100 ns ticks.
std::int64_t fileTimeTicks(const FILETIME& time);

// Last-write time of the file (links followed) in FILETIME ticks; 0 when unreadable.
std::int64_t lastWriteTicks(const std::filesystem::path& path);

} // namespace kestrava
