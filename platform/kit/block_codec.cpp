#include "platform/kit/block_codec.h"

#include "platform/kit/bytes.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace kit::bc {
namespace {

using Rgb = std::array<int, 3>;

// An endpoint's 5- or 6-bit value as a decoder expands it: the kit rounds to
// nearest, the GPUs repeat the top bits, NVIDIA's red and blue are (3v * 22) / 8.
int expand(Decoder decoder, int bits, int v)
{
    if (decoder == Decoder::Kit) return bits == 5 ? (v * 255 + 15) / 31 : (v * 255 + 31) / 63;
    if (decoder == Decoder::Nvidia && bits == 5) return (3 * v * 22) / 8;
    return bits == 5 ? (v << 3) | (v >> 2) : (v << 2) | (v >> 4);
}

Rgb unpack565(std::uint16_t c, Decoder decoder = Decoder::Kit)
{
    return {expand(decoder, 5, c >> 11), expand(decoder, 6, (c >> 5) & 63), expand(decoder, 5, c & 31)};
}

void writeLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Colours 2 and 3 of one channel of a colour block (colour 3 is unused in a
// three-colour block). raw0 and raw1 are the endpoints' 5- or 6-bit values.
std::array<int, 2> interpolate(Decoder decoder, int bits, int raw0, int raw1, bool four)
{
    const int a = expand(decoder, bits, raw0);
    const int b = expand(decoder, bits, raw1);
    switch (decoder) {
    case Decoder::Kit:
        return four ? std::array{(2 * a + b + 1) / 3, (a + 2 * b + 1) / 3} : std::array{(a + b + 1) / 2, 0};
    case Decoder::Reference:
        return four ? std::array{(2 * a + b) / 3, (a + 2 * b) / 3} : std::array{(a + b) / 2, 0};
    case Decoder::Amd:
        return four ? std::array{(43 * a + 21 * b + 32) >> 6, (21 * a + 43 * b + 32) >> 6}
                    : std::array{(a + b + 1) >> 1, 0};
    case Decoder::Nvidia:
        if (bits == 5)
            return four ? std::array{((2 * raw0 + raw1) * 22) / 8, ((raw0 + 2 * raw1) * 22) / 8}
                        : std::array{((raw0 + raw1) * 33) / 8, 0};
        {
            // Colour 3 is colour 2 with the endpoints swapped, so d / 4 turns with d.
            const int d = b - a;
            return four ? std::array{(256 * a + d / 4 + 128 + 80 * d) / 256, (256 * b - d / 4 + 128 - 80 * d) / 256}
                        : std::array{(256 * a + d / 4 + 128 + 128 * d) / 256, 0};
        }
    }
    return {0, 0};
}

// The four colours of a colour block; the fourth is transparent black in a
// three-colour block.
struct Palette {
    std::array<Rgb, 4> colour;
    bool fourColour;
};

Palette colourPalette(std::uint16_t c0, std::uint16_t c1, bool alwaysFour, Decoder decoder = Decoder::Kit)
{
    Palette p{};
    p.colour[0] = unpack565(c0, decoder);
    p.colour[1] = unpack565(c1, decoder);
    p.fourColour = alwaysFour || c0 > c1;
    const int raw0[3] = {c0 >> 11, (c0 >> 5) & 63, c0 & 31}, raw1[3] = {c1 >> 11, (c1 >> 5) & 63, c1 & 31};
    for (int ch = 0; ch < 3; ++ch) {
        const std::array<int, 2> mid = interpolate(decoder, ch == 1 ? 6 : 5, raw0[ch], raw1[ch], p.fourColour);
        p.colour[2][ch] = mid[0];
        p.colour[3][ch] = mid[1];
    }
    return p;
}

void decodeColour(const std::uint8_t* block, bool alwaysFour, Decoder decoder, BlockRgba& out)
{
    const Palette p = colourPalette(readLe16(block), readLe16(block + 2), alwaysFour, decoder);
    std::uint32_t bits = static_cast<std::uint32_t>(block[4]) | (block[5] << 8) | (block[6] << 16) |
                         (static_cast<std::uint32_t>(block[7]) << 24);
    for (int i = 0; i < 16; ++i, bits >>= 2) {
        const unsigned index = bits & 3;
        for (int ch = 0; ch < 3; ++ch)
            out[i][ch] = static_cast<std::uint8_t>(p.colour[index][ch]);
        out[i][3] = (!p.fourColour && index == 3) ? 0 : 255;
    }
}

// Eight alpha values of a BC3 alpha block.
std::array<int, 8> alphaPalette(int a0, int a1)
{
    std::array<int, 8> v{a0, a1};
    if (a0 > a1) {
        for (int k = 2; k < 8; ++k)
            v[k] = ((8 - k) * a0 + (k - 1) * a1 + 3) / 7;
    } else {
        for (int k = 2; k < 6; ++k)
            v[k] = ((6 - k) * a0 + (k - 1) * a1 + 2) / 5;
        v[6] = 0;
        v[7] = 255;
    }
    return v;
}

// ---- colour encoding ----

struct Texel {
    float c[3];
    float weight;
};

// The texels that take part in a colour fit, duplicates merged.
struct PointSet {
    std::array<Texel, 16> p;
    int count = 0;
    bool exact = true; // each point's texels are of one colour
};

struct Candidate {
    std::uint16_t e0 = 0, e1 = 0;
    std::uint32_t indices = 0;
    long error = std::numeric_limits<long>::max();
};

struct ColourJob {
    const BlockRgba* texels;
    std::uint16_t fit;         // texels whose colour is fitted
    std::uint16_t transparent; // texels that must take index 3 of a three-colour block
    bool alwaysFour;           // DXT3/DXT5 colour blocks
    // The fitted texels in block order, times four as the measure wants them:
    // (red, green) and (blue, 0) as 16-bit pairs, and each one's index shift.
    int fitCount = 0;
    std::int32_t redGreen[16] = {}, blue[16] = {};
    std::uint8_t shift[16] = {};
    std::uint32_t transparentIndices = 0; // index 3 for every transparent texel

    ColourJob(const BlockRgba& block, std::uint16_t fitted, std::uint16_t holes, bool four)
        : texels(&block), fit(fitted), transparent(holes), alwaysFour(four)
    {
        for (int i = 0; i < 16; ++i) {
            if (transparent & (1u << i)) {
                transparentIndices |= 3u << (2 * i);
            } else if (fit & (1u << i)) {
                const std::uint8_t* t = block[i];
                redGreen[fitCount] = (t[1] << 18) | (t[0] << 2);
                blue[fitCount] = t[2] << 2;
                shift[fitCount++] = static_cast<std::uint8_t>(2 * i);
            }
        }
    }
};

std::uint16_t quantize565(const float c[3])
{
    // Clamped first, so the value is never negative and truncation rounds.
    auto q = [](float v, int max) { return static_cast<int>(std::clamp(v, 0.0f, 255.0f) * (max / 255.0f) + 0.5f); };
    return static_cast<std::uint16_t>((q(c[0], 31) << 11) | (q(c[1], 63) << 5) | q(c[2], 31));
}

// What the decoders make of one channel: the sum of the four decoders'
// values and the sum of their squares.
struct ChannelSums {
    std::uint16_t sum;
    std::uint32_t squares;

    void add(int value)
    {
        sum = static_cast<std::uint16_t>(sum + value);
        squares += static_cast<std::uint32_t>(value * value);
    }
};

// Of every 5-bit (five) and 6-bit (six) value as an endpoint, and of every
// pair as colours 2 and 3 of a four-colour block and colour 2 of a
// three-colour one.
struct BlendTables {
    ChannelSums endFive[32], endSix[64];
    ChannelSums five[32][32][3], six[64][64][3];
};

const BlendTables& blendTables()
{
    // On the heap: too large for a worker thread's stack while it is built.
    static const std::unique_ptr<const BlendTables> tables = [] {
        auto t = std::make_unique<BlendTables>();
        for (int bits : {5, 6}) {
            const int count = 1 << bits;
            for (int a = 0; a < count; ++a) {
                for (Decoder decoder : kDecoders)
                    (bits == 5 ? t->endFive[a] : t->endSix[a]).add(expand(decoder, bits, a));
                for (int b = 0; b < count; ++b) {
                    ChannelSums* blend = bits == 5 ? t->five[a][b] : t->six[a][b];
                    for (Decoder decoder : kDecoders) {
                        const std::array<int, 2> four = interpolate(decoder, bits, a, b, true);
                        blend[0].add(four[0]);
                        blend[1].add(four[1]);
                        blend[2].add(interpolate(decoder, bits, a, b, false)[0]);
                    }
                }
            }
        }
        return std::unique_ptr<const BlendTables>(std::move(t));
    }();
    return *tables;
}

// Exact error of a pair of endpoints in their stored order, and the indices
// when asked; stops early, with an error of at least `limit`, once it is
// clear the pair cannot beat it. The error is the sum over the four decoders
// (times four), so no decoder's rounding is relied on: with S the decoders'
// sum and Q the sum of their squares for one palette entry, the sum of the
// decoders' squared errors for texel t is (|S - 4t|^2 + 4Q - |S|^2) / 4.
long measure(const ColourJob& job, std::uint16_t e0, std::uint16_t e1, long limit, std::uint32_t* indices)
{
    const bool four = job.alwaysFour || e0 > e1;
    if (job.transparent && four) return std::numeric_limits<long>::max(); // cannot hold them
    const BlendTables& tables = blendTables();
    // Per channel, the decoders' sums for the palette: the two endpoints, then
    // the blends.
    const ChannelSums* ends[3][2] = {{&tables.endFive[e0 >> 11], &tables.endFive[e1 >> 11]},
                                     {&tables.endSix[(e0 >> 5) & 63], &tables.endSix[(e1 >> 5) & 63]},
                                     {&tables.endFive[e0 & 31], &tables.endFive[e1 & 31]}};
    const ChannelSums* blends[3] = {tables.five[e0 >> 11][e1 >> 11], tables.six[(e0 >> 5) & 63][(e1 >> 5) & 63],
                                    tables.five[e0 & 31][e1 & 31]};
    // Per palette entry k, the decoders' sums as 16-bit pairs (red, green) and
    // (blue, 0), so one multiply-add gives dr^2 + dg^2 and another db^2 for all
    // four entries at once; an entry a three-colour block lacks gets a bias no
    // texel error reaches.
    // Built in registers: narrow stores read back as one vector would stall.
    int sum[3][4], bias[4] = {0, 0, 0, four ? 0 : 1 << 28};
    const int choices = four ? 4 : 3;
    for (int ch = 0; ch < 3; ++ch) {
        sum[ch][3] = 0;
        for (int k = 0; k < choices; ++k) {
            const ChannelSums& entry = k < 2 ? *ends[ch][k] : blends[ch][four ? k - 2 : 2];
            sum[ch][k] = entry.sum;
            bias[k] += 4 * static_cast<int>(entry.squares) - sum[ch][k] * sum[ch][k];
        }
    }
    const auto rg = [&](int k) { return sum[0][k] | (sum[1][k] << 16); };
    const __m128i paletteRedGreen = _mm_set_epi32(rg(3), rg(2), rg(1), rg(0));
    const __m128i paletteBlue = _mm_set_epi32(sum[2][3], sum[2][2], sum[2][1], sum[2][0]);
    const __m128i paletteBias = _mm_set_epi32(bias[3], bias[2], bias[1], bias[0]);
    // Each lane's error times four with its entry in the low bits, so the
    // least key gives the error and the first entry that reaches it.
    const __m128i entries = _mm_set_epi32(3, 2, 1, 0);
    auto lesser = [](__m128i x, __m128i y) {
        const __m128i yLess = _mm_cmpgt_epi32(x, y);
        return _mm_or_si128(_mm_and_si128(yLess, y), _mm_andnot_si128(yLess, x));
    };
    long total = 0;
    std::uint32_t bits = job.transparentIndices;
    for (int n = 0; n < job.fitCount; ++n) {
        const __m128i dRedGreen = _mm_sub_epi16(paletteRedGreen, _mm_set1_epi32(job.redGreen[n]));
        const __m128i dBlue = _mm_sub_epi16(paletteBlue, _mm_set1_epi32(job.blue[n]));
        const __m128i error = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(dRedGreen, dRedGreen), _mm_madd_epi16(dBlue, dBlue)), paletteBias);
        const __m128i keys = _mm_or_si128(_mm_slli_epi32(error, 2), entries);
        __m128i least = lesser(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(2, 3, 0, 1)));
        least = lesser(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
        const auto key = static_cast<std::uint32_t>(_mm_cvtsi128_si32(least));
        total += key >> 2;
        if (total >= limit) return total;
        bits |= (key & 3) << job.shift[n];
    }
    if (indices) *indices = bits;
    return total;
}

