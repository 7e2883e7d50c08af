#pragma once
// Files inside the game's tf folder: the configured spray, export and the
// download cache.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "agent/base/files.h"
#include "agent/base/text.h"
#include "agent/game/hashes.h"

namespace kestrava {

// gameDir / the last cl_logofile value of gameDir/cfg/config.cfg, or an
// empty path. Throws std::system_error when the value cannot be converted
// through the code page.
std::filesystem::path configuredSprayPath(const std::filesystem::path& gameDir, std::uint32_t codePage = kAnsiCodePage);

// True when the configured spray no longer exists; otherwise false with a
// text for the user in *error (when not null).
bool deleteConfiguredSpray(const std::filesystem::path& gameDir, std::string* error,
                           std::uint32_t codePage = kAnsiCodePage);

// Writes the VTF and its VMT next to it; true when both are in place. A
// second export of the same bytes under the same name writes nothing.
bool exportSprayFiles(std::span<const std::uint8_t> vtf, const std::filesystem::path& target, std::string& error,
                      std::uint32_t codePage = kAnsiCodePage);

// The last steps of an export: writes whichever of the two files does not
// exist yet with the given create-only writer; a VMT that cannot be written
// removes the VTF written by this call.
using NewFileWriter = bool (*)(const std::filesystem::path&, std::span<const std::uint8_t>, std::error_code&);
bool writeSprayFilePair(const std::filesystem::path& vtfPath, std::span<const std::uint8_t> vtf, bool vtfExists,
                        const std::filesystem::path& vmtPath, std::string_view vmt, bool vmtExists, std::string& error,
                        NewFileWriter write);

// The VMT text for a material under vgui/logos/; throws std::invalid_argument
// ("Invalid material name") for names outside [A-Za-z0-9-_. ], "." and "..".
std::string buildSprayMaterial(const std::string& name);

// True when the file's size and bytes equal the buffer's.
bool fileHasContent(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Deletes the cached spray and materials/temp/<name>.vtf; absence counts as
// deleted. A name that is not 8 lower-case hex digits gives invalid argument.
bool deleteCachedSpray(const std::filesystem::path& gameDir, std::string_view name, std::error_code& ec);

} // namespace kestrava
