#pragma once
// Conversions between narrow texts in a Windows code page and wide paths.
// The code page is a parameter so tests can pick one whose conversion fails;
// the program always passes kAnsiCodePage.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrava {

inline constexpr std::uint32_t kAnsiCodePage = 0; // CP_ACP

// Throw std::system_error whose text is the platform's text for the failed
// conversion (error 1113 for bytes or characters the code page cannot
// convert).
std::filesystem::path pathFromCodePage(std::string_view text, std::uint32_t codePage = kAnsiCodePage);
std::string narrowFromWide(std::wstring_view text, std::uint32_t codePage = kAnsiCodePage);

} // namespace kestrava
