/*
 * Locates, deletes and exports the game's spray files. configuredSprayPath reads cfg/config.cfg
 * under the game folder and turns its cl_logofile value into a path only when that value stays
 * inside the folder; deleteConfiguredSpray builds on it. exportSprayFiles validates a VTF and
 * derives the material text from the target's stem. It refuses to overwrite existing files with
 * different content, then writes the missing files through writeSprayFilePair, which removes its
 * own VTF when the VMT write fails. deleteCachedSpray removes a named spray's two cached copies.
 */
#include "agent/game/game_files.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "agent/game/config_file.h"
#include "agent/base/files.h"
#include "agent/base/hex.h"
#include "platform/kit/vtf.h"
#include "spray/limits.h"

namespace kestrava {

namespace {

// Letters, digits, '-', '_', '.' and space only: no quote or line feed can end the material's
// quoted texture string early.
constexpr std::string_view kMaterialNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_. ";
constexpr std::string_view kMaterialHead = "\"UnlitGeneric\"\n{\n\t\"$basetexture\" \"vgui/logos/";
constexpr std::string_view kMaterialTail =
    "\"\n\t\"$translucent\" \"1\"\n\t\"$ignorez\" \"1\"\n\t\"$vertexcolor\" \"1\"\n\t\"$vertexalpha\" \"1\"\n}\n";

// Every check of an exported VTF: header, edges, decoded size, and that each
// frame and mip level decodes.
bool isExportableVtf(std::span<const std::uint8_t> vtf)
{
    try {
        // The bytes are parsed twice with different flags: first the header and edge checks, then
        // the full decode. An exception from either parse means the file is refused.
        const kit::ParsedVtf header = kit::parseVtfBytes(vtf, true, false);
        if (!kit::vtfIsValid(header)) return false;
        const std::uint64_t width = kit::vtfWidth(header, 0);
        const std::uint64_t height = kit::vtfHeight(header, 0);
        if (width < 1 || width > sprayui::kMaxSprayEdge || height < 1 || height > sprayui::kMaxSprayEdge) return false;
        // Four bytes per decoded pixel: a 256×256 spray with 4 frames gives 256·256·4·4 =
        // 1,048,576 bytes, compared with kDecodedLimit.
        if (width * height * kit::vtfFrameCount(header) * 4 > sprayui::kDecodedLimit) return false;

        const kit::ParsedVtf full = kit::parseVtfBytes(vtf, false, false);
        return kit::vtfWidth(full, 0) != 0 && kit::vtfHeight(full, 0) != 0 && kit::vtfDecodesWhole(full);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::filesystem::path configuredSprayPath(const std::filesystem::path& gameDir, std::uint32_t codePage)
{
    if (gameDir.empty()) return {};
    const std::string value = configuredSprayValue(readFileToString(gameDir / "cfg" / "config.cfg"));
    // The conversion comes before the containment check, so a value the code page cannot convert
    // throws std::system_error to the caller, whatever the check would decide.
    const std::filesystem::path relative = pathFromCodePage(value, codePage);
    // The check runs on the narrow value, in which separators are already '/'.
    if (!isContainedRelativePath(value)) return {};
    return gameDir / relative;
}

bool deleteConfiguredSpray(const std::filesystem::path& gameDir, std::string* error, std::uint32_t codePage)
{
    // error may be null; then only false is returned.
    const auto fail = [error](const char* text) {
        if (error) *error = text;
        return false;
    };
    if (gameDir.empty()) return fail("Team Fortress 2 was not found");
    const std::filesystem::path spray = configuredSprayPath(gameDir, codePage);
    if (spray.empty()) return fail("No spray is configured in TF2");
    std::error_code ec;
    // A spray that is already absent counts as deleted; the error code is dropped and only the
    // fixed text is reported.
    if (!deleteFileIfPresent(spray, ec)) return fail("Could not delete the configured spray");
    return true;
}

std::string buildSprayMaterial(const std::string& name)
{
    // "." and ".." pass the character set but would name folders, so they are refused separately.
    if (name.empty() || name == "." || name == ".." || name.find_first_not_of(kMaterialNameChars) != std::string::npos)
        throw std::invalid_argument("Invalid material name");
    std::string text;
    text.reserve(kMaterialHead.size() + name.size() + kMaterialTail.size());
    text.append(kMaterialHead).append(name).append(kMaterialTail);
    return text;
}

bool exportSprayFiles(std::span<const std::uint8_t> vtf, const std::filesystem::path& target, std::string& error,
                      std::uint32_t codePage)
{
    error.clear();
    const auto fail = [&error](std::string text) {
        error = std::move(text);
        return false;
    };
    if (target.extension() != L".vtf" || target.parent_path().empty()) return fail("Choose a VTF filename");
    if (vtf.empty() || vtf.size() > sprayui::kSpraySizeLimit)
        return fail("Sprays must be no larger than 512 KiB (524,288 bytes)");
    if (!isExportableVtf(vtf)) return fail("That file is not a valid VTF");

    std::string material;
    try {
        // The material names the stem in its narrow form. A stem the code page cannot convert, or
        // one with a character outside the allowed set, fails the export with that exception's
        // text.
        material = buildSprayMaterial(narrowFromWide(target.stem().native(), codePage));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    std::filesystem::path vmtPath = target;
    // The VMT sits beside the VTF with the same stem: "my spray.vtf" pairs with "my spray.vmt".
    vmtPath.replace_extension(L".vmt");

    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail("Could not create the export folder");

    // pathExists throws filesystem_error for failures other than absence, and that exception
    // reaches the caller.
    const bool vtfExists = pathExists(target);
    const bool vmtExists = pathExists(vmtPath);
    // Existing files with identical content are accepted and left untouched, so exporting the same
    // spray twice succeeds. Any differing file stops the export before anything is written.
    if ((vtfExists && !fileHasContent(target, vtf)) || (vmtExists && !fileHasContent(vmtPath, asBytes(material))))
        return fail("That name is already used by another spray. Choose a different name.");

    return writeSprayFilePair(target, vtf, vtfExists, vmtPath, material, vmtExists, error, writeNewFile);
}

bool writeSprayFilePair(const std::filesystem::path& vtfPath, std::span<const std::uint8_t> vtf, bool vtfExists,
                        const std::filesystem::path& vmtPath, std::string_view vmt, bool vmtExists, std::string& error,
                        NewFileWriter write)
{
    std::error_code ec;
    // Only files that were absent are written, through the writer passed in.
    if (!vtfExists && !write(vtfPath, vtf, ec)) {
        error = "Could not write the VTF";
        return false;
    }
    if (!vmtExists && !write(vmtPath, asBytes(vmt), ec)) {
        // The VTF is removed only when this call created it; the deletion's own error is ignored.
        if (!vtfExists) deleteFileIfPresent(vtfPath, ec);
        error = "Could not write the VMT";
        return false;
    }
    return true;
}

bool fileHasContent(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Comparing sizes first rejects a file of another length without reading it.
    if (ec || size != bytes.size()) return false;
    const std::optional<std::string> content = readWholeFile(path);
    // The length is checked again after reading, since the file may change between the two steps.
    return content && content->size() == bytes.size() &&
           std::equal(content->begin(), content->end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool deleteCachedSpray(const std::filesystem::path& gameDir, std::string_view name, std::error_code& ec)
{
    ec.clear();
    // Names that isCacheName refuses are rejected before any path is built.
    if (!isCacheName(name)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    const std::filesystem::path files[] = {
        cachedSprayPath(gameDir, name),
        gameDir / "materials" / "temp" / (std::string(name) + ".vtf"),
    };
    // Both files are tried even when the first fails; ec keeps the first error, and missing files
    // count as deleted.
    for (const auto& file : files) {
        std::error_code fileError;
        if (!deleteFileIfPresent(file, fileError) && !ec) ec = fileError;
    }
    return !ec;
}

} // namespace kestrava