// Puts endpoints in the order the mode needs: four colours want the larger
// value first, three colours the smaller. Equal values make a three-colour
// block in which opaque texels never take index 3.
void orderEndpoints(const ColourJob& job, std::uint16_t& a, std::uint16_t& b, bool four)
{
    if (four != (a > b)) std::swap(a, b);
    if (job.alwaysFour && a < b) std::swap(a, b);
}

// Measures a pair in the order its mode needs, giving up once it cannot beat
// `best`, and keeps it when it does; true when it did.
bool tryPair(const ColourJob& job, std::uint16_t a, std::uint16_t b, bool four, Candidate& best)
{
    orderEndpoints(job, a, b, four);
    std::uint32_t indices = 0;
    const long error = measure(job, a, b, best.error, &indices);
    if (error >= best.error) return false;
    best = Candidate{a, b, indices, error};
    return true;
}

// Mean squared error over the four decoders, summed over a block's texels and
// channels, below which the middle effort polishes endpoints (about four
// levels per channel).
constexpr long kPolishBelow = 800;

// The same error above which opaque blocks try the three-colour split search.
constexpr long kThreeColourAbove = 900;

// The texels of the fit as points. With merging, texels that fall on the same
// 565 value become one point at their mean colour, weighted by their count:
// the cluster search then has fewer points to split, and its splits are
// measured exactly afterwards anyway.
PointSet collectPoints(const ColourJob& job, bool merge)
{
    alignas(16) std::uint16_t keys[16];
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* t = (*job.texels)[i];
        keys[i] = static_cast<std::uint16_t>(((t[0] >> 3) << 11) | ((t[1] >> 2) << 5) | (t[2] >> 3));
    }
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(keys));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 8));
    PointSet s;
    std::array<int, 16> pointOf{}; // the point of each texel that starts one
    std::array<bool, 16> mixed{};  // of each point: holds texels of different colours
    for (int i = 0; i < 16; ++i) {
        if (!(job.fit & (1u << i))) continue;
        const std::uint8_t* t = (*job.texels)[i];
        // The first earlier fitted texel on the same 565 value started its point.
        unsigned same = 0;
        if (merge) {
            const __m128i key = _mm_set1_epi16(static_cast<short>(keys[i]));
            same = static_cast<unsigned>(
                       _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, key), _mm_cmpeq_epi16(high, key)))) &
                   job.fit & ((1u << i) - 1);
        }
        if (!same) {
            pointOf[i] = s.count;
            s.p[s.count++] = Texel{{float(t[0]), float(t[1]), float(t[2])}, 1.0f};
            continue;
        }
        const int first = __builtin_ctz(same);
        Texel& p = s.p[pointOf[first]];
        // A texel of the point's one colour leaves its mean as it is.
        if (!mixed[pointOf[first]] && std::memcmp(t, (*job.texels)[first], 3) == 0) {
            p.weight += 1.0f;
            continue;
        }
        mixed[pointOf[first]] = true;
        s.exact = false;
        for (int ch = 0; ch < 3; ++ch)
            p.c[ch] = (p.c[ch] * p.weight + t[ch]) / (p.weight + 1);
        p.weight += 1.0f;
    }
    return s;
}

// The fitted texels as points of one colour each when they hold at most two
// colours, else `merged` as it is.
PointSet exactPoints(const ColourJob& job, const PointSet& merged)
{
    PointSet s;
    std::array<const std::uint8_t*, 2> colour{};
    for (int i = 0; i < 16; ++i) {
        if (!(job.fit & (1u << i))) continue;
        const std::uint8_t* t = (*job.texels)[i];
        const auto same = [&](const std::uint8_t* c) { return std::memcmp(c, t, 3) == 0; };
        const auto point = std::find_if(colour.begin(), colour.begin() + s.count, same) - colour.begin();
        if (point < s.count) {
            s.p[std::size_t(point)].weight += 1.0f;
            continue;
        }
        if (s.count == 2) return merged;
        colour[std::size_t(s.count)] = t;
        s.p[std::size_t(s.count++)] = Texel{{float(t[0]), float(t[1]), float(t[2])}, 1.0f};
    }
    return s;
}

struct Axis {
    float mean[3];
    float dir[3];
};

