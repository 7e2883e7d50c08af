#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include "spray/import/gif_controls.h"
#include "spray/limits.h"
#include "tests/support/media_fixtures.h"

namespace sprayui {
namespace {

using test::Bytes;
using test::gifExtension;
using test::GifFrameSpec;

using Controls = std::vector<std::optional<GifControl>>;

Controls controlsOf(const Bytes& bytes)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    return readGifControls(in);
}

// A frame with a control extension: disposal, transparency and index.
GifFrameSpec controlled(std::uint8_t disposal, bool transparent, std::uint8_t index, std::vector<Bytes> after = {})
{
    GifFrameSpec frame{0, 0, 2, 1, {1, 2}, true, disposal, transparent, index};
    frame.extensions = std::move(after);
    return frame;
}

const std::vector<std::uint32_t> kGlobal{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

Bytes gifOf(const std::vector<GifFrameSpec>& frames, const std::vector<std::uint32_t>& global = kGlobal)
{
    return test::gifFile(2, 1, global, 0, frames);
}

TEST(GifControlsTest, EachImageGetsTheControlExtensionBeforeIt)
{
    GifFrameSpec local = controlled(3, true, 200);
    local.localPalette.assign(256, 0x123456);
    const Bytes comment = gifExtension(0xFE, {"a comment", std::string(255, 'c')});
    const Bytes profile = gifExtension(0xFF, {"ICCRGBG1012", std::string(100, 'p'), "more"});
    const struct {
        const char* name;
        std::vector<GifFrameSpec> frames;
        std::vector<std::uint32_t> global;
        Controls expected;
    } cases[] = {
        {"one per frame", {controlled(2, true, 4), controlled(1, false, 0)}, kGlobal, {{{2, 1, 4}}, {{1, 0, 0}}}},
        {"a frame without one", {controlled(2, true, 4), {0, 0, 2, 1, {1, 2}}}, kGlobal, {{{2, 1, 4}}, {}}},
        {"another extension follows",
         {controlled(2, true, 2, {comment}), controlled(2, true, 3, {profile, comment})},
         kGlobal,
         {{{2, 1, 2}}, {{2, 1, 3}}}},
        {"colour tables of every size are passed over",
         {local, controlled(7, true, 1)},
         std::vector<std::uint32_t>(256, 0xABCDEF),
         {{{3, 1, 200}}, {{7, 1, 1}}}},
        {"no global table", {controlled(2, true, 1)}, {}, {{{2, 1, 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = test::gifFile(2, 1, c.global, 0, c.frames);
        if (c.global.empty()) {
            // The writer always writes a table: unflag it and drop its two entries.
            bytes[10] &= 0x7F;
            bytes.erase(bytes.begin() + 13, bytes.begin() + 13 + 6);
        }
        EXPECT_EQ(controlsOf(bytes), c.expected);
    }
}

TEST(GifControlsTest, PlainTextTakesTheControlExtensionBeforeIt)
{
    GifFrameSpec frame{0, 0, 2, 1, {1, 2}};
    frame.extensions = {gifExtension(0xF9, {std::string{char(0x09), 0, 0, 5}}),
                        gifExtension(0x01, {std::string(12, 't'), "text"})};
    EXPECT_EQ(controlsOf(gifOf({frame, controlled(1, true, 3)})), (Controls{{}, {{1, 1, 3}}}));
}

TEST(GifControlsTest, ShortControlBlocksAreIgnored)
{
    GifFrameSpec frame{0, 0, 2, 1, {1, 2}};
    frame.extensions = {gifExtension(0xF9, {std::string{char(0x09), 0, 0}}), gifExtension(0xF9, {})};
    EXPECT_EQ(controlsOf(gifOf({frame})), (Controls{{}}));
}

// A damaged file still tells about the images before the damage; bytes that
// are no GIF tell nothing.
TEST(GifControlsTest, DamagedFilesYieldTheImagesBeforeTheDamage)
{
    const Bytes whole = gifOf({controlled(2, true, 1), controlled(3, false, 2)});
    const Bytes control{0x21, 0xF9, 0x04};
    const size_t secondControl =
        std::find_end(whole.begin(), whole.end(), control.begin(), control.end()) - whole.begin();
    const auto cut = [&](size_t size) { return Bytes(whole.begin(), whole.begin() + size); };
    const auto replaced = [&](size_t at, std::uint8_t value) {
        Bytes bytes = whole;
        bytes[at] = value;
        return bytes;
    };
    const Controls first{{{2, 1, 1}}};
    const struct {
        const char* name;
        Bytes bytes;
        Controls expected;
    } cases[] = {
        {"whole", whole, {{{2, 1, 1}}, {{3, 0, 2}}}},
        {"no trailer", cut(whole.size() - 1), {{{2, 1, 1}}, {{3, 0, 2}}}},
        {"cut inside the last image's data", cut(whole.size() - 3), {{{2, 1, 1}}, {{3, 0, 2}}}},
        {"cut inside the last control extension", cut(secondControl + 5), first},
        {"cut after the last control extension", cut(secondControl + 8), first},
        {"a byte that starts no block", replaced(secondControl, 0x00), first},
        {"a sub-block longer than the data", replaced(secondControl + 2, 0xFF), first},
        {"no GIF", replaced(0, 'X'), {}},
        {"only a signature", cut(6), {}},
        {"a global table cut short", cut(20), {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controlsOf(c.bytes), c.expected);
    }
}

// The walk stops at its limit.
TEST(GifControlsTest, ImagesAreReadUpToALimit)
{
    const Bytes three = gifOf({controlled(2, true, 1), {0, 0, 2, 1, {1, 2}}, controlled(1, false, 0)});
    const Bytes damaged(three.begin(), three.end() - 3);
    const struct {
        const char* name;
        Bytes bytes;
        std::uint32_t stopAt;
        std::uint32_t expected;
    } cases[] = {
        {"below the limit", three, 10, 3}, {"at the limit", three, 3, 3},      {"past the limit", three, 2, 2},
        {"no limit", three, 0, 0},         {"a damaged file", damaged, 10, 3}, {"no GIF", Bytes(40, 'g'), 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(readGifControls(in, c.stopAt).size(), c.expected);
    }
}

std::string limitErrorOf(const Bytes& bytes, const ImportRange& range)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    try {
        gifPrefixForRange(in, range);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

// The limit is on the frames a range outputs, counted with the importer's own
// range rules; whatever a file of no more images than the limit holds is left
// to the decoder.
TEST(GifControlsTest, RangesOfMoreFramesThanTheLimitAreRefusedFromTheCount)
{
    constexpr std::uint32_t kImages = kMaxFrames + 10;
    const Bytes many = gifOf(std::vector<GifFrameSpec>(kImages, GifFrameSpec{0, 0, 2, 1, {1, 2}}));
    const Bytes atTheLimit = gifOf(std::vector<GifFrameSpec>(kMaxFrames, GifFrameSpec{0, 0, 2, 1, {1, 2}}));
    const Bytes damaged(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(many.size() / 2));
    const std::string tooMany = "GIF range exceeds the 128 MiB decoded limit; shorten its range";
    const std::string badRange = "GIF start and end must be valid whole frame indexes";
    const struct {
        const char* name;
        const Bytes& bytes;
        ImportRange range;
        std::string error;
    } cases[] = {
        {"the whole file", many, {0, 0, 1}, tooMany},
        {"its first ten frames", many, {0, 10, 1}, ""},
        {"from 10 to the end: the limit", many, {10, 0, 1}, ""},
        {"from 9 to the end: one more", many, {9, 0, 1}, tooMany},
        {"to 65,535: the limit", many, {0, kMaxFrames, 1}, ""},
        {"to 65,536: one more", many, {0, kMaxFrames + 1, 1}, tooMany},
        {"a limit's worth from 5", many, {5, 5.0 + kMaxFrames, 1}, ""},
        {"one more from 5", many, {5, 6.0 + kMaxFrames, 1}, tooMany},
        {"the last frame", many, {kImages - 1, 0, 1}, ""},
        {"an end past the last frame", many, {0, kImages + 1, 1}, badRange},
        {"a start past the last frame", many, {kImages, 0, 1}, badRange},
        {"a start far past it", many, {1e300, 0, 1}, badRange},
        {"a start between frames", many, {2.5, 10, 1}, badRange},
        {"a file of the limit's frames", atTheLimit, {0, 0, 1}, ""},
        {"... and an end past them", atTheLimit, {0, kMaxFrames + 5, 1}, ""},
        {"a file cut inside its images", damaged, {0, 0, 1}, ""},
        {"no GIF", Bytes(40, 'g'), {0, 0, 1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(limitErrorOf(c.bytes, c.range), c.error);
    }

    // The whole file is refused after one image more than the limit.
    std::istringstream in(std::string(many.begin(), many.end()));
    EXPECT_THROW(gifPrefixForRange(in, {0, 0, 1}), std::runtime_error);
    EXPECT_LT(static_cast<std::size_t>(in.tellg()), many.size() - 8 * 10) << "the count stopped there";
}

std::optional<std::uint64_t> prefixOf(const Bytes& bytes, const ImportRange& range)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    return gifPrefixForRange(in, range);
}

// The decoder is given the file up to the image data of the range's last
// frame, and the trailer: every frame up to that one, each with what precedes
// it, and nothing that belongs to the frames after it (their control
// extension, a comment before them).
TEST(GifControlsTest, TheDecoderIsGivenTheBytesUpToTheRangesLastFrame)
{
    const Bytes loop = gifExtension(0xFF, {"NETSCAPE2.0", std::string{1, 0, 0}});
    const Bytes comment = gifExtension(0xFE, {"notes", std::string(200, 'n')});
    std::vector<GifFrameSpec> frames;
    for (std::uint8_t i = 0; i < 8; ++i) {
        GifFrameSpec frame = i % 3 == 1 ? GifFrameSpec{0, 0, 2, 1, {1, 2}} : controlled(i % 4, i % 2 == 0, i);
        if (i == 0) frame.extensions.push_back(loop);
        if (i % 2 == 1) frame.extensions.push_back(comment);
        if (i == 5) frame.localPalette.assign(16, 0x102030);
        frames.push_back(frame);
    }
    const Bytes whole = gifOf(frames);
    const Controls all = controlsOf(whole);
    ASSERT_EQ(all.size(), frames.size());
    // The file's first `count` frames, as the writer writes them, end where
    // the range's bytes end.
    const auto bytesThrough = [&](std::size_t count) {
        return static_cast<std::uint64_t>(gifOf({frames.begin(), frames.begin() + count}).size() - 1);
    };
    const struct {
        const char* name;
        ImportRange range;
        std::optional<std::uint64_t> prefix;
    } cases[] = {
        {"the first frame", {0, 1, 1}, bytesThrough(1)},
        {"from the start", {0, 3, 1}, bytesThrough(3)},
        {"the middle", {2, 5, 1}, bytesThrough(5)},
        {"up to the last", {4, 8, 1}, bytesThrough(8)},
        {"all, ending at the end", {0, 8, 1}, whole.size() - 1},
        {"without an end", {3, 0, 1}, std::nullopt},
        {"an end past the frames", {0, 9, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::uint64_t> prefix = prefixOf(whole, c.range);
        ASSERT_EQ(prefix, c.prefix);
        if (!prefix) continue;
        Bytes given(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(*prefix));
        given.push_back(kGifTrailer);
        EXPECT_EQ(controlsOf(given), Controls(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.range.end)));
        EXPECT_EQ(given, gifOf({frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(c.range.end)}));
    }

    // A file cut after the range's last frame is given as far as it goes; one
    // cut inside that frame's image is left to the decoder whole.
    const std::uint64_t three = bytesThrough(3);
    EXPECT_EQ(prefixOf(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(three) + 5), {0, 3, 1}), three);
    EXPECT_EQ(prefixOf(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(three) - 2), {0, 3, 1}),
              std::nullopt);

    // A logical screen of no width takes the extent of every frame.
    Bytes noWidth = whole;
    noWidth[6] = noWidth[7] = 0;
    EXPECT_EQ(prefixOf(noWidth, {0, 3, 1}), std::nullopt);
    Bytes noHeight = whole;
    noHeight[8] = noHeight[9] = 0;
    EXPECT_EQ(prefixOf(noHeight, {0, 3, 1}), std::nullopt);
}

} // namespace
} // namespace sprayui
