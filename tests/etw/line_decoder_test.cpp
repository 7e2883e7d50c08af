#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/etw/line_decoder.h"

namespace kestrava::etw {
namespace {

std::vector<std::string> feedText(LineDecoder& decoder, std::string_view text)
{
    return decoder.feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

struct DecodeCase {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> names;
};

TEST(LineDecoder, Records)
{
    const DecodeCase cases[] = {
        {"one record", {"ab12cd34\n"}, {"ab12cd34"}},
        {"two records in one read", {"ab12cd34\n00000000\n"}, {"ab12cd34", "00000000"}},
        {"split across reads", {"ab12", "cd34\n"}, {"ab12cd34"}},
        {"split before the LF", {"ab12cd34", "\n"}, {"ab12cd34"}},
        {"byte by byte", {"a", "b", "1", "2", "c", "d", "3", "4", "\n"}, {"ab12cd34"}},
        {"upper case", {"AB12CD34\n"}, {}},
        {"CR LF", {"ab12cd34\r\n"}, {}},
        {"seven digits", {"ab12cd3\n"}, {}},
        {"nine digits", {"ab12cd345\n"}, {}},
        {"other character", {"ab12-d34\n"}, {}},
        {"empty line then record", {"\nab12cd34\n"}, {"ab12cd34"}},
        {"garbage then a good line", {std::string("zz\xff\0zz\nab12cd34\n", 16)}, {"ab12cd34"}},
        {"no LF yet", {"ab12cd34"}, {}},
        {"duplicates kept", {"ab12cd34\nab12cd34\n"}, {"ab12cd34", "ab12cd34"}},
    };
    for (const auto& c : cases) {
        LineDecoder decoder;
        std::vector<std::string> names;
        for (const auto& chunk : c.chunks) {
            const auto got = feedText(decoder, chunk);
            names.insert(names.end(), got.begin(), got.end());
        }
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(LineDecoder, LongGarbageLineThenValidRecord)
{
    LineDecoder decoder;
    EXPECT_TRUE(feedText(decoder, std::string(100000, 'a')).empty());
    EXPECT_EQ(feedText(decoder, "\n12345678\n"), std::vector<std::string>{"12345678"});
}

TEST(LineDecoder, ResetDropsPartialRecordAndBadState)
{
    LineDecoder decoder;
    feedText(decoder, "ab12");
    decoder.reset();
    EXPECT_TRUE(feedText(decoder, "cd34\n").empty());

    feedText(decoder, "XX");
    decoder.reset();
    EXPECT_EQ(feedText(decoder, "ab12cd34\n"), std::vector<std::string>{"ab12cd34"});
}

} // namespace
} // namespace kestrava::etw
