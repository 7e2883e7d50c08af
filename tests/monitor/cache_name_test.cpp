#include "monitor/cache_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrava::monitor {
namespace {

struct PathCase {
    const char* label;
    std::u16string path;
};

struct AcceptedCase {
    const char* label;
    std::u16string path;
    std::string name;
};

// Names each case of a table after its label.
constexpr auto labelOf = [](const auto& info) { return std::string(info.param.label); };

class AcceptedPaths : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedPaths, GiveTheLowerCaseName) { EXPECT_EQ(cacheNameFromPath(GetParam().path), GetParam().name); }

INSTANTIATE_TEST_SUITE_P(
    CacheNameFromPath, AcceptedPaths,
    testing::Values(
        AcceptedCase{"full_path_mixed_case", u"C:\\Games\\tf\\download\\user_custom\\AB\\aB12Cd34.DAT", "ab12cd34"},
        AcceptedCase{"exactly_the_tail", u"\\user_custom\\ab\\ab12cd34.dat", "ab12cd34"},
        AcceptedCase{"upper_case_tail", u"\\USER_CUSTOM\\Ab\\AB12CD34.Dat", "ab12cd34"},
        AcceptedCase{"all_digits", u"D:\\x\\user_custom\\00\\00999999.dat", "00999999"},
        AcceptedCase{"anything_before_the_tail", u"\\\\?\\D:/Spiele/\u00dcber\\user_custom\\ff\\ffffffff.dat",
                     "ffffffff"},
        AcceptedCase{"device_path", u"\\Device\\HarddiskVolume3\\tf\\download\\user_custom\\0a\\0A1b2C3d.dat",
                     "0a1b2c3d"}),
    labelOf);

class RejectedPaths : public testing::TestWithParam<PathCase> {};

TEST_P(RejectedPaths, GiveNothing) { EXPECT_EQ(cacheNameFromPath(GetParam().path), std::nullopt); }

// Length: the tail is 28 code units, no fewer.
INSTANTIATE_TEST_SUITE_P(Length, RejectedPaths,
                         testing::Values(PathCase{"empty", u""},
                                         PathCase{"one_short", u"user_custom\\ab\\ab12cd34.dat"},
                                         PathCase{"seven_digit_name", u"C:\\user_custom\\ab\\ab12cd3.dat"},
                                         PathCase{"nine_digit_name", u"C:\\user_custom\\ab\\ab12cd345.dat"}),
                         labelOf);

// Separators: only backslashes, in both places.
INSTANTIATE_TEST_SUITE_P(Separators, RejectedPaths,
                         testing::Values(PathCase{"slash_before_name", u"C:\\tf\\user_custom\\ab/ab12cd34.dat"},
                                         PathCase{"slash_after_folder_word", u"C:\\tf\\user_custom/ab\\ab12cd34.dat"},
                                         PathCase{"slash_before_folder_word", u"C:\\tf/user_custom\\ab\\ab12cd34.dat"},
                                         PathCase{"other_folder_word", u"C:\\tf\\user_customs\\ab\\ab12cd34.dat"},
                                         PathCase{"no_subfolder", u"C:\\tf\\x\\user_custom\\ab12cd34.dat"}),
                         labelOf);

// Name: hex digits, with the folder named after its first two.
INSTANTIATE_TEST_SUITE_P(Name, RejectedPaths,
                         testing::Values(PathCase{"folder_differs", u"C:\\tf\\user_custom\\ab\\cd12ef34.dat"},
                                         PathCase{"folder_second_digit_differs",
                                                  u"C:\\tf\\user_custom\\ac\\ab12cd34.dat"},
                                         PathCase{"not_hex", u"C:\\tf\\user_custom\\ab\\ab12cd3g.dat"},
                                         PathCase{"blank_in_name", u"C:\\tf\\user_custom\\ab\\ab12 d34.dat"},
                                         PathCase{"full_width_letter", u"C:\\tf\\user_custom\\ab\\ab12cd3\uff21.dat"},
                                         // Only ASCII letters fold: the long s is not an s.
                                         PathCase{"non_ascii_fold", u"C:\\tf\\user_cu\u017ftom\\ab\\ab12cd34.dat"}),
                         labelOf);

// Extension: exactly .dat at the end.
INSTANTIATE_TEST_SUITE_P(Extension, RejectedPaths,
                         testing::Values(PathCase{"vtf", u"C:\\tf\\user_custom\\ab\\ab12cd34.vtf"},
                                         PathCase{"trailing_blank", u"C:\\tf\\user_custom\\ab\\ab12cd34.dat "},
                                         PathCase{"longer_extension", u"C:\\tf\\user_custom\\ab\\ab12cd34.data"},
                                         PathCase{"no_dot", u"C:\\tf\\user_custom\\ab\\ab12cd34_dat"}),
                         labelOf);

} // namespace
} // namespace kestrava::monitor
