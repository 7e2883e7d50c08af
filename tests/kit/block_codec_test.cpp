#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/kit/block_codec.h"

namespace kit::bc {
namespace {

constexpr Effort kEfforts[] = {Effort::Fast, Effort::Refined, Effort::Cluster, Effort::Exhaustive};
constexpr std::uint16_t kAll = 0xFFFF;

void fill(BlockRgba& b, std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t a)
{
    for (auto& t : b) {
        t[0] = r;
        t[1] = g;
        t[2] = bl;
        t[3] = a;
    }
}

std::uint16_t endpoint(const std::uint8_t* block, int which)
{
    return static_cast<std::uint16_t>(block[2 * which] | (block[2 * which + 1] << 8));
}
unsigned indexOf(const std::uint8_t* block, int texel) { return (block[4 + texel / 4] >> (2 * (texel % 4))) & 3; }

using Rgb = std::array<int, 3>;
Rgb rgb(const std::uint8_t* texel) { return {texel[0], texel[1], texel[2]}; }

// A colour block of two endpoints and the texels' indices, texel 0 lowest.
using ColourBlock = std::array<std::uint8_t, 8>;
ColourBlock colourBlock(std::uint16_t e0, std::uint16_t e1, std::uint32_t indices)
{
    const std::uint64_t bits = e0 | std::uint64_t{e1} << 16 | std::uint64_t{indices} << 32;
    ColourBlock block;
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(bits >> (8 * i));
    return block;
}

// A DXT5 block of opaque alpha and the colour block.
std::array<std::uint8_t, 16> opaqueBc3(const ColourBlock& colour)
{
    std::array<std::uint8_t, 16> block{255, 255};
    std::copy(colour.begin(), colour.end(), block.begin() + 8);
    return block;
}

long squaredError(const BlockRgba& a, const BlockRgba& b, int channels)
{
    long e = 0;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < channels; ++c)
            e += (a[i][c] - b[i][c]) * (a[i][c] - b[i][c]);
    return e;
}

TEST(Bc1Decode, GoldenBlocks)
{
    // Four colours: red and blue, interpolated by thirds.
    const std::uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    BlockRgba out;
    decodeBc1(four, out);
    const std::uint8_t expected[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(out[i], expected[(0xE4 >> (2 * i)) & 3], 4), 0) << i;
    // Three colours when the first endpoint is not above the second: midpoint and transparent black.
    const std::uint8_t three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    decodeBc1(three, out);
    const std::uint8_t expected3[4][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {128, 0, 128, 255}, {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(out[i], expected3[i], 4), 0) << i;
    // DXT3 and DXT5 colours always have four entries.
    std::uint8_t bc3[16] = {255, 255};
    std::memcpy(bc3 + 8, three, 8);
    decodeBc3(bc3, out);
    EXPECT_EQ(out[3][3], 255);
    EXPECT_EQ(out[3][0], 170);
}

// Each decoder's palettes, worked out by hand from the formulas in
// block_codec.h. The first pair, 565 (28, 0, 7) and (3, 63, 24), holds the
// 5-bit values whose expansions differ (3, 7, 24, 28) and the whole green
// range; the second, green 52 and 11, two of the ten 6-bit ones.
TEST(Bc1Decode, EachDecoderFollowsItsFormulas)
{
    struct Case {
        Decoder decoder;
        std::uint16_t e0, e1;
        Rgb palette[4]; // four colours: e0 > e1 in DXT1, always in DXT5
        Rgb half;       // colour 2 of the three-colour block with e0 and e1 swapped
    };
    constexpr std::uint16_t kWide0 = 0xE007, kWide1 = 0x1FF8, kGreen0 = 0x0680, kGreen1 = 0x0160;
    using enum Decoder;
    const Case cases[] = {
        {Kit, kWide0, kWide1, {{230, 0, 58}, {25, 255, 197}, {162, 85, 104}, {93, 170, 151}}, {128, 128, 128}},
        {Reference, kWide0, kWide1, {{231, 0, 57}, {24, 255, 198}, {162, 85, 104}, {93, 170, 151}}, {127, 127, 127}},
        {Amd, kWide0, kWide1, {{231, 0, 57}, {24, 255, 198}, {163, 84, 103}, {92, 171, 152}}, {128, 128, 128}},
        {Nvidia, kWide0, kWide1, {{231, 0, 57}, {24, 255, 198}, {162, 80, 104}, {93, 175, 151}}, {127, 127, 127}},
        {Kit, kGreen0, kGreen1, {{0, 210, 0}, {0, 45, 0}, {0, 155, 0}, {0, 100, 0}}, {0, 128, 0}},
        {Reference, kGreen0, kGreen1, {{0, 211, 0}, {0, 44, 0}, {0, 155, 0}, {0, 99, 0}}, {0, 127, 0}},
        {Amd, kGreen0, kGreen1, {{0, 211, 0}, {0, 44, 0}, {0, 156, 0}, {0, 99, 0}}, {0, 128, 0}},
        {Nvidia, kGreen0, kGreen1, {{0, 211, 0}, {0, 44, 0}, {0, 159, 0}, {0, 96, 0}}, {0, 128, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "decoder " << int(c.decoder) << ", endpoints " << c.e0 << " " << c.e1);
        // Texels 0 to 3 take indices 0 to 3.
        const ColourBlock four = colourBlock(c.e0, c.e1, 0xE4), three = colourBlock(c.e1, c.e0, 0xE4);
        BlockRgba out, outBc3;
        decodeBc1With(four.data(), c.decoder, out);
        decodeBc3With(opaqueBc3(four).data(), c.decoder, outBc3);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rgb(out[i]), c.palette[i]) << "colour " << i;
            EXPECT_EQ(rgb(outBc3[i]), c.palette[i]) << "DXT5 colour " << i;
        }
        decodeBc1With(three.data(), c.decoder, out);
        EXPECT_EQ(rgb(out[2]), c.half);
        EXPECT_EQ(out[3][3], 0);
        // DXT5 colours keep four entries whatever the order.
        decodeBc3With(opaqueBc3(three).data(), c.decoder, outBc3);
        EXPECT_EQ(rgb(outBc3[3]), c.palette[2]);
    }
    const ColourBlock block = colourBlock(kWide0, kWide1, 0xE4);
    BlockRgba kit, kitDefault;
    decodeBc1With(block.data(), Decoder::Kit, kit);
    decodeBc1(block.data(), kitDefault);
    EXPECT_EQ(std::memcmp(kit, kitDefault, sizeof kit), 0);
}

TEST(Bc3Decode, AlphaGoldenBlocks)
{
    // Eight levels: 255 and 0 with six steps between; texel 0 index 0, texel 1 index 2.
    std::uint8_t eight[16] = {255, 0, 0x10, 0, 0, 0, 0, 0};
    BlockRgba out;
    decodeBc3(eight, out);
    EXPECT_EQ(out[0][3], 255);
    EXPECT_EQ(out[1][3], 219);
    // Six levels with exact 0 (index 6) and 255 (index 7).
    std::uint8_t six[16] = {10, 60, 0x3E, 0, 0, 0, 0, 0}; // texel 0 index 6, texel 1 index 7
    decodeBc3(six, out);
    EXPECT_EQ(out[0][3], 0);
    EXPECT_EQ(out[1][3], 255);
    EXPECT_EQ(out[2][3], 10);
}

// Texels with alpha below 128 take index 3 of a three-colour block; the rest stay opaque.
TEST(Bc1Encode, PunchThroughMakesTransparentTexelsThroughThreeColourBlocks)
{
    for (Effort effort : kEfforts) {
        BlockRgba texels;
        fill(texels, 200, 40, 90, 255);
        for (int i = 0; i < 16; i += 3)
            texels[i][3] = static_cast<std::uint8_t>(i * 8); // 0..120
        texels[1][3] = 128;
        texels[2][3] = 200;
        std::uint8_t block[8];
        encodeBc1(texels, kAll, true, effort, block);
        EXPECT_LE(endpoint(block, 0), endpoint(block, 1));
        BlockRgba out;
        decodeBc1(block, out);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(out[i][3], texels[i][3] < 128 ? 0 : 255) << i;
    }
}

TEST(Bc1Encode, FullyTransparentAndEmptyBlocks)
{
    BlockRgba texels;
    fill(texels, 10, 20, 30, 0);
    std::uint8_t block[8];
    encodeBc1(texels, kAll, true, Effort::Exhaustive, block);
    BlockRgba out;
    decodeBc1(block, out);
    for (auto& t : out)
        EXPECT_EQ(t[3], 0);
    // Without punch-through alpha is ignored.
    encodeBc1(texels, kAll, false, Effort::Fast, block);
    decodeBc1(block, out);
    for (auto& t : out)
        EXPECT_EQ(t[3], 255);
}

// Solid colours that are exact in 565 collapse both endpoints to one value: the
// block is then three-colour, so index 3 would be transparent black.
TEST(Bc1Encode, CollapsedEndpointsNeverUseIndexThree)
{
    const std::uint8_t colours[][3] = {{0, 0, 0},       {255, 255, 255}, {8, 4, 8},
                                       {132, 130, 132}, {255, 0, 255},   {123, 45, 67}};
    for (Effort effort : kEfforts) {
        for (bool punch : {false, true}) {
            for (const auto& c : colours) {
                BlockRgba texels;
                fill(texels, c[0], c[1], c[2], 255);
                std::uint8_t block[8];
                encodeBc1(texels, kAll, punch, effort, block);
                if (endpoint(block, 0) <= endpoint(block, 1)) {
                    for (int i = 0; i < 16; ++i)
                        EXPECT_NE(indexOf(block, i), 3u);
                }
                BlockRgba out;
                decodeBc1(block, out);
                for (auto& t : out)
                    EXPECT_EQ(t[3], 255);
            }
        }
    }
}

TEST(Bc1Encode, OpaqueRandomBlocksStayOpaqueAndMoreEffortFitsBetter)
{
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, static_cast<std::uint8_t>(seed >> 24); };
    long total[4] = {};
    for (int n = 0; n < 300; ++n) {
        BlockRgba texels;
        const int base[3] = {next(), next(), next()};
        for (auto& t : texels) {
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<std::uint8_t>(std::clamp(base[c] + (next() % 64) - 32, 0, 255));
            t[3] = next();
        }
        for (int e = 0; e < 4; ++e) {
            std::uint8_t block[8];
            encodeBc1(texels, kAll, false, kEfforts[e], block);
            BlockRgba out;
            decodeBc1(block, out);
            for (auto& t : out)
                ASSERT_EQ(t[3], 255);
            total[e] += squaredError(texels, out, 3);
        }
    }
    EXPECT_LE(total[1], total[0]);
    EXPECT_LE(total[2], total[1]);
    EXPECT_LE(total[3], total[2]);
}