Axis principalAxis(const PointSet& s)
{
    Axis a{};
    float total = 0;
    for (int i = 0; i < s.count; ++i) {
        total += s.p[i].weight;
        for (int ch = 0; ch < 3; ++ch)
            a.mean[ch] += s.p[i].c[ch] * s.p[i].weight;
    }
    for (float& m : a.mean)
        m /= total;
    float cov[6] = {};
    for (int i = 0; i < s.count; ++i) {
        const float w = s.p[i].weight;
        const float d[3] = {s.p[i].c[0] - a.mean[0], s.p[i].c[1] - a.mean[1], s.p[i].c[2] - a.mean[2]};
        cov[0] += w * d[0] * d[0];
        cov[1] += w * d[0] * d[1];
        cov[2] += w * d[0] * d[2];
        cov[3] += w * d[1] * d[1];
        cov[4] += w * d[1] * d[2];
        cov[5] += w * d[2] * d[2];
    }
    float v[3] = {1, 1, 1};
    for (int it = 0; it < 8; ++it) {
        const float x = cov[0] * v[0] + cov[1] * v[1] + cov[2] * v[2];
        const float y = cov[1] * v[0] + cov[3] * v[1] + cov[4] * v[2];
        const float z = cov[2] * v[0] + cov[4] * v[1] + cov[5] * v[2];
        const float m = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
        if (m <= 0) break;
        v[0] = x / m;
        v[1] = y / m;
        v[2] = z / m;
    }
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int ch = 0; ch < 3; ++ch)
        a.dir[ch] = len > 0 ? v[ch] / len : 0.57735f;
    return a;
}

float project(const Texel& t, const float dir[3]) { return t.c[0] * dir[0] + t.c[1] * dir[1] + t.c[2] * dir[2]; }

// Endpoints at the extremes of the points along the axis.
void rangeFit(const ColourJob& job, const PointSet& s, const Axis& axis, bool tryFour, bool tryThree, Candidate& best)
{
    float lo = std::numeric_limits<float>::max(), hi = -lo;
    for (int i = 0; i < s.count; ++i) {
        const float t =
            project(s.p[i], axis.dir) - project(Texel{{axis.mean[0], axis.mean[1], axis.mean[2]}, 0}, axis.dir);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    float a[3], b[3];
    for (int ch = 0; ch < 3; ++ch) {
        a[ch] = axis.mean[ch] + lo * axis.dir[ch];
        b[ch] = axis.mean[ch] + hi * axis.dir[ch];
    }
    const std::uint16_t qa = quantize565(a), qb = quantize565(b);
    if (tryFour) tryPair(job, qa, qb, true, best);
    if (tryThree) tryPair(job, qa, qb, false, best);
}

// Least-squares endpoints for the indices of a candidate, then re-evaluated.
bool leastSquaresStep(const ColourJob& job, Candidate& best)
{
    const Palette p = colourPalette(best.e0, best.e1, job.alwaysFour);
    float aa = 0, bb = 0, ab = 0, ax[3] = {}, bx[3] = {};
    for (int i = 0; i < 16; ++i) {
        if (!(job.fit & (1u << i))) continue;
        const unsigned index = (best.indices >> (2 * i)) & 3;
        float alpha;
        if (p.fourColour) {
            static constexpr float kFour[4] = {1.0f, 0.0f, 2.0f / 3, 1.0f / 3};
            alpha = kFour[index];
        } else {
            static constexpr float kThree[4] = {1.0f, 0.0f, 0.5f, 0.0f};
            alpha = kThree[index];
        }
        const float beta = 1 - alpha;
        aa += alpha * alpha;
        bb += beta * beta;
        ab += alpha * beta;
        for (int ch = 0; ch < 3; ++ch) {
            ax[ch] += alpha * (*job.texels)[i][ch];
            bx[ch] += beta * (*job.texels)[i][ch];
        }
    }
    const float det = aa * bb - ab * ab;
    if (std::fabs(det) < 1e-6f) return false;
    float a[3], b[3];
    for (int ch = 0; ch < 3; ++ch) {
        a[ch] = (ax[ch] * bb - bx[ch] * ab) / det;
        b[ch] = (bx[ch] * aa - ax[ch] * ab) / det;
    }
    return tryPair(job, quantize565(a), quantize565(b), p.fourColour, best);
}

// Orders a few candidates by error, equal ones keeping their order (std::sort
// trips GCC 12's array-bounds warning on arrays this short).
template <typename Record>
void sortByError(Record* records, int count)
{
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && records[j].error < records[j - 1].error; --j)
            std::swap(records[j], records[j - 1]);
}

// How many of the best splits by gain are snapped and ranked, and how many of
// those are measured exactly.
struct SplitSearch {
    int kept, measured;
};

// The points in their order along the axis, as prefix sums of weight and
// weighted colour (one array per channel; past n they repeat the totals, so
// four lanes can always be loaded), and the texels' sum of |x|^2.
struct OrderedPoints {
    int n = 0;
    float pw[20] = {}, px[3][20] = {};
    float sumSquares = 0;
};

// Set bits of a 16-bit mask, in a few operations: without a population count
// instruction in the baseline, the builtin is a library call.
int bitCount16(unsigned x)
{
    x -= (x >> 1) & 0x5555u;
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}

OrderedPoints orderAlongAxis(const ColourJob& job, const PointSet& s, const float dir[3])
{
    // Each point's place is the number of points before it: smaller keys, and
    // equal keys earlier in the set (a stable order, without a branch per compare).
    alignas(16) float key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = i < s.count ? project(s.p[i], dir) : std::numeric_limits<float>::max();
    const __m128 keys[4] = {_mm_load_ps(key), _mm_load_ps(key + 4), _mm_load_ps(key + 8), _mm_load_ps(key + 12)};
    std::array<int, 16> order{};
    for (int i = 0; i < s.count; ++i) {
        const __m128 mine = _mm_set1_ps(key[i]);
        unsigned before = 0;
        for (int q = 0; q < 4; ++q) {
            before |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(keys[q], mine))) << (4 * q);
            before |=
                (static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(keys[q], mine))) << (4 * q)) & ((1u << i) - 1);
        }
        order[bitCount16(before)] = i;
    }
    OrderedPoints o;
    o.n = s.count;
    for (int i = 0; i < 19; ++i) {
        const float weight = i < o.n ? s.p[order[i]].weight : 0;
        o.pw[i + 1] = o.pw[i] + weight;
        for (int ch = 0; ch < 3; ++ch)
            o.px[ch][i + 1] = o.px[ch][i] + (i < o.n ? weight * s.p[order[i]].c[ch] : 0);
    }
    for (int i = 0; i < 16; ++i)
        if (job.fit & (1u << i))
            for (int ch = 0; ch < 3; ++ch)
                o.sumSquares += float((*job.texels)[i][ch] * (*job.texels)[i][ch]);
    return o;
}

