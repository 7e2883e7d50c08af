#include <gtest/gtest.h>

#include "platform/update/release.h"

namespace kestrava::update {
namespace {

TEST(ParseVersion, AcceptsDottedNumbersOnly)
{
    EXPECT_EQ(parseVersion("1.2.2"), (Version{1, 2, 2}));
    EXPECT_EQ(parseVersion("10"), (Version{10}));
    EXPECT_EQ(parseVersion("0.999999999.07"), (Version{0, 999999999, 7}));
    EXPECT_EQ(parseVersion("1.2.3.4.5.6.7.8"), (Version{1, 2, 3, 4, 5, 6, 7, 8}));
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2a", "v1.2", "1.2 ", " 1.2", "1,2", "-1", "1000000000",
                            "1.2.3.4.5.6.7.8.9", "1.2.3-beta"})
        EXPECT_FALSE(parseVersion(bad).has_value()) << bad;
}

TEST(CompareVersions, ComparesPartByPartNumerically)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2.2", "1.2.2", 0},    {"1.2.2", "1.2.2.0", 0}, {"1.2.2.0.0", "1.2.2", 0},
        {"1.2.10", "1.2.9", 1},   {"1.10", "1.9.9", 1},    {"2", "1.99.99", 1},
        {"1.2.2", "1.2.2.1", -1}, {"0.9", "1", -1},        {"1.02", "1.2", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(*parseVersion(c.a), *parseVersion(c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(*parseVersion(c.b), *parseVersion(c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

Release release(std::string version, std::string os = "windows", std::string url = "https://x/setup.exe")
{
    Release r;
    r.version = std::move(version);
    r.os = std::move(os);
    r.url = std::move(url);
    return r;
}

TEST(NewestRelease, PicksTheHighestVersionForWindows)
{
    const std::vector<Release> releases = {release("1.3.0", "windows", "https://x/a.exe"),
                                           release("9.0", "macos"),
                                           release("1.10.0", "windows-x64", "https://x/b.exe"),
                                           release("1.9.0", "", "https://x/c.exe"),
                                           release("2.0", "windows-arm64"),
                                           release("3.0.beta"),
                                           release("4.0", "windows", ""),
                                           release("1.10", "windows", "https://x/d.exe")};
    const std::optional<Release> newest = newestRelease(releases);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->url, "https://x/b.exe"); // 1.10 equals 1.10.0: the first one stays
}

TEST(NewestRelease, NoneWithoutAReleaseForWindows)
{
    EXPECT_FALSE(newestRelease({}).has_value());
    EXPECT_FALSE(newestRelease({release("2.0", "macos"), release("x"), release("3.0", "windows", "")}).has_value());
}

} // namespace
} // namespace kestrava::update