TEST(Bc1Encode, TexelsOutsideTheImageDoNotSpoilTheFit)
{
    BlockRgba texels;
    fill(texels, 255, 255, 255, 255);
    texels[0][0] = texels[0][1] = texels[0][2] = 0; // only texel 0 is inside
    std::uint8_t block[8];
    encodeBc1(texels, 1, false, Effort::Cluster, block);
    BlockRgba out;
    decodeBc1(block, out);
    EXPECT_EQ(out[0][0], 0);
    EXPECT_EQ(out[0][3], 255);
}

// A flat colour must come out nearly exact on every GPU, not only under the
// kit's own rounding: endpoints far apart whose blend lands on the colour only
// by one decoder's rounding are off by several levels under another's.
TEST(Bc3Encode, FlatColoursHoldUnderEveryDecoder)
{
    for (Effort effort : kEfforts) {
        int worst[std::size(kDecoders)] = {};
        for (int v = 0; v < 256; ++v) {
            BlockRgba texels;
            fill(texels, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                 static_cast<std::uint8_t>((v * 7) % 256), 255);
            std::uint8_t block[16];
            encodeBc3(texels, kAll, effort, block);
            for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
                BlockRgba out;
                decodeBc3With(block, kDecoders[d], out);
                for (int c = 0; c < 3; ++c)
                    worst[d] = std::max(worst[d], std::abs(out[0][c] - texels[0][c]));
            }
        }
        for (std::size_t d = 0; d < std::size(kDecoders); ++d)
            EXPECT_LE(worst[d], 2) << "effort " << int(effort) << ", decoder " << d;
    }
}

