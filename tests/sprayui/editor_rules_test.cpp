#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sprayui/editor_rules.h"

namespace sprayui {
namespace {

// The text a call throws, or the value it returns.
template <typename Call>
std::string outcome(Call call)
{
    try {
        return "value " + std::to_string(call());
    } catch (const std::exception& error) {
        return error.what();
    }
}

constexpr const char* kInvalid = "invalid stod argument";
constexpr const char* kRange = "stod argument out of range";
constexpr const char* kNotValid = "Enter a valid number";
constexpr const char* kDimensions = "Dimensions must be multiples of 4 between 4 and 2048, or Auto";

TEST(EditorNumbers, FieldTextsFollowTheNumberRules)
{
    const struct {
        const wchar_t* text;
        std::string expected;
    } cases[] = {
        {L"0", "value 0.000000"},
        {L"1", "value 1.000000"},
        {L"  2.5", "value 2.500000"},
        {L"\t\n-3", "value -3.000000"},
        {L"+4e1", "value 40.000000"},
        {L".5", "value 0.500000"},
        {L"5.", "value 5.000000"},
        {L"0x10", "value 16.000000"},
        {L"0X1p3", "value 8.000000"},
        {L"0x.8", "value 0.500000"},
        {L"1e-300", "value 0.000000"},
        {L"0e-999", "value 0.000000"},
        {L"", kInvalid},
        {L"   ", kInvalid},
        {L"-", kInvalid},
        {L".", kInvalid},
        {L"e5", kInvalid},
        {L"AUTO", kInvalid},
        {L"x1", kInvalid},
        {L"\u0661", kInvalid}, // a digit of another script is no digit here
        {L"1e999", kRange},
        {L"-1e999", kRange},
        {L"1e-400", kRange},
        {L"4e-320", kRange}, // subnormal
        {L"1e999x", kRange}, // the range is checked before the rest
        {L"0x1p99999", kRange},
        {L"1 ", kNotValid},
        {L"1,5", kNotValid},
        {L"1e", kNotValid},
        {L"1e+", kNotValid},
        {L"0x", kNotValid},
        {L"0x1p", kNotValid},
        {L"inf", kNotValid},
        {L"-Infinity", kNotValid},
        {L"INFINITE", kNotValid},
        {L"nan", kNotValid},
        {L"NaN(123)", kNotValid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wstring(c.text).size()));
        EXPECT_EQ(outcome([&] { return parseNumberText(c.text); }), c.expected);
    }
}

TEST(EditorNumbers, NumberErrorsHaveTheirExceptionKinds)
{
    EXPECT_THROW(parseNumberText(L"x"), std::invalid_argument);
    EXPECT_THROW(parseNumberText(L"1e999"), std::out_of_range);
    EXPECT_THROW(parseNumberText(L"1x"), std::runtime_error);
}

TEST(EditorNumbers, OutputEdges)
{
    const struct {
        const wchar_t* text;
        std::string expected;
    } cases[] = {
        {L"Auto", "value 0"},   {L"auto", "value 0"},    {L"0", "value 0"},
        {L"AUTO", kInvalid},    {L" Auto", kInvalid},    {L"256", "value 256"},
        {L" 256", "value 256"}, {L"256 ", kNotValid},    {L"4.0", "value 4"},
        {L"4", "value 4"},      {L"2048", "value 2048"}, {L"6", "value 6"}, // the planner refuses it, not the field
        {L"4.5", kDimensions},  {L"3", kDimensions},     {L"2052", kDimensions},
        {L"-4", kDimensions},   {L"0.0", kDimensions},   {L"1e999", kRange},
        {L"inf", kNotValid},    {L"", kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wstring(c.text).size()));
        EXPECT_EQ(outcome([&] { return parseOutputSizeText(c.text); }), c.expected);
    }
}

