#include <gtest/gtest.h>

#include "platform/update/appcast.h"

namespace kestrava::update {
namespace {

constexpr char kOpen[] = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Kestrava</title>
)";
constexpr char kClose[] = "</channel></rss>";

std::string feed(const std::string& items) { return kOpen + items + kClose; }

TEST(ParseAppcast, ReadsItemsWithTheirEnclosures)
{
    const Appcast appcast = parseAppcast(feed(R"(
<item><title>1.3</title>
  <sparkle:version> 1.3.0.7 </sparkle:version>
  <sparkle:shortVersionString><![CDATA[1.3]]></sparkle:shortVersionString>
  <enclosure url="https://updates.example/KestravaSetup-1.3.exe" length="123456" type="application/octet-stream"
             sparkle:os="windows-x64" sparkle:edSignature="c2lnbmF0dXJl"/>
</item>
<item><enclosure url="https://updates.example/old.exe" sparkle:version="1.1" sparkle:os="windows"/></item>
<item><sparkle:version>1.4</sparkle:version></item>
<item><enclosure url="https://updates.example/bad-length.exe" length="12kB" sparkle:version="1.5"/></item>
<item><enclosure xmlns:other="urn:other" url="https://updates.example/other.exe" other:version="9"
                 sp:version="1.2" xmlns:sp="http://www.andymatuschak.org/xml-namespaces/sparkle"/></item>
<item/>
)"));
    ASSERT_EQ(appcast.error, "");
    ASSERT_EQ(appcast.releases.size(), 3u);
    const Release& first = appcast.releases[0];
    EXPECT_EQ(first.version, "1.3.0.7");
    EXPECT_EQ(first.displayVersion, "1.3");
    EXPECT_EQ(first.os, "windows-x64");
    EXPECT_EQ(first.url, "https://updates.example/KestravaSetup-1.3.exe");
    EXPECT_EQ(first.length, 123456u);
    EXPECT_EQ(first.signature, "c2lnbmF0dXJl");
    EXPECT_EQ(appcast.releases[1].version, "1.1");
    EXPECT_EQ(appcast.releases[1].displayVersion, "1.1");
    EXPECT_EQ(appcast.releases[1].length, 0u);
    EXPECT_EQ(appcast.releases[1].signature, "");
    // Only the sparkle namespace counts, whatever its prefix.
    EXPECT_EQ(appcast.releases[2].version, "1.2");
    EXPECT_EQ(appcast.releases[2].url, "https://updates.example/other.exe");
    EXPECT_EQ(appcast.leftOut,
              std::vector<std::string>{"enclosure length \"12kB\" is not a number of bytes (version 1.5)"});
}

TEST(ParseAppcast, RefusesWhatIsNotAFeed)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    std::string deep = "<rss><channel>";
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    const Case cases[] = {
        {"empty", "", "the update feed is "},
        {"unclosed", feed("<item><enclosure url='x'></item>"), "not well-formed"},
        {"text", "404 Not Found", "the update feed is "},
        {"atom", "<feed xmlns='http://www.w3.org/2005/Atom'><entry/></feed>", "not an RSS feed"},
        {"entities", "<?xml version='1.0'?><!DOCTYPE rss [<!ENTITY a 'aaaaaaaaaa'>]><rss>&a;</rss>", "not well-formed"},
        {"too deep", deep, "not well-formed"},
    };
    for (const Case& c : cases) {
        const Appcast appcast = parseAppcast(c.bytes);
        EXPECT_NE(appcast.error.find(c.error), std::string::npos) << c.name << ": " << appcast.error;
        EXPECT_TRUE(appcast.releases.empty()) << c.name;
    }
}

} // namespace
} // namespace kestrava::update