// A flat colour comes out as close as the four decoders together allow: no
// pair of endpoints gives a smaller summed squared error under them. The bound
// comes from the decoders' own output, so the encoder must aim at what they
// decode. Colour 2 is enough: with equal endpoints it is the endpoint, with
// swapped ones colour 3.
TEST(Bc3Encode, FlatColoursAreAsCloseAsTheDecodersAllow)
{
    // least[channel][v]: the least summed error of colour 2 over all pairs.
    std::vector<long> least[3];
    for (auto& l : least)
        l.assign(256, std::numeric_limits<long>::max());
    for (int a = 0; a < 64; ++a) {
        for (int b = 0; b < 64; ++b) {
            // Red and blue take the pair's low five bits: every 5-bit pair comes by.
            const auto e0 = std::uint16_t(((a & 31) << 11) | (a << 5) | (a & 31));
            const auto e1 = std::uint16_t(((b & 31) << 11) | (b << 5) | (b & 31));
            const std::array<std::uint8_t, 16> block = opaqueBc3(colourBlock(e0, e1, 0xAAAAAAAA)); // all colour 2
            BlockRgba out[std::size(kDecoders)];
            for (std::size_t d = 0; d < std::size(kDecoders); ++d)
                decodeBc3With(block.data(), kDecoders[d], out[d]);
            for (int c = 0; c < 3; ++c) {
                for (int v = 0; v < 256; ++v) {
                    long e = 0;
                    for (const BlockRgba& o : out)
                        e += (o[0][c] - v) * (o[0][c] - v);
                    least[c][std::size_t(v)] = std::min(least[c][std::size_t(v)], e);
                }
            }
        }
    }
    for (int v = 0; v < 256; ++v) {
        const int colour[3] = {v, (v + 85) % 256, (v + 170) % 256};
        BlockRgba texels;
        fill(texels, std::uint8_t(colour[0]), std::uint8_t(colour[1]), std::uint8_t(colour[2]), 255);
        std::uint8_t block[16];
        encodeBc3(texels, kAll, Effort::Cluster, block);
        long error = 0, bound = 0;
        for (Decoder decoder : kDecoders) {
            BlockRgba out;
            decodeBc3With(block, decoder, out);
            error += squaredError(texels, out, 3);
        }
        for (int c = 0; c < 3; ++c)
            bound += 16 * least[c][std::size_t(colour[c])];
        EXPECT_EQ(error, bound) << colour[0] << " " << colour[1] << " " << colour[2];
    }
}