// Tries every split of the points, ordered along the axis, into consecutive
// clusters (four for a four-colour block, three for a three-colour one). A
// split's least-squares endpoints lower the squared error by
// (|AX|^2 bb - 2 AX.BX ab + |BX|^2 aa) / det; the few best splits are then
// snapped to 565 and measured exactly.
void clusterFit(const ColourJob& job, const OrderedPoints& o, bool four, const SplitSearch& search, Candidate& best)
{
    const int n = o.n;
    const auto& pw = o.pw;
    const auto& px = o.px;
    const float total[3] = {px[0][n], px[1][n], px[2][n]};

    // A split's error before snapping is the texels' sum of |x|^2 less its
    // gain, and snapping only adds to it: splits whose gain does not reach
    // that sum less the best error so far (the four decoders' mean) cannot win.
    float floorGain = -1;
    if (best.error != std::numeric_limits<long>::max())
        floorGain = std::max(floorGain, o.sumSquares - float(best.error) / 16);
    struct Split {
        float gain;
        float aa = 0, bb = 0, ab = 0, ax[3] = {};
        bool used = false;
    };
    constexpr int kMostKept = 16;
    const int keptCount = std::min(search.kept, kMostKept), measuredCount = search.measured;
    Split kept[kMostKept];
    for (Split& split : kept)
        split.gain = floorGain;
    auto keep = [&](float gain, float aa, float bb, float ab, const float ax[3]) {
        int at = keptCount - 1;
        while (at > 0 && kept[at - 1].gain < gain) {
            kept[at] = kept[at - 1];
            --at;
        }
        kept[at] = Split{gain, aa, bb, ab, {ax[0], ax[1], ax[2]}, true};
    };
    // The gain of a split without its division by det; a split is kept when
    // that beats the weakest kept gain times det.
    auto gainTimesDet = [&](float aa, float bb, float ab, float ax0, float ax1, float ax2) {
        const float bx0 = total[0] - ax0, bx1 = total[1] - ax1, bx2 = total[2] - ax2;
        const float aXa = ax0 * ax0 + ax1 * ax1 + ax2 * ax2;
        const float aXb = ax0 * bx0 + ax1 * bx1 + ax2 * bx2;
        const float bXb = bx0 * bx0 + bx1 * bx1 + bx2 * bx2;
        return aXa * bb - 2 * aXb * ab + bXb * aa;
    };
    if (four) {
        // For fixed i and j, four values of k at a time; only splits that pass
        // the threshold are worked out again one by one and kept.
        const __m128 third = _mm_set1_ps(1.0f / 3), ninth = _mm_set1_ps(1.0f / 9), fourNinths = _mm_set1_ps(4.0f / 9);
        const __m128 twoNinths = _mm_set1_ps(2.0f / 9), tiny = _mm_set1_ps(1e-6f);
        const __m128 vTotal[3] = {_mm_set1_ps(total[0]), _mm_set1_ps(total[1]), _mm_set1_ps(total[2])};
        const __m128 vWn = _mm_set1_ps(pw[n]);
        // The terms that depend only on j and k, worked out once rather than
        // for every i; k runs from j in steps of four.
        struct Column {
            __m128 w2, ninthW2, bbHead, delta[3];
        };
        Column columns[17][5];
        for (int j = 0; j <= n; ++j) {
            const __m128 vWj = _mm_set1_ps(pw[j]);
            for (int k = j, v = 0; k <= n; k += 4, ++v) {
                Column& c = columns[j][v];
                const __m128 wk = _mm_loadu_ps(pw + k);
                c.w2 = wk - vWj;
                c.ninthW2 = ninth * c.w2;
                c.bbHead = (vWn - wk) + fourNinths * c.w2;
                for (int ch = 0; ch < 3; ++ch)
                    c.delta[ch] = third * (_mm_loadu_ps(px[ch] + k) - _mm_set1_ps(px[ch][j]));
            }
        }
        for (int i = 0; i <= n; ++i) {
            for (int j = i; j <= n; ++j) {
                const float w0 = pw[i], w1 = pw[j] - pw[i];
                const float base0 = px[0][i] + (2.0f / 3) * (px[0][j] - px[0][i]);
                const float base1 = px[1][i] + (2.0f / 3) * (px[1][j] - px[1][i]);
                const float base2 = px[2][i] + (2.0f / 3) * (px[2][j] - px[2][i]);
                auto sums = [&](int k, float& aa, float& bb, float& ab, float a[3]) {
                    const float w2 = pw[k] - pw[j], w3 = pw[n] - pw[k];
                    aa = w0 + (4.0f / 9) * w1 + (1.0f / 9) * w2;
                    bb = w3 + (4.0f / 9) * w2 + (1.0f / 9) * w1;
                    ab = (2.0f / 9) * (w1 + w2);
                    a[0] = base0 + (1.0f / 3) * (px[0][k] - px[0][j]);
                    a[1] = base1 + (1.0f / 3) * (px[1][k] - px[1][j]);
                    a[2] = base2 + (1.0f / 3) * (px[2][k] - px[2][j]);
                };
                const __m128 vW1 = _mm_set1_ps(w1);
                // Loop-invariant parts, each the same value the sums above give.
                const __m128 aaHead = _mm_set1_ps(w0) + fourNinths * vW1, bbTail = ninth * vW1;
                const __m128 vBase[3] = {_mm_set1_ps(base0), _mm_set1_ps(base1), _mm_set1_ps(base2)};
                __m128 threshold = _mm_set1_ps(kept[keptCount - 1].gain);
                for (int k = j; k <= n; k += 4) {
                    const Column& c = columns[j][(k - j) / 4];
                    const __m128 aa = aaHead + c.ninthW2;
                    const __m128 bb = c.bbHead + bbTail;
                    const __m128 ab = twoNinths * (vW1 + c.w2);
                    __m128 aXa = _mm_setzero_ps(), aXb = _mm_setzero_ps(), bXb = _mm_setzero_ps();
                    for (int ch = 0; ch < 3; ++ch) {
                        const __m128 a = vBase[ch] + c.delta[ch];
                        const __m128 b = vTotal[ch] - a;
                        aXa += a * a;
                        aXb += a * b;
                        bXb += b * b;
                    }
                    // Doubling is exact, so 2ab|AX.BX| may be summed instead of multiplied.
                    const __m128 cross = aXb * ab;
                    const __m128 numerator = aXa * bb - (cross + cross) + bXb * aa;
                    const __m128 det = aa * bb - ab * ab;
                    const __m128 passes = _mm_and_ps(_mm_cmpge_ps(det, tiny), _mm_cmpgt_ps(numerator, threshold * det));
                    unsigned lanes =
                        static_cast<unsigned>(_mm_movemask_ps(passes)) & ((1u << std::min(4, n + 1 - k)) - 1);
                    if (!lanes) continue;
                    alignas(16) float gains[4];
                    _mm_store_ps(gains, numerator / det);
                    for (; lanes; lanes &= lanes - 1) {
                        const int lane = __builtin_ctz(lanes);
                        if (gains[lane] <= kept[keptCount - 1].gain) continue;
                        float sa, sb, sab, a[3];
                        sums(k + lane, sa, sb, sab, a);
                        keep(gains[lane], sa, sb, sab, a);
                    }
                    threshold = _mm_set1_ps(kept[keptCount - 1].gain);
                }
            }
        }
    } else {
        for (int i = 0; i <= n; ++i) {
            for (int j = i; j <= n; ++j) {
                const float w0 = pw[i], w1 = pw[j] - pw[i], w2 = pw[n] - pw[j];
                const float aa = w0 + 0.25f * w1, bb = w2 + 0.25f * w1, ab = 0.25f * w1;
                const float ax[3] = {px[0][i] + 0.5f * (px[0][j] - px[0][i]), px[1][i] + 0.5f * (px[1][j] - px[1][i]),
                                     px[2][i] + 0.5f * (px[2][j] - px[2][i])};
                const float det = aa * bb - ab * ab;
                const float numerator = gainTimesDet(aa, bb, ab, ax[0], ax[1], ax[2]);
                if (det < 1e-6f || numerator <= kept[keptCount - 1].gain * det) continue;
                keep(numerator / det, aa, bb, ab, ax);
            }
        }
    }
    // The kept splits' endpoints snapped to 565, ranked by the error their
    // exact blends would give (aa A^2 + bb B^2 + 2ab A.B - 2 A.AX - 2 B.BX, the
    // texels' own |x|^2 left out); only the best few are measured.
    struct Snapped {
        float error;
        std::uint16_t a, b;
    };
    Snapped snapped[kMostKept];
    int count = 0;
    for (const Split& split : kept) {
        if (!split.used) break;
        const float det = split.aa * split.bb - split.ab * split.ab;
        float a[3], b[3];
        for (int ch = 0; ch < 3; ++ch) {
            const float bx = total[ch] - split.ax[ch];
            a[ch] = (split.ax[ch] * split.bb - bx * split.ab) / det;
            b[ch] = (bx * split.aa - split.ax[ch] * split.ab) / det;
        }
        const std::uint16_t qa = quantize565(a), qb = quantize565(b);
        const Rgb ea = unpack565(qa), eb = unpack565(qb);
        float error = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const float bx = total[ch] - split.ax[ch], x = float(ea[ch]), y = float(eb[ch]);
            error += split.aa * x * x + split.bb * y * y + 2 * split.ab * x * y - 2 * x * split.ax[ch] - 2 * y * bx;
        }
        snapped[count++] = Snapped{error, qa, qb};
    }
    sortByError(snapped, count);
    for (int i = 0; i < std::min(count, measuredCount); ++i)
        tryPair(job, snapped[i].a, snapped[i].b, four, best);
}

// Moves each endpoint channel by one step while that lowers the exact error.
void refineEndpoints(const ColourJob& job, Candidate& best, int rounds)
{
    static constexpr std::uint16_t kSteps[3] = {1u << 11, 1u << 5, 1u};
    static constexpr std::uint16_t kMasks[3] = {31u << 11, 63u << 5, 31u};
    for (int round = 0; round < rounds; ++round) {
        bool improved = false;
        for (int which = 0; which < 2; ++which) {
            for (int ch = 0; ch < 3; ++ch) {
                for (int dir = -1; dir <= 1; dir += 2) {
                    std::uint16_t e[2] = {best.e0, best.e1};
                    const int field = e[which] & kMasks[ch];
                    const int moved = field + dir * kSteps[ch];
                    if (moved < 0 || moved > kMasks[ch]) continue;
                    e[which] = static_cast<std::uint16_t>((e[which] & ~kMasks[ch]) | moved);
                    if (tryPair(job, e[0], e[1], job.alwaysFour || best.e0 > best.e1, best)) improved = true;
                }
            }
        }
        if (!improved) break;
    }
}

