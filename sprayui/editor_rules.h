#pragma once
// The editor's rules that need no window: its number fields, the texts it
// shows, the enable rules, the preview image and the decoded-size budget.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spray/encode.h"
#include "spray/encode_plan.h"
#include "spray/limits.h"

namespace sprayui {

// The text of a number field as a finite double, by the rules of strtod
// (leading white space, sign, decimal or hexadecimal floating point, inf,
// infinity, nan). Throws std::invalid_argument "invalid stod argument" when no
// number starts the text, std::out_of_range "stod argument out of range" on
// overflow or underflow, and std::runtime_error "Enter a valid number" when
// text follows the number or the number is infinite or NaN.
double parseNumberText(std::wstring_view text);

// An output edge: "Auto", "auto" and "0" give 0 (automatic); otherwise a whole
// number from 4 to 2048. Throws the number texts above or "Dimensions must be
// multiples of 4 between 4 and 2048, or Auto".
std::uint16_t parseOutputSizeText(std::wstring_view text);

// 524288 gives "524,288".
std::wstring formatThousands(std::uint64_t value);

// The Frames-list label of frame `index` of `count` taken from `path`: its
// file name, followed by " [index + 1]" when the input gave several frames.
std::wstring frameLabel(const std::filesystem::path& path, std::size_t index, std::size_t count);

// Format and Sampling combo items in list order, and the option each picks.
inline constexpr std::array<const wchar_t*, 7> kFormatItems{
    L"DXT1 (binary alpha)", L"DXT5 (graded alpha)", L"RGBA8888", L"RGB888", L"RGB565", L"BGRA5551", L"BGRA4444"};
inline constexpr std::array<SprayFormat, 7> kFormatChoices{
    SprayFormat::Dxt1OneBitAlpha, SprayFormat::Dxt5,     SprayFormat::Rgba8888, SprayFormat::Rgb888,
    SprayFormat::Rgb565,          SprayFormat::Bgra5551, SprayFormat::Bgra4444};
inline constexpr std::array<const wchar_t*, 4> kSamplingItems{L"Default", L"Point (pixel art)", L"Trilinear",
                                                              L"Anisotropic"};
inline constexpr std::array<SamplingMode, 4> kSamplingChoices{SamplingMode::Default, SamplingMode::Point,
                                                              SamplingMode::Trilinear, SamplingMode::Anisotropic};
inline constexpr int kFormatDxt5Index = 1;
inline constexpr int kSamplingPointIndex = 1;
// The first Format item whose colours are quantised (RGB565 and after).
inline constexpr int kFirstQuantisedFormatIndex = 4;

// A combo selection (-1 for none) as an option, clamped into the list.
SprayFormat formatForIndex(int index);
SamplingMode samplingForIndex(int index);
// The list items that show a loaded spray's VTF format number and flags.
int formatIndexForVtf(std::uint32_t vtfFormat);
int samplingIndexForFlags(std::uint32_t flags);

// The two-line status of a new output.
std::wstring summaryText(const EncodedSpray& spray);
// The status while an encode runs.
std::wstring encodingText(const EncodePlan& plan);
// "Mip 2", or "Mip 2 (custom)" when level 2 has custom frames.
std::wstring mipItemText(std::uint32_t level, bool custom);
// The caption under the preview: "Frame 1/5 — 512 × 512".
std::wstring captionText(std::uint32_t frame, std::uint32_t frameCount, std::uint32_t width, std::uint32_t height);

// What the enable rules give for the idle or busy editor.
struct ControlStates {
    bool controlsEnabled = false; // every control with an id; Cancel stays enabled regardless
    bool exportEnabled = false;
    bool ditheringEnabled = false;
    bool mipmapsEnabled = false;
    bool progressVisible = false;

    bool operator==(const ControlStates&) const = default;
};
ControlStates controlStatesFor(bool busy, bool hasOutput, int formatIndex, int samplingIndex);

// Counts the decoded bytes of a job's frames; throws "Combined input exceeds
// 128 MiB" once they pass kDecodedLimit.
class DecodedBudget {
public:
    explicit DecodedBudget(std::uint64_t bytesSoFar = 0) : total(bytesSoFar) {}
    void add(std::uint64_t bytes);
    void add(const FrameList& frames);

private:
    std::uint64_t total;
};

// The paths of a multi-select open dialog's buffer: strings each ended by a
// NUL, the list ended by an empty one; one string is a full path, several are
// the folder followed by file names.
std::vector<std::filesystem::path> splitOpenFileBuffer(std::wstring_view buffer);

} // namespace sprayui
