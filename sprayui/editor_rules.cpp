/*
 * Implements the editor rules that need no window: number fields parsed as strtod would read them,
 * the fixed texts the editor shows, the enable rules, the combo-index mappings, the decoded-size
 * budget and the split of an open-dialog buffer. parseNumberText runs scanNumber over the text to
 * find the prefix strtod would take, then hands only that ASCII prefix to strtod. It sorts
 * failures into three exception types by whether any number started the text, whether it
 * overflowed or underflowed, and whether anything followed it. The text builders all go through
 * decimal and formatThousands.
 */
#include "sprayui/editor_rules.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace sprayui {
namespace {

// Lower bound for an output edge in parseOutputSizeText; kMaxSprayEdge is the upper bound.
constexpr std::uint16_t kMinOutputEdge = 4;

// White space as strtod skips it in the C locale.
bool isSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool isHexDigit(wchar_t c) { return isDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
// Only ASCII letters are folded, which is all the words compared against need.
wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Compares case-insensitively against `word`, which must already be lower case. Callers never pass
// `at` beyond the text size, so the subtraction cannot wrap.
bool startsWithWord(std::wstring_view text, std::size_t at, std::wstring_view word)
{
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

// The longest prefix of text[at..] that strtod would take as a number.
struct NumberPrefix {
    // parseNumberText treats end == at as "no number here".
    std::size_t end = 0;       // one past the last character taken; `at` when nothing was
    bool special = false;      // inf, infinity or nan
    // Tells a true zero such as "0e-999" apart from a nonzero value that strtod rounded to zero,
    // for the underflow check.
    bool nonZeroDigit = false; // the mantissa has a digit other than 0
};

// Stops at the first character that is not a digit in the current base. In hex every digit but
// '0', letters included, marks the mantissa as nonzero.
std::size_t scanDigits(std::wstring_view text, std::size_t i, bool hex, NumberPrefix& prefix)
{
    while (i < text.size() && (hex ? isHexDigit(text[i]) : isDigit(text[i]))) {
        if (text[i] != L'0') prefix.nonZeroDigit = true;
        ++i;
    }
    return i;
}

NumberPrefix scanNumber(std::wstring_view text, std::size_t at)
{
    NumberPrefix prefix;
    prefix.end = at;
    std::size_t i = at;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;

    // "inf" and "infinity" are matched after an optional sign, in any case. For "infinityX" the
    // prefix is the eight letters, and the 'X' later counts as trailing text.
    if (startsWithWord(text, i, L"inf")) {
        prefix.special = true;
        prefix.end = i + (startsWithWord(text, i, L"infinity") ? 8 : 3);
        return prefix;
    }
    if (startsWithWord(text, i, L"nan")) {
        prefix.special = true;
        prefix.end = i + 3;
        // nan(n-char-sequence)
        std::size_t j = prefix.end;
        // The parenthesised part counts only when it is closed. For "nan(abc" the prefix stays
        // "nan" and the rest becomes trailing text.
        if (j < text.size() && text[j] == L'(') {
            ++j;
            while (j < text.size() &&
                   (isHexDigit(text[j]) || (lower(text[j]) >= L'a' && lower(text[j]) <= L'z') || text[j] == L'_')) {
                ++j;
            }
            if (j < text.size() && text[j] == L')') prefix.end = j + 1;
        }
        return prefix;
    }

    // Hex only when "0x" is followed by a hex digit, or by '.' and a hex digit. For "0x" or "0xg"
    // this is false, so only the "0" is taken and the 'x' is left as trailing text, as strtod
    // does.
    const bool hex = i + 1 < text.size() && text[i] == L'0' && lower(text[i + 1]) == L'x' &&
                     ((i + 2 < text.size() && isHexDigit(text[i + 2])) ||
                      (i + 3 < text.size() && text[i + 2] == L'.' && isHexDigit(text[i + 3])));
    if (hex) i += 2;

    const std::size_t mantissaStart = i;
    i = scanDigits(text, i, hex, prefix);
    std::size_t digits = i - mantissaStart;
    // A lone "." is no number. "1." takes the dot, since the integer part already gave a digit,
    // and ".5" is taken whole.
    if (i < text.size() && text[i] == L'.') {
        const std::size_t fractionStart = i + 1;
        const std::size_t fractionEnd = scanDigits(text, fractionStart, hex, prefix);
        digits += fractionEnd - fractionStart;
        if (digits > 0) i = fractionEnd;
    }
    // Without a mantissa digit, end stays at `at`, so "+" or "." alone counts as no number.
    if (digits == 0) return prefix;
    prefix.end = i;

    const wchar_t exponentMark = hex ? L'p' : L'e';
    // The exponent counts only if at least one digit follows its optional sign. "1e" and "1e+" end
    // after the "1", while "1e+5" takes all four characters. Hex numbers use 'p' with decimal
    // exponent digits.
    if (i < text.size() && lower(text[i]) == exponentMark) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == L'+' || text[j] == L'-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            prefix.end = j;
        }
    }
    return prefix;
}

std::wstring decimal(std::uint64_t value) { return std::to_wstring(value); }

} // namespace