// For each 8-bit value, the pair of quantized endpoints whose blend comes
// closest under all decoders (least summed squared error, then the closer
// pair).
struct ClosestPairs {
    std::uint8_t first[256];
    std::uint8_t second[256];
};

// Of the pairs of `bits`-bit values (5 or 6), in either order or the smaller
// first, by blend 0 (the one-third blend of a four-colour block) or 2 (the
// half blend of a three-colour one).
ClosestPairs closestPairs(int bits, int blend, bool ascending)
{
    const BlendTables& blends = blendTables();
    const int max = (1 << bits) - 1;
    ClosestPairs t{};
    for (int v = 0; v < 256; ++v) {
        long bestError = std::numeric_limits<long>::max();
        int bestSpan = 0;
        for (int a = 0; a <= max; ++a) {
            for (int b = ascending ? a : 0; b <= max; ++b) {
                const ChannelSums& sums = (bits == 6 ? blends.six[a][b] : blends.five[a][b])[blend];
                const long e = long(sums.squares) - 2L * v * sums.sum + 4L * v * v;
                const int span = std::abs(a - b);
                if (e > bestError || (e == bestError && span >= bestSpan)) continue;
                bestError = e;
                bestSpan = span;
                t.first[v] = static_cast<std::uint8_t>(a);
                t.second[v] = static_cast<std::uint8_t>(b);
            }
        }
    }
    return t;
}

// Index 0 of each pair of tables is 5 bits, index 1 6 bits. Pairs of the half
// blend put the smaller value first, as the three-colour order needs; only
// NVIDIA's green half blend depends on the order, so green also has the pairs
// in either order, for blocks whose red decides it.
struct SingleColourTable {
    ClosestPairs third[2], half[2], greenHalfEitherOrder;
};

const SingleColourTable& singleColourTable()
{
    static const SingleColourTable table{{closestPairs(5, 0, false), closestPairs(6, 0, false)},
                                         {closestPairs(5, 2, true), closestPairs(6, 2, true)},
                                         closestPairs(6, 2, false)};
    return table;
}

// One colour: endpoints whose one-third blend matches it best.
void singleColourFit(const ColourJob& job, int r, int g, int b, Candidate& best)
{
    const ClosestPairs(&third)[2] = singleColourTable().third;
    const auto a = static_cast<std::uint16_t>((third[0].first[r] << 11) | (third[1].first[g] << 5) | third[0].first[b]);
    const auto c =
        static_cast<std::uint16_t>((third[0].second[r] << 11) | (third[1].second[g] << 5) | third[0].second[b]);
    tryPair(job, a, c, true, best);
}

// Every fitted texel of a block that must be three-colour on one entry, its
// half blend (or, with equal endpoints, the endpoint). The error of such a
// block is the texels' spread about their mean plus the decoders' distance
// from the mean, channel by channel: so each channel takes, of the pairs for
// the values just below and just above the mean, the one the decoders put
// closer to it.
void halfBlendFit(const ColourJob& job, const float mean[3], Candidate& best)
{
    const SingleColourTable& table = singleColourTable();
    const BlendTables& blends = blendTables();
    std::uint16_t e0 = 0, e1 = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const bool redDecides = (e0 >> 11) < (e1 >> 11);
        const ClosestPairs& pairs = ch != 1 ? table.half[0] : redDecides ? table.greenHalfEitherOrder : table.half[1];
        const float m = std::clamp(mean[ch], 0.0f, 255.0f);
        const auto distance = [&](int v) {
            const int a = pairs.first[v], b = pairs.second[v];
            const ChannelSums& half = (ch == 1 ? blends.six[a][b] : blends.five[a][b])[2];
            return float(half.squares) - 2 * m * float(half.sum);
        };
        const int below = int(m), above = std::min(below + 1, 255);
        const int v = distance(above) < distance(below) ? above : below;
        const int shift = ch == 0 ? 11 : ch == 1 ? 5 : 0;
        e0 = static_cast<std::uint16_t>(e0 | (pairs.first[v] << shift));
        e1 = static_cast<std::uint16_t>(e1 | (pairs.second[v] << shift));
    }
    tryPair(job, e0, e1, false, best);
}

// Flat colours in DXT1 blocks, which may also take the three-colour half
// blend. Per 8-bit value and blend, the endpoint pairs that the reference
// decoder rounds closest to it, less those that another such pair equals or
// beats under every decoder (at most four are left), with each decoder's
// squared error. Pairs of the half blend put the smaller value first, as the
// three-colour order needs; only NVIDIA's green half blend depends on the
// order, so green also has the pairs in either order, for blocks whose red
// decides it.
struct FlatPairs {
    struct Pair {
        std::uint8_t first, second;
        std::array<std::uint16_t, std::size(kDecoders)> error;
    };
    std::array<Pair, 4> pair;
    int count = 0;
};

struct FlatColourTable {
    FlatPairs third[2][256], half[2][256], greenHalfEitherOrder[256];
};

// A pair of endpoint values and its blend under each decoder.
struct FlatBlend {
    std::uint8_t first, second;
    std::array<int, std::size(kDecoders)> value;
};

// Every pair's blend, the closer pairs first, so that among equals the
// closer one stays.
std::vector<FlatBlend> flatBlends(int bits, bool four, bool ascending)
{
    std::vector<FlatBlend> blends;
    const int max = (1 << bits) - 1;
    for (int a = 0; a <= max; ++a) {
        for (int b = ascending ? a : 0; b <= max; ++b) {
            FlatBlend blend{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), {}};
            for (std::size_t d = 0; d < std::size(kDecoders); ++d)
                blend.value[d] = interpolate(kDecoders[d], bits, a, b, four)[0];
            blends.push_back(blend);
        }
    }
    std::stable_sort(blends.begin(), blends.end(), [](const FlatBlend& x, const FlatBlend& y) {
        return std::abs(x.first - x.second) < std::abs(y.first - y.second);
    });
    return blends;
}

// The pairs whose blend the reference decoder rounds closest to v, with each
// decoder's squared error.
void closestUnderTheReference(const std::vector<FlatBlend>& blends, int v, std::vector<FlatPairs::Pair>& closest)
{
    closest.clear();
    int least = std::numeric_limits<int>::max();
    for (const FlatBlend& blend : blends) {
        const int reference = (blend.value[1] - v) * (blend.value[1] - v);
        if (reference > least) continue;
        if (reference < least) closest.clear();
        least = reference;
        FlatPairs::Pair p{blend.first, blend.second, {}};
        for (std::size_t d = 0; d < std::size(kDecoders); ++d)
            p.error[d] = static_cast<std::uint16_t>((blend.value[d] - v) * (blend.value[d] - v));
        closest.push_back(p);
    }
}

// Whether q equals or beats p under every decoder. Unequal and equal values
// stay apart: only unequal red values decide the order.
bool equalsOrBeats(const FlatPairs::Pair& q, const FlatPairs::Pair& p)
{
    if ((q.first == q.second) != (p.first == p.second)) return false;
    for (std::size_t d = 0; d < std::size(kDecoders); ++d)
        if (q.error[d] > p.error[d]) return false;
    return true;
}

// The closest pairs less those that an earlier kept pair equals or beats, or
// another pair beats.
FlatPairs unbeatenPairs(const std::vector<FlatPairs::Pair>& closest)
{
    FlatPairs kept{};
    for (const auto& p : closest) {
        const auto keptBeats = [&](const FlatPairs::Pair& q) { return equalsOrBeats(q, p); };
        const auto otherBeats = [&](const FlatPairs::Pair& q) { return equalsOrBeats(q, p) && q.error != p.error; };
        const bool beaten = std::any_of(kept.pair.begin(), kept.pair.begin() + kept.count, keptBeats) ||
                            std::any_of(closest.begin(), closest.end(), otherBeats);
        if (!beaten) kept.pair.at(std::size_t(kept.count++)) = p;
    }
    return kept;
}

// Every pair's blend under each decoder, then each value's closest pairs.
void fillFlatPairs(int bits, bool four, bool ascending, FlatPairs (&out)[256])
{
    const std::vector<FlatBlend> blends = flatBlends(bits, four, ascending);
    std::vector<FlatPairs::Pair> closest;
    for (int v = 0; v < 256; ++v) {
        closestUnderTheReference(blends, v, closest);
        out[v] = unbeatenPairs(closest);
    }
}

const FlatColourTable& flatColourTable()
{
    // On the heap: too large for a worker thread's stack while it is built.
    static const std::unique_ptr<const FlatColourTable> table = [] {
        auto t = std::make_unique<FlatColourTable>();
        for (int six = 0; six < 2; ++six) {
            fillFlatPairs(six ? 6 : 5, true, false, t->third[six]);
            fillFlatPairs(six ? 6 : 5, false, true, t->half[six]);
        }
        fillFlatPairs(6, false, false, t->greenHalfEitherOrder);
        return std::unique_ptr<const FlatColourTable>(std::move(t));
    }();
    return *table;
}