// Squared error of a channel's blend under each decoder.
using DecoderErrors = std::array<long, std::size(kDecoders)>;
constexpr std::size_t kReference = 1;
static_assert(kDecoders[kReference] == Decoder::Reference);

long worstOf(const DecoderErrors& e) { return *std::max_element(e.begin(), e.end()); }

// Of one channel's endpoint pairs, those whose blend the reference decoder
// rounds closest to a value, less any that another of them beats under every
// decoder (they can never make the block's worst decoder any better).
std::vector<DecoderErrors> closestUnderTheReference(const std::vector<std::array<int, std::size(kDecoders)>>& blends,
                                                    int v)
{
    std::vector<DecoderErrors> closest;
    for (const auto& blend : blends) {
        DecoderErrors e;
        for (std::size_t d = 0; d < e.size(); ++d)
            e[d] = long(blend[d] - v) * (blend[d] - v);
        if (!closest.empty() && e[kReference] > closest[0][kReference]) continue;
        if (!closest.empty() && e[kReference] < closest[0][kReference]) closest.clear();
        closest.push_back(e);
    }
    std::vector<DecoderErrors> kept;
    for (const DecoderErrors& e : closest) {
        const bool beaten = std::any_of(closest.begin(), closest.end(), [&](const DecoderErrors& o) {
            return o != e && std::equal(o.begin(), o.end(), e.begin(), std::less_equal<>());
        });
        if (!beaten && std::find(kept.begin(), kept.end(), e) == kept.end()) kept.push_back(e);
    }
    return kept;
}

