#include <gtest/gtest.h>

#include <sstream>

#include "platform/kit/keyvalues.h"

namespace kit {
namespace {

// The tree as compact text: key=value, or key{...} with the children.
std::string dump(const KeyValues& kv)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < kv.children.size(); ++i) {
        const KeyValues& c = kv.children[i];
        if (i) out << ' ';
        out << c.key;
        if (c.children.empty() && !c.value.empty()) {
            out << '=' << c.value;
        } else if (!c.children.empty() || c.value.empty()) {
            out << '{' << dump(c) << '}';
        }
    }
    return out.str();
}

TEST(KeyValues, ParsesTheCaseTable)
{
    struct Case {
        const char* name;
        std::string text;
        bool escapes;
        std::string tree;
    } cases[] = {
        {"flat", R"("a" "1" "b" "2")", true, "a=1 b=2"},
        {"nested", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Steam\"\n\t}\n}\n", true,
         "libraryfolders{0{path=C:\\Steam}}"},
        {"escapes off keep backslashes", R"("path" "C:\\Steam\new")", false, "path=C:\\\\Steam\\new"},
        {"escapes on", R"("k" "a\tb\"c\'d\?e\\f")", true, "k=a\tb\"c'd?e\\f"},
        {"unknown escape kept", R"("k" "a\qb")", true, "k=a\\qb"},
        {"bare tokens", "AppState { appid 440 name Team }", false, "AppState{appid=440 name=Team}"},
        {"comments", "// head\n\"a\" // note\n\"1\" // tail", true, "a=1"},
        {"byte-order mark", "\xEF\xBB\xBF\"a\" \"1\"", true, "a=1"},
        {"empty value", R"("a" "" "b" "x")", true, "a{} b=x"},
        {"empty block", R"("a" {} "b" "x")", true, "a{} b=x"},
        {"quote ends a bare token", R"(a"1")", true, "a=1"},
        {"braces end a bare token", "a{b c}", true, "a{b=c}"},
        {"truncated inside a block", "\"a\" { \"b\" \"1\" \"c\" { \"d\" \"2\"", true, "a{b=1 c{d=2}}"},
        {"truncated key without value", "\"a\" \"1\" \"b\"", true, "a=1"},
        {"truncated quoted value", "\"a\" \"1\" \"b\" \"unfinished", true, "a=1"},
        {"stray closing brace", "} \"a\" \"1\" }", true, "a=1"},
        {"key closed before value", "a { b } c d", true, "a{} c=d"},
        {"empty text", "", true, ""},
        {"only a mark", "\xEF\xBB\xBF", true, ""},
        {"slash inside a quoted token", R"("url" "http://x//y")", true, "url=http://x//y"},
        {"CRLF lines", "\"a\"\r\n{\r\n\"b\" \"1\"\r\n}\r\n", true, "a{b=1}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dump(parseKeyValuesText(c.text, c.escapes)), c.tree) << c.name;
}

TEST(KeyValues, DeepNestingEndsLikeTruncatedText)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "k{";
    const KeyValues root = parseKeyValuesText(text, true);
    const KeyValues* node = &root;
    int depth = 0;
    while (!node->children.empty()) {
        node = &node->children.front();
        ++depth;
    }
    EXPECT_GT(depth, 100);
    EXPECT_LT(depth, 100000);
}

TEST(KeyValues, ChildMatchesKeysIgnoringAsciiCase)
{
    const KeyValues root = parseKeyValuesText(R"("AppState" { "Name" "first" "name" "second" "ÄB" "x" })", true);
    const KeyValues* app = keyValuesChild(root, "appstate");
    ASSERT_NE(app, nullptr);
    ASSERT_NE(keyValuesChild(*app, "NAME"), nullptr);
    EXPECT_EQ(keyValuesChild(*app, "NAME")->value, "first");
    EXPECT_EQ(keyValuesChild(*app, "nam"), nullptr);
    EXPECT_EQ(keyValuesChild(*app, "äb"), nullptr); // only ASCII letters fold
    EXPECT_NE(keyValuesChild(*app, "ÄB"), nullptr);
    EXPECT_EQ(keyValuesChild(*app, "missing"), nullptr);
}

} // namespace
} // namespace kit