// One colour in a DXT1 block: of the blocks that the reference decoder (the
// format's own rounding) decodes closest to it, the one whose worst decoder is
// least, then whose decoders' sum is, so that no decoder fares worse than
// under a fit made for the reference alone. Every texel takes the blend, so
// none takes index 3.
Candidate flatDxt1Fit(int r, int g, int b)
{
    const FlatColourTable& table = flatColourTable();
    const auto pack = [](int red, int green, int blue) {
        return static_cast<std::uint16_t>((red << 11) | (green << 5) | blue);
    };
    struct Choice {
        std::uint16_t first = 0, second = 0;
        bool four = true;
        std::array<long, 3> rank{std::numeric_limits<long>::max()}; // reference, worst, sum
    } best;
    const auto consider = [&](const FlatPairs::Pair& red, const FlatPairs::Pair& green, const FlatPairs::Pair& blue,
                              bool four) {
        std::array<long, 3> rank{0, 0, 0};
        for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
            const long e = long(red.error[d]) + green.error[d] + blue.error[d];
            if (kDecoders[d] == Decoder::Reference) rank[0] = e;
            rank[1] = std::max(rank[1], e);
            rank[2] += e;
        }
        if (rank < best.rank)
            best = {pack(red.first, green.first, blue.first), pack(red.second, green.second, blue.second), four, rank};
    };
    const auto each = [](const FlatPairs& pairs) { return std::span(pairs.pair.data(), std::size_t(pairs.count)); };
    for (const auto& red : each(table.third[0][r]))
        for (const auto& green : each(table.third[1][g]))
            for (const auto& blue : each(table.third[0][b]))
                consider(red, green, blue, true);
    for (const auto& red : each(table.half[0][r]))
        for (const auto& green : each(red.first < red.second ? table.greenHalfEitherOrder[g] : table.half[1][g]))
            for (const auto& blue : each(table.half[0][b]))
                consider(red, green, blue, false);
    // The four-colour blend is colour 2 with the pair's first value as colour 0,
    // colour 3 the other way round; equal endpoints make a three-colour block
    // whose colour 0 is the blend. Three-colour pairs are already in order.
    Candidate c;
    if (!best.four || best.first > best.second) {
        c.e0 = best.first;
        c.e1 = best.second;
        c.indices = 0xAAAAAAAAu;
    } else {
        c.e0 = best.second;
        c.e1 = best.first;
        c.indices = best.first == best.second ? 0u : 0xFFFFFFFFu;
    }
    return c;
}

// Two points, as on an edge between flat fills: each point's texels all take
// one palette entry, so a fit is a choice of two entries, few in all. For
// each choice the endpoints that put both points on their entries are worked
// out and snapped to 565; the snapped pairs are measured best estimate first.

// A choice of palette entries for the two points. Entries 0 to 3 sit at 0, 1,
// 1/3 and 2/3 of the way from the first endpoint in a four-colour block;
// entry 2 at 1/2 in a three-colour one.
struct EntryChoice {
    int entry[2];
    float at[2];
    bool four;
};

constexpr EntryChoice kEntryChoices[] = {{{0, 1}, {0, 1}, true},        {{0, 2}, {0, 1.0f / 3}, true},
                                         {{0, 3}, {0, 2.0f / 3}, true}, {{2, 3}, {1.0f / 3, 2.0f / 3}, true},
                                         {{2, 1}, {1.0f / 3, 1}, true}, {{3, 1}, {2.0f / 3, 1}, true},
                                         {{0, 1}, {0, 1}, false},       {{0, 2}, {0, 0.5f}, false},
                                         {{2, 1}, {0.5f, 1}, false}};
constexpr int kEntryChoiceCount = int(std::size(kEntryChoices));

// A choice's endpoints before snapping, per channel, and their error times
// four (the measure's units, as if every decoder were exact).
struct Unsnapped {
    const EntryChoice* choice;
    float ends[3][2];
    float error;
};

// One channel's endpoints that put the points' values on the choice's
// entries, held inside the 8-bit range: when one would leave it, it is
// clamped and the other fitted to both points by least squares.
std::array<float, 2> channelEnds(const EntryChoice& choice, const Texel& p, const Texel& q, int ch)
{
    const float t0 = choice.at[0], t1 = choice.at[1], apart = 1 / (t1 - t0);
    const float u = p.c[ch], v = q.c[ch], step = (v - u) * apart;
    float e0 = u - t0 * step, e1 = u + (1 - t0) * step;
    const auto outside = [](float x) { return x < 0 || x > 255; };
    if (outside(e1)) {
        e1 = std::clamp(e1, 0.0f, 255.0f);
        e0 = (p.weight * (1 - t0) * (u - t0 * e1) + q.weight * (1 - t1) * (v - t1 * e1)) /
             (p.weight * (1 - t0) * (1 - t0) + q.weight * (1 - t1) * (1 - t1));
    } else if (outside(e0)) {
        e0 = std::clamp(e0, 0.0f, 255.0f);
        e1 = (p.weight * t0 * (u - (1 - t0) * e0) + q.weight * t1 * (v - (1 - t1) * e0)) /
             (p.weight * t0 * t0 + q.weight * t1 * t1);
    }
    return {std::clamp(e0, 0.0f, 255.0f), std::clamp(e1, 0.0f, 255.0f)};
}

Unsnapped unsnappedEnds(const EntryChoice& choice, const Texel& p, const Texel& q)
{
    Unsnapped c{&choice, {}, 0};
    for (int ch = 0; ch < 3; ++ch) {
        const auto [e0, e1] = channelEnds(choice, p, q, ch);
        c.ends[ch][0] = e0;
        c.ends[ch][1] = e1;
        const float du = e0 + choice.at[0] * (e1 - e0) - p.c[ch], dv = e0 + choice.at[1] * (e1 - e0) - q.c[ch];
        c.error += 4 * (p.weight * du * du + q.weight * dv * dv);
    }
    return c;
}

// The choices the block may take, least unsnapped error first. Both points on
// the endpoints is left to four colours when a block may have them: their
// blends only add entries.
int unsnappedChoices(const PointSet& points, bool tryFour, bool tryThree, Unsnapped (&out)[kEntryChoiceCount])
{
    int count = 0;
    for (const EntryChoice& choice : kEntryChoices) {
        const bool endpoints = choice.entry[0] == 0 && choice.entry[1] == 1;
        if (choice.four ? tryFour : tryThree && !(endpoints && tryFour))
            out[count++] = unsnappedEnds(choice, points.p[0], points.p[1]);
    }
    sortByError(out, count);
    return count;
}

// A choice's endpoints snapped to 565, and the decoders' summed squared error
// of the points on its entries (times four, the measure's units).
struct Estimate {
    float error;
    std::uint16_t e0, e1;
    bool four;
};

// The decoders' sums for one channel of a palette entry of the pair (a, b).
const ChannelSums& entrySums(const BlendTables& tables, int ch, bool four, int entry, int a, int b)
{
    if (entry < 2) {
        const int end = entry == 0 ? a : b;
        return ch == 1 ? tables.endSix[end] : tables.endFive[end];
    }
    return (ch == 1 ? tables.six[a][b] : tables.five[a][b])[four ? entry - 2 : 2];
}

// The decoders' summed squared error of a point's channel on an entry.
float errorOnEntry(const ChannelSums& sums, float value, float weight)
{
    return weight * (float(sums.squares) - 2 * value * float(sums.sum) + 4 * value * value);
}

struct SnappedChannel {
    int a, b;
    float error;
};

// Of the 565 values just below and above each unsnapped endpoint of one
// channel, the pair whose entries the decoders' blends put closest to the
// points.
SnappedChannel snapChannel(const BlendTables& tables, const Unsnapped& unsnapped, const Texel& p, const Texel& q,
                           int ch)
{
    const EntryChoice& choice = *unsnapped.choice;
    const int max = ch == 1 ? 63 : 31;
    int low[2];
    for (int end = 0; end < 2; ++end)
        low[end] = std::min(static_cast<int>(unsnapped.ends[ch][end] * (max / 255.0f)), max - 1);
    SnappedChannel best{0, 0, std::numeric_limits<float>::max()};
    for (int a = low[0]; a <= low[0] + 1; ++a) {
        for (int b = low[1]; b <= low[1] + 1; ++b) {
            const float error =
                errorOnEntry(entrySums(tables, ch, choice.four, choice.entry[0], a, b), p.c[ch], p.weight) +
                errorOnEntry(entrySums(tables, ch, choice.four, choice.entry[1], a, b), q.c[ch], q.weight);
            if (error < best.error) best = SnappedChannel{a, b, error};
        }
    }
    return best;
}