// In DXT1 a flat colour may take a four-colour block's one-third blend or a
// three-colour block's half blend. Of all such blocks, the encoder's must be
// one that the reference decoder decodes as closely as any (ClusterFit's fit is
// one of those), and of those one whose worst decoder is least. The blends
// come from the decoders themselves. A three-colour block needs its first
// endpoint at most its second: red and blue blends do not depend on the order,
// NVIDIA's green does, so green pairs in either order stand only beside red
// pairs that already decide it.
TEST(Bc1Encode, FlatColoursAreClosestUnderTheReferenceAndLeastWorstUnderAnyDecoder)
{
    using Blends = std::vector<std::array<int, std::size(kDecoders)>>;
    enum Set { kFour, kHalfUnequal, kHalfEqual, kHalfAnyOrder, kSets };
    Blends blends[3][kSets]; // per channel and set
    for (int ch = 0; ch < 3; ++ch) {
        const int shift = ch == 0 ? 11 : ch == 1 ? 5 : 0, count = ch == 1 ? 64 : 32;
        for (int a = 0; a < count; ++a) {
            for (int b = 0; b < count; ++b) {
                const auto e0 = std::uint16_t(a << shift), e1 = std::uint16_t(b << shift);
                std::array<int, std::size(kDecoders)> four{}, half{};
                for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
                    BlockRgba out;
                    decodeBc3With(opaqueBc3(colourBlock(e0, e1, 0xAAAAAAAA)).data(), kDecoders[d], out);
                    four[d] = out[0][ch];
                    // Red 0 and 1 keep the block three-colour whatever the order of the rest.
                    decodeBc1With(colourBlock(e0, std::uint16_t(e1 | (ch == 0 ? 0 : 1u << 11)), 0xAAAAAAAA).data(),
                                  kDecoders[d], out);
                    half[d] = out[0][ch];
                }
                blends[ch][kFour].push_back(four);
                if (a < b) blends[ch][kHalfUnequal].push_back(half);
                if (a == b) blends[ch][kHalfEqual].push_back(half);
                if (ch != 0) blends[ch][kHalfAnyOrder].push_back(half); // red decides the order
            }
        }
    }
    // Per channel, value and set, the closest pairs.
    std::vector<std::vector<DecoderErrors>> closest[3][kSets];
    for (int ch = 0; ch < 3; ++ch)
        for (int set = 0; set < kSets; ++set)
            for (int v = 0; v < 256; ++v)
                closest[ch][set].push_back(closestUnderTheReference(blends[ch][set], v));

    int failures = 0;
    std::string first;
    for (std::uint32_t i = 0; i < 65536; ++i) {
        const int colour[3] = {int(i >> 8), int(i & 255), int((i * 167 + (i >> 8) * 13) & 255)};
        // Blocks by their sets of red, green and blue pairs: four colours, or three
        // with red unequal (then green in either order), or red equal (green and
        // blue then ascending, as in the unequal-or-equal half sets).
        const std::array<std::array<Set, 3>, 5> kinds = {{{kFour, kFour, kFour},
                                                          {kHalfUnequal, kHalfAnyOrder, kHalfAnyOrder},
                                                          {kHalfEqual, kHalfUnequal, kHalfAnyOrder},
                                                          {kHalfEqual, kHalfEqual, kHalfUnequal},
                                                          {kHalfEqual, kHalfEqual, kHalfEqual}}};
        long leastReference = std::numeric_limits<long>::max(), leastWorst = std::numeric_limits<long>::max();
        for (const auto& kind : kinds) {
            const auto& red = closest[0][kind[0]][std::size_t(colour[0])];
            const auto& green = closest[1][kind[1]][std::size_t(colour[1])];
            const auto& blue = closest[2][kind[2]][std::size_t(colour[2])];
            if (red.empty() || green.empty() || blue.empty()) continue;
            for (const auto& r : red)
                for (const auto& g : green)
                    for (const auto& b : blue) {
                        DecoderErrors e;
                        for (std::size_t d = 0; d < e.size(); ++d)
                            e[d] = r[d] + g[d] + b[d];
                        if (e[kReference] < leastReference) leastWorst = std::numeric_limits<long>::max();
                        if (e[kReference] <= leastReference) {
                            leastReference = e[kReference];
                            leastWorst = std::min(leastWorst, worstOf(e));
                        }
                    }
        }
        BlockRgba texels;
        fill(texels, std::uint8_t(colour[0]), std::uint8_t(colour[1]), std::uint8_t(colour[2]), 255);
        std::uint8_t block[8];
        encodeBc1(texels, kAll, i & 1, Effort::Cluster, block);
        DecoderErrors e{};
        bool opaque = true;
        for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
            BlockRgba out;
            decodeBc1With(block, kDecoders[d], out);
            for (const auto& t : out)
                opaque = opaque && t[3] == 255;
            for (int c = 0; c < 3; ++c)
                e[d] += long(out[0][c] - colour[c]) * (out[0][c] - colour[c]);
        }
        if (!opaque || e[kReference] != leastReference || worstOf(e) != leastWorst) {
            if (failures++ == 0)
                first = testing::PrintToString(std::array{colour[0], colour[1], colour[2]}) + ": reference " +
                        std::to_string(e[kReference]) + " for at best " + std::to_string(leastReference) +
                        ", worst decoder " + std::to_string(worstOf(e)) + " for at best " + std::to_string(leastWorst) +
                        (opaque ? "" : ", not opaque");
        }
    }
    EXPECT_EQ(failures, 0) << "first: " << first;
}