TEST(EditorTexts, ThousandsLabelsAndSummaries)
{
    EXPECT_EQ(formatThousands(0), L"0");
    EXPECT_EQ(formatThousands(999), L"999");
    EXPECT_EQ(formatThousands(1000), L"1,000");
    EXPECT_EQ(formatThousands(524288), L"524,288");
    EXPECT_EQ(formatThousands(134217728), L"134,217,728");

    EXPECT_EQ(frameLabel("dir/b.png", 0, 1), L"b.png");
    EXPECT_EQ(frameLabel("dir/a.gif", 2, 3), L"a.gif [3]");

    EncodedSpray spray;
    spray.vtf.resize(262208);
    spray.width = 512;
    spray.height = 512;
    spray.frames = 1;
    spray.mips = 1;
    EXPECT_EQ(summaryText(spray), L"512 \u00D7 512, 1 frame(s), 1 mip level(s)\r\n262,208 / 524,288 bytes");
    spray.cropped = true;
    EXPECT_EQ(summaryText(spray),
              L"512 \u00D7 512, 1 frame(s), 1 mip level(s)\r\n262,208 / 524,288 bytes (cropped 4 pixels to fit)");

    EncodePlan plan;
    plan.width = 252;
    plan.height = 512;
    plan.estimatedBytes = 129088;
    EXPECT_EQ(encodingText(plan), L"Encoding spray\u2026 Estimated 129,088 / 524,288 bytes (252 \u00D7 512)");
    EXPECT_EQ(mipItemText(0, false), L"Mip 0");
    EXPECT_EQ(mipItemText(3, true), L"Mip 3 (custom)");
    EXPECT_EQ(captionText(4, 5, 64, 32), L"Frame 5/5 \u2014 64 \u00D7 32");
}

TEST(EditorChoices, ComboIndexesAndLoadedSpraySettings)
{
    EXPECT_EQ(formatForIndex(-1), SprayFormat::Dxt1OneBitAlpha);
    EXPECT_EQ(formatForIndex(1), SprayFormat::Dxt5);
    EXPECT_EQ(formatForIndex(6), SprayFormat::Bgra4444);
    EXPECT_EQ(formatForIndex(9), SprayFormat::Bgra4444);
    EXPECT_EQ(samplingForIndex(-1), SamplingMode::Default);
    EXPECT_EQ(samplingForIndex(3), SamplingMode::Anisotropic);
    EXPECT_EQ(samplingForIndex(7), SamplingMode::Anisotropic);

    const std::pair<std::uint32_t, int> formats[] = {{20, 0}, {15, 1}, {0, 2},  {2, 3}, {4, 4},
                                                     {21, 5}, {19, 6}, {13, 0}, {3, 0}};
    for (const auto& [vtfFormat, index] : formats)
        EXPECT_EQ(formatIndexForVtf(vtfFormat), index) << vtfFormat;
    const std::pair<std::uint32_t, int> flags[] = {{0x0, 0}, {0x1, 1}, {0x13, 1}, {0x12, 3}, {0x2, 2}, {0x20C, 0}};
    for (const auto& [bits, index] : flags)
        EXPECT_EQ(samplingIndexForFlags(bits), index) << bits;
}

TEST(EditorEnableRules, IdleAndBusy)
{
    const struct {
        bool busy, output;
        int format, sampling;
        ControlStates expected;
    } cases[] = {
        {false, false, 0, 0, {true, false, false, true, false}},
        {false, true, 0, 0, {true, true, false, true, false}},
        {false, true, 3, 0, {true, true, false, true, false}},
        {false, false, 4, 0, {true, false, true, true, false}},
        {false, false, 6, 1, {true, false, true, false, false}},
        {false, false, -1, -1, {true, false, false, true, false}},
        {true, true, 5, 2, {false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(controlStatesFor(c.busy, c.output, c.format, c.sampling), c.expected)
            << c.busy << c.output << c.format << c.sampling;
    }
}

TEST(EditorDecodeBudget, LimitIsInclusive)
{
    DecodedBudget exact;
    exact.add(kDecodedLimit - 4);
    EXPECT_NO_THROW(exact.add(4));
    EXPECT_THROW(
        {
            try {
                exact.add(1);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Combined input exceeds 128 MiB");
                throw;
            }
        },
        std::runtime_error);

    DecodedBudget replacing(kDecodedLimit);
    EXPECT_THROW(replacing.add(FrameList{RgbaFrame{1, 1, std::vector<std::uint8_t>(4)}}), std::runtime_error);
}

TEST(EditorOpenDialog, BufferGivesPaths)
{
    using namespace std::string_view_literals;
    EXPECT_TRUE(splitOpenFileBuffer(L"\0\0"sv).empty());
    EXPECT_EQ(splitOpenFileBuffer(L"C:\\in\\a.png\0\0"sv), std::vector<std::filesystem::path>{L"C:\\in\\a.png"});
    const auto several = splitOpenFileBuffer(L"dir\0b.gif\0a.png\0\0"sv);
    EXPECT_EQ(several, (std::vector<std::filesystem::path>{std::filesystem::path(L"dir") / L"b.gif",
                                                           std::filesystem::path(L"dir") / L"a.png"}));
}

} // namespace
} // namespace sprayui