Estimate snappedEstimate(const BlendTables& tables, const Unsnapped& unsnapped, const Texel& p, const Texel& q)
{
    Estimate e{0, 0, 0, unsnapped.choice->four};
    for (int ch = 0; ch < 3; ++ch) {
        const SnappedChannel snapped = snapChannel(tables, unsnapped, p, q, ch);
        const int shift = ch == 0 ? 11 : ch == 1 ? 5 : 0;
        e.e0 = static_cast<std::uint16_t>(e.e0 | (snapped.a << shift));
        e.e1 = static_cast<std::uint16_t>(e.e1 | (snapped.b << shift));
        e.error += 4 * snapped.error;
    }
    return e;
}

// The choices snapped, least estimate first. Snapping only adds to a
// choice's error, so a choice whose unsnapped error already reaches a
// snapped one's is passed over.
int snappedEstimates(const Unsnapped* unsnapped, int count, const PointSet& points, Estimate (&out)[kEntryChoiceCount])
{
    const BlendTables& tables = blendTables();
    int estimated = 0;
    float leastEstimate = std::numeric_limits<float>::max();
    for (int i = 0; i < count && unsnapped[i].error < leastEstimate; ++i) {
        out[estimated] = snappedEstimate(tables, unsnapped[i], points.p[0], points.p[1]);
        leastEstimate = std::min(leastEstimate, out[estimated++].error);
    }
    sortByError(out, estimated);
    return estimated;
}

bool samePair(const Estimate& x, const Estimate& y)
{
    return x.four == y.four && ((x.e0 == y.e0 && x.e1 == y.e1) || (x.e0 == y.e1 && x.e1 == y.e0));
}

// Measures the snapped pairs best estimate first, each once, while the
// estimate (which a free choice of entries can only lower) beats the best.
void measureEstimates(const ColourJob& job, const Estimate* estimates, int count, Candidate& best)
{
    for (int i = 0; i < count && estimates[i].error < float(best.error); ++i) {
        const auto same = [&](const Estimate& other) { return samePair(other, estimates[i]); };
        if (std::none_of(estimates, estimates + i, same))
            tryPair(job, estimates[i].e0, estimates[i].e1, estimates[i].four, best);
    }
}

// Both points on one entry suits colours a level or two apart: a blend of a
// four-colour block or, when the block must be three-colour, the half blend.
// The points' spread about their mean is the least such a fit can cost.
void oneEntryFit(const ColourJob& job, const PointSet& points, bool four, Candidate& best)
{
    const Texel& p = points.p[0];
    const Texel& q = points.p[1];
    const float total = p.weight + q.weight;
    float mean[3], spread = 0;
    for (int ch = 0; ch < 3; ++ch) {
        mean[ch] = (p.c[ch] * p.weight + q.c[ch] * q.weight) / total;
        spread += 4 * (p.weight * (p.c[ch] - mean[ch]) * (p.c[ch] - mean[ch]) +
                       q.weight * (q.c[ch] - mean[ch]) * (q.c[ch] - mean[ch]));
    }
    if (spread >= float(best.error)) return;
    if (four)
        singleColourFit(job, int(mean[0] + 0.5f), int(mean[1] + 0.5f), int(mean[2] + 0.5f), best);
    else
        halfBlendFit(job, mean, best);
}

// The stages in turn: each choice's endpoints, their snapped pairs, those
// measured, and both points on one entry.
void twoPointFit(const ColourJob& job, const PointSet& points, bool tryFour, bool tryThree, Candidate& best)
{
    Unsnapped unsnapped[kEntryChoiceCount];
    const int count = unsnappedChoices(points, tryFour, tryThree, unsnapped);
    Estimate estimates[kEntryChoiceCount];
    measureEstimates(job, estimates, snappedEstimates(unsnapped, count, points, estimates), best);
    oneEntryFit(job, points, tryFour, best);
}

// The one colour of the fitted texels, or -1 when they differ.
int flatColour(const ColourJob& job)
{
    int colour = -1;
    for (int i = 0; i < 16; ++i) {
        if (!(job.fit & (1u << i))) continue;
        const std::uint8_t* t = (*job.texels)[i];
        const int rgb = (t[0] << 16) | (t[1] << 8) | t[2];
        if (colour >= 0 && rgb != colour) return -1;
        colour = rgb;
    }
    return colour;
}

// Tries splits of the points along the axis into clusters. Two points of
// mixed colours make few splits, and ties in gain among them hide the ones
// that snap best: all are measured. Otherwise the top effort weighs more
// splits after snapping.
void splitFit(const ColourJob& job, const PointSet& points, const Axis& axis, Effort effort, bool tryFour,
              bool tryThree, Candidate& best)
{
    const SplitSearch search = points.count == 2              ? SplitSearch{16, 16}
                               : effort == Effort::Exhaustive ? SplitSearch{16, 2}
                                                              : SplitSearch{4, 1};
    const OrderedPoints ordered = orderAlongAxis(job, points, axis.dir);
    if (tryFour) clusterFit(job, ordered, true, search, best);
    // Blocks with holes need the three-colour split search; opaque blocks gain
    // from it only when the four-colour fit leaves a large error.
    if (tryThree && (job.transparent || best.error / 16 > kThreeColourAbove))
        clusterFit(job, ordered, false, search, best);
}

// Endpoints along the points' principal axis, then what the effort adds.
void axisFit(const ColourJob& job, const PointSet& points, Effort effort, bool tryFour, bool tryThree, Candidate& best)
{
    const Axis axis = principalAxis(points);
    rangeFit(job, points, axis, tryFour, tryThree, best);
    // The split search below supersedes least-squares steps.
    if (effort == Effort::Refined) {
        for (int i = 0; i < 3 && leastSquaresStep(job, best); ++i) {}
    }
    if (effort < Effort::Cluster || best.error == 0) return;
    const Texel& t = points.p[0];
    if (points.count != 1)
        splitFit(job, points, axis, effort, tryFour, tryThree, best);
    else if (tryFour)
        singleColourFit(job, int(t.c[0] + 0.5f), int(t.c[1] + 0.5f), int(t.c[2] + 0.5f), best);
    // At the middle effort one polishing round, and only where the 565 grid
    // is most of the error: on busy blocks it buys little for its cost.
    if (effort == Effort::Exhaustive)
        refineEndpoints(job, best, 8);
    else if (best.error / 16 < kPolishBelow)
        refineEndpoints(job, best, 1);
    // One point of a block that must be three-colour (one colour, or several
    // that share a 565 value) on the half blend. Polishing from that pair can
    // settle worse than from the range fit's, so it comes after; polishing it
    // in turn gains little for its cost.
    if (points.count == 1 && !tryFour) halfBlendFit(job, t.c, best);
}

// Any block but a flat or empty one: two points of one colour each get their
// own fit, the rest a fit along their axis.
void pointsFit(const ColourJob& job, Effort effort, Candidate& best)
{
    const bool tryFour = job.transparent == 0;
    const bool tryThree = !job.alwaysFour && (job.transparent != 0 || effort >= Effort::Cluster);
    PointSet points = collectPoints(job, effort >= Effort::Cluster);
    // Colours a level or two apart can share a 565 value and so one point; a
    // block that must be three-colour fits them as the two they are.
    if (effort >= Effort::Cluster && points.count == 1 && !points.exact && !tryFour) points = exactPoints(job, points);
    if (effort < Effort::Cluster || points.count != 2 || !points.exact) {
        axisFit(job, points, effort, tryFour, tryThree, best);
        return;
    }
    twoPointFit(job, points, tryFour, tryThree, best);
    // Polishing seldom betters that fit: only the top effort spends the time.
    if (effort == Effort::Exhaustive && best.error > 0) refineEndpoints(job, best, 8);
}

Candidate colourFit(const ColourJob& job, Effort effort)
{
    Candidate best;
    const int flat = job.transparent == 0 ? flatColour(job) : -1;
    if (job.fit == 0) {
        // Nothing to fit: all transparent, or no texel inside the image.
        tryPair(job, 0, 0, false, best);
    } else if (flat >= 0 && !job.alwaysFour) {
        best = flatDxt1Fit(flat >> 16, (flat >> 8) & 255, flat & 255);
    } else if (flat >= 0) {
        singleColourFit(job, flat >> 16, (flat >> 8) & 255, flat & 255, best);
    } else {
        pointsFit(job, effort, best);
    }
    return best;
}

void encodeColour(const ColourJob& job, Effort effort, std::uint8_t* out)
{
    const Candidate best = colourFit(job, effort);
    writeLe16(out, best.e0);
    writeLe16(out + 2, best.e1);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(best.indices >> (8 * i));
}