// One channel's palette entries under each decoder, for every pair of
// endpoint values (a, b) at a * count + b, read back from the decoders.
// Four-colour entries come from DXT5 blocks, which keep four whatever the
// order. Three-colour ones (the endpoints, the half blend and transparent
// black) come from DXT1 blocks whose first endpoint is below the second:
// green and blue pairs get red 0 and 1 to stay three-colour in either order,
// and a red pair above that order is its swap, red's half blend being the same
// either way.
using Entries = std::array<std::array<int, std::size(kDecoders)>, 4>;
std::vector<Entries> channelEntries(int ch, bool threeColour)
{
    const int shift = ch == 0 ? 11 : ch == 1 ? 5 : 0, count = ch == 1 ? 64 : 32;
    std::vector<Entries> entries;
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b) {
            const bool swapped = threeColour && ch == 0 && a > b;
            const auto e0 = std::uint16_t((swapped ? b : a) << shift);
            const auto e1 = std::uint16_t((swapped ? a : b) << shift | (threeColour && ch != 0 ? 1u << 11 : 0));
            const ColourBlock block = colourBlock(e0, e1, 0xE4);
            Entries e;
            for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
                BlockRgba out;
                if (threeColour)
                    decodeBc1With(block.data(), kDecoders[d], out);
                else
                    decodeBc3With(opaqueBc3(block).data(), kDecoders[d], out);
                for (int k = 0; k < 4; ++k)
                    e[std::size_t(k)][d] = out[k][ch];
            }
            if (swapped) std::swap(e[0], e[1]);
            entries.push_back(e);
        }
    return entries;
}

// Two colours of `firstCount` and `secondCount` texels, each on one of the
// first `entryCount` palette entries: the least summed squared error under
// the decoders together, channel by channel over every pair of endpoints.
long bestTwoEntryError(const std::vector<Entries> (&entries)[3], std::size_t entryCount, const int first[3],
                       int firstCount, const int second[3], int secondCount)
{
    long best = std::numeric_limits<long>::max();
    for (std::size_t k0 = 0; k0 < entryCount; ++k0)
        for (std::size_t k1 = 0; k1 < entryCount; ++k1) {
            long sum = 0;
            for (int ch = 0; ch < 3; ++ch) {
                long least = std::numeric_limits<long>::max();
                for (const Entries& e : entries[ch]) {
                    long error = 0;
                    for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
                        const long x = e[k0][d] - first[ch], y = e[k1][d] - second[ch];
                        error += firstCount * x * x + secondCount * y * y;
                    }
                    least = std::min(least, error);
                }
                sum += least;
            }
            best = std::min(best, sum);
        }
    return best;
}

// A block of two colours, as on an edge between flat fills, gives each
// colour's texels one palette entry. For each choice of entries the best
// endpoints are found channel by channel over every pair, so the best block
// under the four decoders together is known. The encoder must come close to it
// (BC1 may also use three-colour blocks, so it can only do better, but must
// keep every texel opaque).
TEST(TwoColourBlocks, ComeCloseToTheBestPairUnderTheDecodersTogether)
{
    const std::vector<Entries> entries[3] = {channelEntries(0, false), channelEntries(1, false),
                                             channelEntries(2, false)};
    std::uint32_t seed = 9;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, int(seed >> 24); };
    long total[2] = {}, bestTotal = 0;
    double worstRatio[2] = {1, 1};
    for (int n = 0; n < 200; ++n) {
        const int first[3] = {next(), next(), next()}, second[3] = {next(), next(), next()};
        const int firstCount = 1 + next() % 15;
        BlockRgba texels;
        for (int t = 0; t < 16; ++t) {
            const int* c = t < firstCount ? first : second;
            for (int ch = 0; ch < 3; ++ch)
                texels[t][ch] = std::uint8_t(c[ch]);
            texels[t][3] = 255;
        }
        const long best = bestTwoEntryError(entries, 4, first, firstCount, second, 16 - firstCount);
        bestTotal += best;
        for (int bc1 = 0; bc1 < 2; ++bc1) {
            std::uint8_t block[16];
            if (bc1)
                encodeBc1(texels, kAll, false, Effort::Cluster, block);
            else
                encodeBc3(texels, kAll, Effort::Cluster, block);
            long error = 0;
            for (Decoder decoder : kDecoders) {
                BlockRgba out;
                if (bc1)
                    decodeBc1With(block, decoder, out);
                else
                    decodeBc3With(block, decoder, out);
                error += squaredError(texels, out, 3);
                for (const auto& t : out)
                    ASSERT_EQ(t[3], 255); // no texel of a three-colour block takes transparent black
            }
            total[bc1] += error;
            worstRatio[bc1] = std::max(worstRatio[bc1], double(error) / double(std::max(best, 1L)));
        }
    }
    for (int bc1 = 0; bc1 < 2; ++bc1) {
        SCOPED_TRACE(bc1 ? "BC1" : "BC3");
        EXPECT_LE(double(total[bc1]), 1.005 * double(bestTotal));
        EXPECT_LE(worstRatio[bc1], 1.25);
    }
}

