#include "agent/game/game_files.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "agent/game/config_file.h"
#include "agent/game/file_system.h"
#include "platform/kit/vtf.h"

namespace kestrava {

namespace {

constexpr std::string_view kMaterialNameChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_. ";
constexpr std::string_view kMaterialHead = "\"UnlitGeneric\"\n{\n\t\"$basetexture\" \"vgui/logos/";
constexpr std::string_view kMaterialTail =
    "\"\n\t\"$translucent\" \"1\"\n\t\"$ignorez\" \"1\"\n\t\"$vertexcolor\" \"1\"\n\t\"$vertexalpha\" \"1\"\n}\n";

void setWindowsError(std::error_code& ec, DWORD error) {
    ec = error == 0 ? std::make_error_code(std::errc::io_error)
                    : std::error_code(static_cast<int>(error), std::system_category());
}

// Creates a new file, writes the whole buffer in one call and flushes it. A
// failure after creation removes the file again.
bool createWriteFlush(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::error_code& ec) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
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
        ok = WriteFile(file, bytes.data(), length, &written, nullptr) && written == length && FlushFileBuffers(file);
    }
    if (!ok) setWindowsError(ec, GetLastError());
    CloseHandle(file);
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

bool isValidCacheName(std::string_view name) {
    if (name.size() != 8) return false;
    for (const char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Every check of an exported VTF: header, edges, decoded size, and that each
// frame and mip level decodes.
bool isExportableVtf(std::span<const std::uint8_t> vtf) {
    try {
        const kit::ParsedVtf header = kit::parseVtfBytes(vtf, true, false);
        if (!kit::vtfIsValid(header)) return false;
        const std::uint64_t width = kit::vtfWidth(header, 0);
        const std::uint64_t height = kit::vtfHeight(header, 0);
        if (width < 1 || width > kMaxExportEdge || height < 1 || height > kMaxExportEdge) return false;
        if (width * height * kit::vtfFrameCount(header) * 4 > kMaxExportDecodedBytes) return false;

        const kit::ParsedVtf full = kit::parseVtfBytes(vtf, false, false);
        const std::uint16_t frames = kit::vtfFrameCount(full);
        const std::uint8_t mips = kit::vtfMipCount(full);
        if (!kit::vtfIsValid(full) || kit::vtfWidth(full, 0) == 0 || kit::vtfHeight(full, 0) == 0 || frames == 0 ||
            mips == 0)
            return false;
        for (std::uint16_t frame = 0; frame < frames; ++frame)
            for (std::uint8_t mip = 0; mip < mips; ++mip)
                if (kit::vtfImageRgba(full, mip, frame, 0, 0).empty()) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string readFileToString(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
}

std::filesystem::path configuredSprayPath(const std::filesystem::path& gameDir, std::uint32_t codePage) {
    if (gameDir.empty()) return {};
    const std::string value = configuredSprayValue(readFileToString(gameDir / "cfg" / "config.cfg"));
    const std::filesystem::path relative = pathFromCodePage(value, codePage);
    if (!isContainedRelativePath(value)) return {};
    return gameDir / relative;
}

bool deleteConfiguredSpray(const std::filesystem::path& gameDir, std::string* error, std::uint32_t codePage) {
    const auto fail = [error](const char* text) {
        if (error) *error = text;
        return false;
    };
    if (gameDir.empty()) return fail("Team Fortress 2 was not found");
    const std::filesystem::path spray = configuredSprayPath(gameDir, codePage);
    if (spray.empty()) return fail("No spray is configured in TF2");
    std::error_code ec;
    if (!deleteFileIfPresent(spray, ec)) return fail("Could not delete the configured spray");
    return true;
}

std::string buildSprayMaterial(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_not_of(kMaterialNameChars) != std::string::npos)
        throw std::invalid_argument("Invalid material name");
    std::string text;
    text.reserve(kMaterialHead.size() + name.size() + kMaterialTail.size());
    text.append(kMaterialHead).append(name).append(kMaterialTail);
    return text;
}

bool exportSprayFiles(std::span<const std::uint8_t> vtf, const std::filesystem::path& target, std::string& error,
                      std::uint32_t codePage) {
    error.clear();
    const auto fail = [&error](std::string text) {
        error = std::move(text);
        return false;
    };
    if (target.extension() != L".vtf" || target.parent_path().empty()) return fail("Choose a VTF filename");
    if (vtf.empty() || vtf.size() > kSpraySizeLimit)
        return fail("Sprays must be no larger than 512 KiB (524,288 bytes)");
    if (!isExportableVtf(vtf)) return fail("That file is not a valid VTF");

    std::string material;
    try {
        material = buildSprayMaterial(narrowFromWide(target.stem().native(), codePage));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    std::filesystem::path vmtPath = target;
    vmtPath.replace_extension(L".vmt");

    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail("Could not create the export folder");

    const bool vtfExists = pathExists(target);
    const bool vmtExists = pathExists(vmtPath);
    if ((vtfExists && !fileHasContent(target, vtf)) || (vmtExists && !fileHasContent(vmtPath, asBytes(material))))
        return fail("That name is already used by another spray. Choose a different name.");

    return writeSprayFilePair(target, vtf, vtfExists, vmtPath, material, vmtExists, error, writeNewFile);
}

bool writeSprayFilePair(const std::filesystem::path& vtfPath, std::span<const std::uint8_t> vtf, bool vtfExists,
                        const std::filesystem::path& vmtPath, std::string_view vmt, bool vmtExists,
                        std::string& error, NewFileWriter write) {
    std::error_code ec;
    if (!vtfExists && !write(vtfPath, vtf, ec)) {
        error = "Could not write the VTF";
        return false;
    }
    if (!vmtExists && !write(vmtPath, asBytes(vmt), ec)) {
        if (!vtfExists) deleteFileIfPresent(vtfPath, ec);
        error = "Could not write the VMT";
        return false;
    }
    return true;
}

bool fileHasContent(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size != bytes.size()) return false;
    const std::string content = readFileToString(path);
    return content.size() == bytes.size() &&
           std::equal(content.begin(), content.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::filesystem::path cachedSprayPath(const std::filesystem::path& gameDir, std::string_view name) {
    const std::string file = std::string(name) + ".dat";
    return gameDir / "download" / "user_custom" / std::string(name.substr(0, 2)) / file;
}

bool deleteCachedSpray(const std::filesystem::path& gameDir, std::string_view name, std::error_code& ec) {
    ec.clear();
    if (!isValidCacheName(name)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    const std::filesystem::path files[] = {
        cachedSprayPath(gameDir, name),
        gameDir / "materials" / "temp" / (std::string(name) + ".vtf"),
    };
    for (const auto& file : files) {
        std::error_code fileError;
        if (!deleteFileIfPresent(file, fileError) && !ec) ec = fileError;
    }
    return !ec;
}

std::string randomHex32() {
    constexpr char kHex[] = "0123456789abcdef";
    std::random_device source;
    std::string hex;
    hex.reserve(32);
    for (int i = 0; i < 4; ++i) {
        std::uint32_t n = source();
        for (int digit = 0; digit < 8; ++digit, n >>= 4) hex.push_back(kHex[n & 0xf]);
    }
    return hex;
}

bool writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         std::error_code& ec) {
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

bool writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::error_code& ec) {
    ec.clear();
    return createWriteFlush(path, bytes, ec);
}

} // namespace kestrava