// ---- alpha encoding ----

struct AlphaCandidate {
    int a0 = 0, a1 = 0;
    std::uint64_t indices = 0;
    long error = std::numeric_limits<long>::max();
};

AlphaCandidate evaluateAlpha(const BlockRgba& texels, std::uint16_t used, int a0, int a1)
{
    AlphaCandidate c;
    c.a0 = a0;
    c.a1 = a1;
    const std::array<int, 8> v = alphaPalette(a0, a1);
    long total = 0;
    for (int i = 0; i < 16; ++i) {
        if (!(used & (1u << i))) continue;
        int bestK = 0;
        long best = std::numeric_limits<long>::max();
        for (int k = 0; k < 8; ++k) {
            const long d = v[k] - texels[i][3];
            if (d * d < best) {
                best = d * d;
                bestK = k;
            }
        }
        total += best;
        c.indices |= static_cast<std::uint64_t>(bestK) << (3 * i);
    }
    c.error = total;
    return c;
}

void encodeAlphaBc3(const BlockRgba& texels, std::uint16_t used, Effort effort, std::uint8_t* out)
{
    int lo = 255, hi = 0, innerLo = 255, innerHi = 0;
    for (int i = 0; i < 16; ++i) {
        if (!(used & (1u << i))) continue;
        const int a = texels[i][3];
        lo = std::min(lo, a);
        hi = std::max(hi, a);
        if (a != 0 && a != 255) {
            innerLo = std::min(innerLo, a);
            innerHi = std::max(innerHi, a);
        }
    }
    AlphaCandidate best;
    auto keep = [&](const AlphaCandidate& c) {
        if (c.error < best.error) best = c;
    };
    if (lo > hi) {
        lo = hi = 255;
    }
    // Eight levels need the first value above the second; six levels (with
    // 0 and 255 exact) need it at most the second.
    keep(evaluateAlpha(texels, used, hi, lo));
    if (innerLo <= innerHi) keep(evaluateAlpha(texels, used, innerLo, innerHi));
    if (effort >= Effort::Cluster) {
        const int reach = effort == Effort::Exhaustive ? 4 : 2;
        // A pair that is already exact cannot be beaten.
        for (int d0 = 0; d0 <= reach && best.error > 0; ++d0) {
            for (int d1 = 0; d1 <= reach && best.error > 0; ++d1) {
                if (hi - d0 > lo + d1) keep(evaluateAlpha(texels, used, hi - d0, lo + d1));
                if (innerLo <= innerHi && innerLo + d0 <= innerHi - d1)
                    keep(evaluateAlpha(texels, used, innerLo + d0, innerHi - d1));
            }
        }
    }
    out[0] = static_cast<std::uint8_t>(best.a0);
    out[1] = static_cast<std::uint8_t>(best.a1);
    for (int i = 0; i < 6; ++i)
        out[2 + i] = static_cast<std::uint8_t>(best.indices >> (8 * i));
}

} // namespace

Effort effortForQuality(float quality)
{
    if (quality < 0) return Effort::Cluster;
    if (quality < 0.25f) return Effort::Fast;
    if (quality < 0.5f) return Effort::Refined;
    if (quality < 0.85f) return Effort::Cluster;
    return Effort::Exhaustive;
}

void decodeBc1(const std::uint8_t* block, BlockRgba& out) { decodeBc1With(block, Decoder::Kit, out); }

void decodeBc1With(const std::uint8_t* block, Decoder decoder, BlockRgba& out)
{
    decodeColour(block, false, decoder, out);
}

void decodeBc2(const std::uint8_t* block, BlockRgba& out)
{
    decodeColour(block + 8, true, Decoder::Kit, out);
    for (int i = 0; i < 16; ++i)
        out[i][3] = static_cast<std::uint8_t>(((block[i / 2] >> (4 * (i & 1))) & 15) * 17);
}

void decodeBc3(const std::uint8_t* block, BlockRgba& out) { decodeBc3With(block, Decoder::Kit, out); }

void decodeBc3With(const std::uint8_t* block, Decoder decoder, BlockRgba& out)
{
    decodeColour(block + 8, true, decoder, out);
    const std::array<int, 8> v = alphaPalette(block[0], block[1]);
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        out[i][3] = static_cast<std::uint8_t>(v[(bits >> (3 * i)) & 7]);
}

void encodeBc1(const BlockRgba& texels, std::uint16_t used, bool punchThrough, Effort effort, std::uint8_t* out)
{
    std::uint16_t transparent = 0;
    if (punchThrough)
        for (int i = 0; i < 16; ++i)
            if ((used & (1u << i)) && texels[i][3] < 128) transparent |= static_cast<std::uint16_t>(1u << i);
    encodeColour(ColourJob(texels, static_cast<std::uint16_t>(used & ~transparent), transparent, false), effort, out);
}

void encodeBc2(const BlockRgba& texels, std::uint16_t used, Effort effort, std::uint8_t* out)
{
    std::memset(out, 0, 8);
    for (int i = 0; i < 16; ++i) {
        const int a4 = (texels[i][3] + 8) / 17;
        out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | (a4 << (4 * (i & 1))));
    }
    encodeColour(ColourJob(texels, used, 0, true), effort, out + 8);
}

void encodeBc3(const BlockRgba& texels, std::uint16_t used, Effort effort, std::uint8_t* out)
{
    encodeAlphaBc3(texels, used, effort, out);
    encodeColour(ColourJob(texels, used, 0, true), effort, out + 8);
}

std::size_t blockBytes(BlockFormat format) { return format == BlockFormat::Bc2 || format == BlockFormat::Bc3 ? 16 : 8; }

namespace {

void encodeBlockRows(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, BlockFormat format, Effort effort,
                     std::uint32_t firstRow, std::uint32_t endRow, std::uint8_t* out)
{
    const std::size_t size = blockBytes(format);
    const std::uint32_t blocksWide = (w + 3) / 4;
    BlockRgba texels{};
    for (std::uint32_t by = firstRow; by < endRow; ++by) {
        for (std::uint32_t bx = 0; bx < blocksWide; ++bx) {
            // Texels past the edge repeat the last column and row and take no part in the fit.
            std::uint16_t used = 0;
            for (std::uint32_t y = 0; y < 4; ++y) {
                for (std::uint32_t x = 0; x < 4; ++x) {
                    const std::uint32_t px = std::min(bx * 4 + x, w - 1), py = std::min(by * 4 + y, h - 1);
                    std::memcpy(texels[y * 4 + x], &rgba[(static_cast<std::size_t>(py) * w + px) * 4], 4);
                    if (bx * 4 + x < w && by * 4 + y < h) used = static_cast<std::uint16_t>(used | (1u << (y * 4 + x)));
                }
            }
            std::uint8_t* dst = out + (static_cast<std::size_t>(by) * blocksWide + bx) * size;
            switch (format) {
            case BlockFormat::Bc1:
                encodeBc1(texels, used, false, effort, dst);
                break;
            case BlockFormat::Bc1PunchThrough:
                encodeBc1(texels, used, true, effort, dst);
                break;
            case BlockFormat::Bc2:
                encodeBc2(texels, used, effort, dst);
                break;
            case BlockFormat::Bc3:
                encodeBc3(texels, used, effort, dst);
                break;
            }
        }
    }
}

// Rows of blocks below which one thread does the whole image.
constexpr std::uint32_t kRowsPerThread = 8;

} // namespace

void encodeImage(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, BlockFormat format, Effort effort,
                 unsigned threads, std::uint8_t* out)
{
    const std::uint32_t rows = (height + 3) / 4;
    const std::uint32_t workers = std::max(1u, std::min<std::uint32_t>(threads, rows / kRowsPerThread));
    const std::uint32_t perWorker = (rows + workers - 1) / workers;
    std::vector<std::thread> started;
    std::uint32_t next = 0;
    // Every range but the last goes to a thread of its own; a thread that cannot
    // be started leaves its rows to this one.
    try {
        for (std::uint32_t i = 0; i + 1 < workers; ++i, next += perWorker)
            started.emplace_back(encodeBlockRows, rgba, width, height, format, effort, next, next + perWorker, out);
    } catch (const std::system_error&) {}
    encodeBlockRows(rgba, width, height, format, effort, next, rows, out);
    for (std::thread& t : started)
        t.join();
}

namespace {
std::atomic<unsigned> threadLimit{0};
} // namespace

void setThreadLimit(unsigned threads) { threadLimit.store(threads); }

unsigned defaultThreads()
{
    const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const unsigned limit = threadLimit.load();
    return limit == 0 ? processors : std::min(processors, limit);
}

} // namespace kit::bc