// Two colours a few levels apart beside transparent texels, as on the rim of a
// cut-out: the block must be three-colour, and both colours on one entry, its
// half blend, may beat any pair of entries. The encoder must come close to the
// best three-colour block, found as above, and keep the transparent texels
// transparent and the rest opaque.
TEST(TwoColourBlocks, NearEqualColoursBesideTransparentTexelsComeCloseToTheBestThreeColourBlock)
{
    const std::vector<Entries> entries[3] = {channelEntries(0, true), channelEntries(1, true), channelEntries(2, true)};
    struct Case {
        int first[3], second[3];
        int firstCount, secondCount; // the other texels are transparent
    };
    // First a block whose best puts both colours on one half blend (248),
    // where the other entries cost almost three times as much.
    std::vector<Case> cases = {{{0x91, 0xEF, 0x04}, {0x8E, 0xF1, 0x04}, 6, 8}};
    std::uint32_t seed = 11;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, int(seed >> 24); };
    while (cases.size() < 300) {
        Case c{};
        for (int ch = 0; ch < 3; ++ch) {
            c.first[ch] = next();
            c.second[ch] = std::clamp(c.first[ch] + next() % 7 - 3, 0, 255);
        }
        c.firstCount = 1 + next() % 14;
        c.secondCount = 1 + next() % (15 - c.firstCount);
        if (!std::equal(c.first, c.first + 3, c.second)) cases.push_back(c);
    }
    long total = 0, bestTotal = 0;
    int worse = 0;
    double worstRatio = 1;
    std::string worst;
    for (const Case& c : cases) {
        BlockRgba texels;
        for (int t = 0; t < 16; ++t) {
            const int* colour = t < c.firstCount ? c.first : c.second;
            for (int ch = 0; ch < 3; ++ch)
                texels[t][ch] = std::uint8_t(colour[ch]);
            texels[t][3] = t < c.firstCount + c.secondCount ? 255 : std::uint8_t(next() % 128);
        }
        const long best = bestTwoEntryError(entries, 3, c.first, c.firstCount, c.second, c.secondCount);
        std::uint8_t block[8];
        encodeBc1(texels, kAll, true, Effort::Cluster, block);
        long error = 0;
        for (Decoder decoder : kDecoders) {
            BlockRgba out;
            decodeBc1With(block, decoder, out);
            for (int t = 0; t < 16; ++t) {
                const bool opaque = t < c.firstCount + c.secondCount;
                ASSERT_EQ(out[t][3], opaque ? 255 : 0) << t;
                if (opaque)
                    for (int ch = 0; ch < 3; ++ch)
                        error += (out[t][ch] - texels[t][ch]) * (out[t][ch] - texels[t][ch]);
            }
        }
        bestTotal += best;
        total += error;
        worse += error > best;
        const double ratio = double(error) / double(std::max(best, 1L));
        if (ratio > worstRatio) {
            worstRatio = ratio;
            worst = testing::PrintToString(std::array{c.first[0], c.first[1], c.first[2]}) + " and " +
                    testing::PrintToString(std::array{c.second[0], c.second[1], c.second[2]}) + ": " +
                    std::to_string(error) + " for at best " + std::to_string(best) + " (" +
                    std::to_string(c.firstCount) + " and " + std::to_string(c.secondCount) + " texels)";
        }
    }
    EXPECT_LE(double(total), 1.005 * double(bestTotal)) << worse << " of " << cases.size() << " blocks above the best";
    EXPECT_LE(worstRatio, 1.25) << "worst: " << worst;
}

TEST(Bc3Encode, KeepsExactAlphaExtremesAndOpaqueColourBlocks)
{
    for (Effort effort : kEfforts) {
        BlockRgba texels;
        fill(texels, 30, 60, 90, 255);
        for (int i = 0; i < 16; ++i)
            texels[i][3] = i < 4 ? 0 : (i < 8 ? 255 : static_cast<std::uint8_t>(100 + i * 5));
        std::uint8_t block[16];
        encodeBc3(texels, kAll, effort, block);
        BlockRgba out;
        decodeBc3(block, out);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(out[i][3], texels[i][3]) << i;
        EXPECT_LE(squaredError(texels, out, 4) - squaredError(texels, out, 3), 16 * 4);
        EXPECT_GE(endpoint(block + 8, 0), endpoint(block + 8, 1));
    }
}

TEST(Bc2Encode, StoresFourBitAlpha)
{
    BlockRgba texels;
    fill(texels, 1, 2, 3, 0);
    for (int i = 0; i < 16; ++i)
        texels[i][3] = static_cast<std::uint8_t>(i * 17);
    std::uint8_t block[16];
    encodeBc2(texels, kAll, Effort::Fast, block);
    BlockRgba out;
    decodeBc2(block, out);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i][3], i * 17);
}