double parseNumberText(std::wstring_view text)
{
    // Only the leading white space that strtod skips is skipped. Any white space after the number
    // counts as trailing text and fails at the end.
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    const NumberPrefix prefix = scanNumber(text, start);
    if (prefix.end == start) throw std::invalid_argument("invalid stod argument");

    // The prefix is plain ASCII by construction.
    std::string ascii;
    for (std::size_t i = start; i < prefix.end; ++i)
        ascii.push_back(static_cast<char>(text[i]));
    // strtod reads the same prefix, so the end it would report is not needed here.
    const double value = std::strtod(ascii.c_str(), nullptr);

    // An inf or nan prefix is infinite or NaN on purpose. It skips the range check and is rejected
    // just below as "Enter a valid number".
    if (!prefix.special) {
        const bool overflow = std::isinf(value);
        // "1e-400" has a nonzero digit but strtod gives zero or a subnormal below DBL_MIN, so it
        // throws out_of_range. "0e-400" is a plain zero and passes.
        const bool underflow = prefix.nonZeroDigit && std::fabs(value) < DBL_MIN;
        if (overflow || underflow) throw std::out_of_range("stod argument out of range");
    }
    // Trailing text is checked only after the range check, so "1e999x" throws out_of_range rather
    // than runtime_error.
    if (prefix.end != text.size() || !std::isfinite(value)) throw std::runtime_error("Enter a valid number");
    return value;
}

std::uint16_t parseOutputSizeText(std::wstring_view text)
{
    // The "0" text is matched exactly. "0.0" or " 0" goes through parsing and then fails the lower
    // bound.
    if (text == L"Auto" || text == L"auto" || text == L"0") return 0;
    const double value = parseNumberText(text);
    // Rejects values outside the edge range and any fraction, so 4.5 fails while "0x10" gives 16.
    if (value < kMinOutputEdge || value > kMaxSprayEdge || std::floor(value) != value) {
        throw std::runtime_error("Dimensions must be multiples of 4 between 4 and 2048, or Auto");
    }
    return static_cast<std::uint16_t>(value);
}

std::wstring formatThousands(std::uint64_t value)
{
    const std::wstring digits = decimal(value);
    std::wstring out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Inserts a comma before each digit that starts a group of three counted from the right.
        // For 1234567 (7 digits), commas go before positions 1 and 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(L',');
        out.push_back(digits[i]);
    }
    return out;
}

std::wstring frameLabel(const std::filesystem::path& path, std::size_t index, std::size_t count)
{
    std::wstring label = path.filename().wstring();
    // `index` is zero-based and shown one-based. A single-frame input shows the bare file name.
    if (count > 1) label += L" [" + decimal(index + 1) + L"]";
    return label;
}

SprayFormat formatForIndex(int index)
{
    // The index is clamped into the list, so -1 (no selection) gives the first format and too
    // large an index gives the last.
    return kFormatChoices[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(kFormatChoices.size()) - 1))];
}

SamplingMode samplingForIndex(int index)
{
    return kSamplingChoices[static_cast<std::size_t>(
        std::clamp(index, 0, static_cast<int>(kSamplingChoices.size()) - 1))];
}

