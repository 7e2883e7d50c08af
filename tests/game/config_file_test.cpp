#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/game/config_file.h"

namespace kestrava {
namespace {

// Tokens up to the end of the statement or a comment.
std::vector<std::string> allTokens(std::string_view statement)
{
    std::vector<std::string> tokens;
    std::size_t cursor = 0;
    for (;;) {
        const std::string_view t = nextConfigToken(statement, cursor);
        if (t.empty() && (cursor >= statement.size() || statement.substr(cursor, 2) == "//")) break;
        tokens.emplace_back(t);
    }
    return tokens;
}

struct TokenCase {
    const char* statement;
    std::vector<std::string> tokens;
};

TEST(ConfigTokenizer, Tokens)
{
    const TokenCase cases[] = {
        {"cl_logofile \"a b.vtf\"", {"cl_logofile", "a b.vtf"}},
        {"  bare\ttoken ", {"bare", "token"}},
        {"a{b}c(d)e'f:g", {"a", "{", "b", "}", "c", "(", "d", ")", "e", "'", "f", ":", "g"}},
        {"C:/x.vtf", {"C", ":", "/x.vtf"}},
        {"x\"quoted\"y", {"x", "quoted", "y"}},
        {"a // comment", {"a"}},
        {"\"no // comment inside\"", {"no // comment inside"}},
        {"\"\" b", {"", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allTokens(c.statement), c.tokens) << c.statement;
}

TEST(ConfigTokenizer, CommentAndUnterminatedQuoteLeaveNoToken)
{
    std::size_t cursor = 2;
    EXPECT_TRUE(nextConfigToken("a //x", cursor).empty());
    EXPECT_EQ(cursor, 2u); // stays on the first '/'

    cursor = 0;
    EXPECT_TRUE(nextConfigToken("\"abc", cursor).empty());
    EXPECT_EQ(cursor, 4u);

    cursor = 0;
    EXPECT_TRUE(nextConfigToken(" \t\r\n", cursor).empty());
}

TEST(ConfigTokenizer, HighBytesAreNotWhiteSpace)
{
    std::size_t cursor = 0;
    const std::string statement = "\xa0x\x85 y";
    EXPECT_EQ(nextConfigToken(statement, cursor), "\xa0x\x85");
}

struct ValueCase {
    const char* what;
    std::string config;
    std::string value;
};

TEST(ConfiguredSprayValue, Statements)
{
    const ValueCase cases[] = {
        {"quoted value", "cl_logofile \"materials/vgui/logos/ui/a.vtf\"\n", "materials/vgui/logos/ui/a.vtf"},
        {"key in capitals, backslashes", "CL_LOGOFILE materials\\vgui\\logos\\a.vtf\n", "materials/vgui/logos/a.vtf"},
        {"mixed case quoted key", "\"Cl_LogoFile\" \"a.vtf\"", "a.vtf"},
        {"last statement wins", "cl_logofile a.vtf\ncl_logofile b.vtf\n", "b.vtf"},
        {"empty quoted value clears", "cl_logofile a.vtf\ncl_logofile \"\"\n", ""},
        {"unterminated quote clears", "cl_logofile a.vtf\ncl_logofile \"b.vtf\n", ""},
        {"key and comment only keep earlier", "cl_logofile a.vtf\ncl_logofile // later\n", "a.vtf"},
        {"key alone keeps earlier", "cl_logofile a.vtf\ncl_logofile   \n", "a.vtf"},
        {"after a semicolon", "echo hi; cl_logofile b.vtf\n", "b.vtf"},
        {"inside a quoted bind", "bind k \"cl_logofile c.vtf\"\n", ""},
        {"commented out", "// cl_logofile c.vtf\n", ""},
        {"comment after earlier value", "cl_logofile a.vtf // cl_logofile b.vtf\n", "a.vtf"},
        {"quoted semicolon", "cl_logofile \"a;b.vtf\"\n", "a;b.vtf"},
        {"unquoted semicolon", "cl_logofile a;b.vtf\n", "a"},
        {"CR line ends, no final LF", "cl_logofile \"a.vtf\"\r\nname x\r\ncl_logofile b.vtf", "b.vtf"},
        {"CR alone ends nothing", "cl_logofile a.vtf\rcl_logofile b.vtf", "a.vtf"},
        {"longer key is another variable", "cl_logofile2 a.vtf\ncl_logofil b.vtf\n", ""},
        {"unquoted drive letter", "cl_logofile C:\\x.vtf\n", "C"},
        {"unquoted double slash is a comment", "cl_logofile a.vtf\ncl_logofile //host/x.vtf\n", "a.vtf"},
        {"quoted double backslash", "cl_logofile \"\\\\host\\x.vtf\"\n", "//host/x.vtf"},
        {"quote spanning a line end is cut at it", "cl_logofile \"a\nb\"\n", ""},
        {"no statements", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(configuredSprayValue(c.config), c.value) << c.what;
}

struct PathCase {
    std::string value;
    bool contained;
};

TEST(ContainedRelativePath, ClimbOutAttemptsAreRejected)
{
    const PathCase cases[] = {
        {"a.vtf", true},
        {"materials/vgui/logos/a.vtf", true},
        {"a/./b.vtf", true},
        {"a//b.vtf", true},
        {"..a/b.vtf", true},
        {"a/..b.vtf", true},
        {"C", true},
        {"", false},
        {"../a.vtf", false},
        {"a/../b.vtf", false},
        {"a/..", false},
        {"..", false},
        {"C:/x.vtf", false},
        {"c:x.vtf", false},
        {"a/b:c.vtf", false},
        {"//host/share/x.vtf", false},
        {"/x.vtf", false},
        {".../x.vtf", false},
        {".. /x.vtf", false},
        {std::string("a/..\0x.vtf", 10), false},
        {std::string("..\0", 3), false},
        {std::string("a.vtf\0", 6), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isContainedRelativePath(c.value), c.contained) << c.value;
}

} // namespace
} // namespace kestrava
