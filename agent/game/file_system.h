#pragma once
// Existence tests with the Windows errors that mean "not there".

#include <cstdint>
#include <filesystem>

namespace kestrava {

// File or path not found, bad or lost network path, invalid name, bad path
// name, not a folder.
bool isAbsenceError(std::uint32_t windowsError);

// True when something exists at the path (file or folder). Absence is false;
// any other failure throws std::filesystem::filesystem_error for "exists".
bool pathExists(const std::filesystem::path& path);

// The same, counting every failure as absence.
bool pathExistsOrAbsent(const std::filesystem::path& path) noexcept;

} // namespace kestrava