// Returns the list position of the first choice whose enum value equals the VTF format number. An
// unknown number falls back to item 0.
int formatIndexForVtf(std::uint32_t vtfFormat)
{
    for (std::size_t i = 0; i < kFormatChoices.size(); ++i) {
        if (static_cast<std::uint32_t>(kFormatChoices[i]) == vtfFormat) return static_cast<int>(i);
    }
    return 0;
}

// Flags are tested in the order Point, Anisotropic, Trilinear. When several are set, the first
// found wins. The returned numbers are positions in kSamplingChoices, and no flag gives Default.
int samplingIndexForFlags(std::uint32_t flags)
{
    if (flags & static_cast<std::uint32_t>(SamplingMode::Point)) return 1;
    if (flags & static_cast<std::uint32_t>(SamplingMode::Anisotropic)) return 3;
    if (flags & static_cast<std::uint32_t>(SamplingMode::Trilinear)) return 2;
    return 0;
}

std::wstring summaryText(const EncodedSpray& spray)
{
    std::wstring text = decimal(spray.width) + L" \u00D7 " + decimal(spray.height) + L", " + decimal(spray.frames) +
                        L" frame(s), " + decimal(spray.mips) + L" mip level(s)\r\n" +
                        formatThousands(spray.vtf.size()) + L" / " + formatThousands(kSpraySizeLimit) + L" bytes";
    if (spray.cropped) text += L" (cropped 4 pixels to fit)";
    return text;
}

std::wstring encodingText(const EncodePlan& plan)
{
    return L"Encoding spray\u2026 Estimated " + formatThousands(plan.estimatedBytes) + L" / " +
           formatThousands(kSpraySizeLimit) + L" bytes (" + decimal(plan.width) + L" \u00D7 " + decimal(plan.height) +
           L")";
}

std::wstring mipItemText(std::uint32_t level, bool custom)
{
    return L"Mip " + decimal(level) + (custom ? L" (custom)" : L"");
}

std::wstring captionText(std::uint32_t frame, std::uint32_t frameCount, std::uint32_t width, std::uint32_t height)
{
    return L"Frame " + decimal(frame + 1) + L"/" + decimal(frameCount) + L" \u2014 " + decimal(width) + L" \u00D7 " +
           decimal(height);
}

ControlStates controlStatesFor(bool busy, bool hasOutput, int formatIndex, int samplingIndex)
{
    ControlStates states;
    // Every rule is off while busy except the progress bar, which shows only then.
    states.controlsEnabled = !busy;
    states.exportEnabled = !busy && hasOutput;
    // Dithering applies only to the quantised formats, from kFirstQuantisedFormatIndex on.
    states.ditheringEnabled = !busy && formatIndex >= kFirstQuantisedFormatIndex;
    // Mipmaps cannot be chosen with Point sampling.
    states.mipmapsEnabled = !busy && samplingIndex != kSamplingPointIndex;
    states.progressVisible = busy;
    return states;
}

void DecodedBudget::add(std::uint64_t bytes)
{
    // The total keeps what was added even when it throws, so once past the limit every later add
    // throws as well.
    total += bytes;
    if (total > kDecodedLimit) throw std::runtime_error("Combined input exceeds 128 MiB");
}

void DecodedBudget::add(const FrameList& frames)
{
    for (const RgbaFrame& frame : frames)
        add(std::uint64_t{4} * frame.width * frame.height);
}

std::vector<std::filesystem::path> splitOpenFileBuffer(std::wstring_view buffer)
{
    std::vector<std::wstring_view> strings;
    std::size_t at = 0;
    while (at < buffer.size()) {
        // A buffer without a final NUL still yields its last string, because npos is cut to the
        // buffer size.
        const std::size_t end = std::min(buffer.find(L'\0', at), buffer.size());
        // An empty string ends the list, so an empty buffer or a leading NUL gives no paths.
        if (end == at) break;
        strings.push_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::filesystem::path> paths;
    // One string is a full path. With several, the first is the folder and is never returned on
    // its own.
    if (strings.size() == 1) paths.emplace_back(std::wstring(strings[0]));
    for (std::size_t i = 1; i < strings.size(); ++i) {
        paths.push_back(std::filesystem::path(std::wstring(strings[0])) / std::wstring(strings[i]));
    }
    return paths;
}

} // namespace sprayui
