/*
 * Converts text between UTF-8, UTF-16 and a Windows code page with MultiByteToWideChar and
 * WideCharToMultiByte. Each conversion makes two passes: one measures the output and one fills a
 * buffer of that size. The UTF-8 pair never throws and signals failure with an empty result. The
 * code-page pair throws std::system_error carrying GetLastError's code, using flags that make
 * invalid or unrepresentable input fail.
 */
#include "agent/base/text.h"

#include <windows.h>

#include <climits>
#include <system_error>

namespace kestrava {

namespace {

[[noreturn]] void throwConversionError()
{
    // Must run straight after the failing call, before anything else can overwrite the thread's
    // last error.
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
}

// The process's code page by number: the flags depend on it, and it may be
// UTF-8.
UINT resolve(std::uint32_t codePage) { return codePage == CP_ACP ? GetACP() : codePage; }

// Invalid bytes and unrepresentable characters must fail, not become
// replacement or best-fit characters. UTF-7 and the symbol page take no flags.
DWORD toWideFlags(UINT codePage) { return codePage == CP_UTF7 || codePage == CP_SYMBOL ? 0 : MB_ERR_INVALID_CHARS; }

// UTF-8 gets WC_ERR_INVALID_CHARS, so unpaired surrogates fail. Other pages get
// WC_NO_BEST_FIT_CHARS, which only stops look-alike substitutions; narrowFromWide's
// default-character check catches the rest.
DWORD toNarrowFlags(UINT codePage)
{
    if (codePage == CP_UTF7 || codePage == CP_SYMBOL) return 0;
    return codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
}

} // namespace

std::wstring utf8ToWide(std::string_view text)
{
    // Lengths are passed as int, so input longer than INT_MAX is answered like empty input rather
    // than truncated.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    // With an explicit length, no terminating NUL is counted or written, so the buffer is exactly
    // the string's length.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) return {};
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    // The second pass's result is not checked; the buffer was sized by the first pass.
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), wide);
    return out;
}

std::string wideToUtf8(std::wstring_view text)
{
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int narrow = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return {};
    std::string out(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), narrow, nullptr, nullptr);
    return out;
}

std::filesystem::path pathFromCodePage(std::string_view text, std::uint32_t requestedCodePage)
{
    if (text.empty()) return {};
    const UINT codePage = resolve(requestedCodePage);
    // Unlike the UTF-8 conversions, oversized input is an error here; empty input still returns an
    // empty path.
    if (text.size() > INT_MAX) throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category());
    const int length = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(codePage, toWideFlags(codePage), text.data(), length, nullptr, 0);
    // A zero count means failure here, because empty input returned earlier.
    if (wide <= 0) throwConversionError();
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    // The filling pass must produce exactly the measured count; any other count throws.
    if (MultiByteToWideChar(codePage, toWideFlags(codePage), text.data(), length, out.data(), wide) != wide)
        throwConversionError();
    return std::filesystem::path(std::move(out));
}

std::string narrowFromWide(std::wstring_view text, std::uint32_t requestedCodePage)
{
    if (text.empty()) return {};
    const UINT codePage = resolve(requestedCodePage);
    if (text.size() > INT_MAX) throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category());
    const int length = static_cast<int>(text.size());
    const DWORD flags = toNarrowFlags(codePage);
    // A character the code page cannot represent would become a default
    // character: treat it as a failed conversion (error 1113).
    BOOL usedDefault = FALSE;
    // Only pages converted with WC_NO_BEST_FIT_CHARS get the pointer; UTF-8 and UTF-7 conversions
    // require it to be null.
    BOOL* usedDefaultOut = flags == WC_NO_BEST_FIT_CHARS ? &usedDefault : nullptr;
    const int narrow = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    if (narrow <= 0) throwConversionError();
    // A character missing from the page sets usedDefault during the measuring pass, so error 1113
    // is thrown before any buffer is allocated.
    if (usedDefault) throw std::system_error(ERROR_NO_UNICODE_TRANSLATION, std::system_category());
    std::string out(static_cast<std::size_t>(narrow), '\0');
    // No default-character pointer on this pass: the first pass has already rejected any
    // substitution.
    if (WideCharToMultiByte(codePage, flags, text.data(), length, out.data(), narrow, nullptr, nullptr) != narrow)
        throwConversionError();
    return out;
}

} // namespace kestrava