TEST(Effort, FollowsQuality)
{
    EXPECT_EQ(effortForQuality(0.0f), Effort::Fast);
    EXPECT_EQ(effortForQuality(0.3f), Effort::Refined);
    EXPECT_EQ(effortForQuality(0.7f), Effort::Cluster);
    EXPECT_EQ(effortForQuality(1.0f), Effort::Exhaustive);
    EXPECT_EQ(effortForQuality(-1.0f), Effort::Cluster);
}

} // namespace
} // namespace kit::bc

namespace kit::bc {
namespace {

// PSNR of an image's colour after encoding as BC3 and decoding with `decoder`.
double bc3ColourPsnr(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h, Effort effort,
                     Decoder decoder)
{
    std::vector<std::uint8_t> blocks(std::size_t{w / 4} * (h / 4) * 16);
    encodeImage(rgba.data(), w, h, BlockFormat::Bc3, effort, 1, blocks.data());
    double error = 0;
    for (std::uint32_t by = 0; by < h / 4; ++by)
        for (std::uint32_t bx = 0; bx < w / 4; ++bx) {
            BlockRgba out;
            decodeBc3With(&blocks[(std::size_t{by} * (w / 4) + bx) * 16], decoder, out);
            for (int t = 0; t < 16; ++t)
                for (int c = 0; c < 3; ++c) {
                    const int d = out[t][c] - rgba[((by * 4 + t / 4) * w + bx * 4 + t % 4) * 4 + c];
                    error += d * d;
                }
        }
    return 10 * std::log10(255.0 * 255.0 * w * h * 3 / std::max(error, 1.0));
}

// Slow gradients: nearly flat blocks, where endpoints chosen for one
// decoder's rounding lose most under another's.
TEST(EncodeImage, SmoothColourHoldsUnderEveryDecoder)
{
    const std::uint32_t w = 64, h = 64;
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(y * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(60 + x / 2);
            p[1] = static_cast<std::uint8_t>(90 + (x + y) / 3);
            p[2] = static_cast<std::uint8_t>(200 - y / 2);
            p[3] = 255;
        }
    for (Effort effort : kEfforts) {
        double lowest = 1e9, highest = 0;
        for (Decoder decoder : kDecoders) {
            const double psnr = bc3ColourPsnr(rgba, w, h, effort, decoder);
            lowest = std::min(lowest, psnr);
            highest = std::max(highest, psnr);
        }
        SCOPED_TRACE(int(effort));
        EXPECT_GT(lowest, effort >= Effort::Cluster ? 46.0 : 43.0);
        EXPECT_LT(highest - lowest, 1.0);
    }
}

TEST(EncodeImage, ResultDoesNotDependOnTheThreadCount)
{
    const std::uint32_t w = 70, h = 130; // partial blocks at both edges
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    std::uint32_t seed = 3;
    for (std::uint8_t& b : rgba)
        b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    // The top rows in flat colours with hard edges: flat and two-colour blocks.
    static const std::uint8_t kFills[3][4] = {{214, 229, 240, 255}, {28, 43, 96, 255}, {250, 204, 21, 0}};
    for (std::uint32_t y = 0; y < h / 2; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            std::memcpy(&rgba[(y * w + x) * 4], kFills[(x / 7 + y / 9) % 3], 4);
    for (Effort effort : {Effort::Refined, Effort::Cluster}) {
        for (BlockFormat f : {BlockFormat::Bc1, BlockFormat::Bc1PunchThrough, BlockFormat::Bc2, BlockFormat::Bc3}) {
            const std::size_t size = std::size_t{(w + 3) / 4} * ((h + 3) / 4) * blockBytes(f);
            std::vector<std::uint8_t> one(size), many(size, 0xCD);
            encodeImage(rgba.data(), w, h, f, effort, 1, one.data());
            encodeImage(rgba.data(), w, h, f, effort, 5, many.data());
            EXPECT_EQ(one, many) << int(effort) << " " << int(f);
        }
    }
}

} // namespace
} // namespace kit::bc

namespace kit::bc {
namespace {

TEST(DefaultThreads, FollowsTheProcessLimit)
{
    const unsigned processors = defaultThreads();
    setThreadLimit(1);
    EXPECT_EQ(defaultThreads(), 1u);
    setThreadLimit(1000);
    EXPECT_EQ(defaultThreads(), processors);
    setThreadLimit(0);
    EXPECT_EQ(defaultThreads(), processors);
}

} // namespace
} // namespace kit::bc
