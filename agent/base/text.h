#pragma once
// Conversions between UTF-8 (log, network and file texts), UTF-16 (window
// texts and paths) and the narrow texts of a Windows code page.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrava {

// UTF-8 to UTF-16 and back. Malformed sequences become U+FFFD; the result is
// empty only for an empty input or when the converter fails outright.
std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);

inline constexpr std::uint32_t kAnsiCodePage = 0; // CP_ACP

// Narrow texts in a code page. The code page is a parameter so tests can pick
// one whose conversion fails; the program always passes kAnsiCodePage. Both
// throw std::system_error with the platform's text for the failed conversion
// (error 1113 for bytes or characters the code page cannot convert).
std::filesystem::path pathFromCodePage(std::string_view text, std::uint32_t codePage = kAnsiCodePage);
std::string narrowFromWide(std::wstring_view text, std::uint32_t codePage = kAnsiCodePage);

} // namespace kestrava
