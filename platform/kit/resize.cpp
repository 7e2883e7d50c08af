#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kit/image.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace kit {
namespace {

// The callers number filters and edge modes differently from this resampler.
bool resamplerFilter(std::int32_t filter, stbir_filter& out)
{
    switch (filter) {
    case resize_filter::Default:
        out = STBIR_FILTER_DEFAULT;
        return true;
    case resize_filter::Box:
        out = STBIR_FILTER_BOX;
        return true;
    case resize_filter::Triangle:
        out = STBIR_FILTER_TRIANGLE;
        return true;
    case resize_filter::CubicBSpline:
        out = STBIR_FILTER_CUBICBSPLINE;
        return true;
    case resize_filter::CatmullRom:
        out = STBIR_FILTER_CATMULLROM;
        return true;
    case resize_filter::Mitchell:
        out = STBIR_FILTER_MITCHELL;
        return true;
    default:
        return false;
    }
}

bool resamplerEdge(std::int32_t edge, stbir_edge& out)
{
    switch (edge) {
    case resize_edge::Clamp:
        out = STBIR_EDGE_CLAMP;
        return true;
    case resize_edge::Reflect:
        out = STBIR_EDGE_REFLECT;
        return true;
    case resize_edge::Wrap:
        out = STBIR_EDGE_WRAP;
        return true;
    case resize_edge::Zero:
        out = STBIR_EDGE_ZERO;
        return true;
    default:
        return false;
    }
}

Bytes nearestNeighbour(ByteSpan data, std::uint32_t w, std::uint32_t nw, std::uint32_t h, std::uint32_t nh)
{
    Bytes out(std::size_t{nw} * nh * 4);
    for (std::uint32_t y = 0; y < nh; ++y) {
        const std::uint64_t sy = (std::uint64_t{y} * 2 + 1) * h / (std::uint64_t{nh} * 2);
        for (std::uint32_t x = 0; x < nw; ++x) {
            const std::uint64_t sx = (std::uint64_t{x} * 2 + 1) * w / (std::uint64_t{nw} * 2);
            const std::uint8_t* src = &data[(sy * w + sx) * 4];
            std::copy(src, src + 4, &out[(std::size_t{y} * nw + x) * 4]);
        }
    }
    return out;
}

// The encoder's case (linear colours, premultiplied alpha) with stb's own
// filter weights, summed in stb's order with the same float operations so
// every byte comes out the same, four channels at a time and without
// per-pixel edge handling.

// One product stb adds: output += input * weight, the input taken before
// the edge rule.
struct Term {
    int output, input;
    float weight;
};

// stb's weights for one axis as terms grouped by output, each group in the
// order stb adds it; none where stb's tables would point outside themselves.
std::optional<std::vector<Term>> filterTerms(stbir_filter filter, float scale, float shift, int inSize, int outSize)
{
    const int count = stbir__get_contributors(scale, filter, inSize, outSize);
    const int width = stbir__get_coefficient_width(filter, scale);
    std::vector<stbir__contributors> contributors(static_cast<std::size_t>(count));
    std::vector<float> coefficients(std::size_t(count) * width);
    stbir__calculate_filters(contributors.data(), coefficients.data(), filter, scale, shift, inSize, outSize);

    // Upsampling: contributor o lists the inputs of output o. Downsampling:
    // contributor j lists the outputs input j - margin adds to, in input order.
    const bool up = stbir__use_upsampling(scale);
    const int margin = up ? 0 : stbir__get_filter_pixel_margin(filter, scale);
    std::vector<Term> terms;
    for (int j = 0; j < count; ++j) {
        const stbir__contributors c = contributors[std::size_t(j)];
        for (int k = c.n0; k <= c.n1; ++k) {
            const std::size_t at = std::size_t(j) * width + std::size_t(k - c.n0);
            const int output = up ? j : k;
            if (at >= coefficients.size() || output < 0 || output >= outSize) return std::nullopt;
            terms.push_back({output, up ? k : j - margin, coefficients[at]});
        }
    }
    // Stable, so each output keeps stb's order of addition.
    std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.output < b.output; });
    return terms;
}

// stb's weights take time quadratic in the sizes; the frames of an
// animation and their mip levels repeat a few small requests, so the last few
// small ones are kept (a large image is resized once). One store for the
// process: the encoder's threads are short-lived, and a thread_local that
// owns heap memory crashed at thread exit under the mingw runtime.
std::shared_ptr<const std::vector<Term>> cachedFilterTerms(stbir_filter filter, float scale, float shift, int inSize,
                                                           int outSize)
{
    struct Entry {
        stbir_filter filter;
        float scale, shift;
        int inSize, outSize;
        std::shared_ptr<const std::vector<Term>> terms;
    };
    constexpr std::size_t kKept = 4;
    constexpr std::size_t kLargestKept = 16384;
    static std::mutex mutex;
    static std::vector<Entry> kept;
    static std::size_t next = 0;
    const auto find = [&]() -> std::shared_ptr<const std::vector<Term>> {
        for (const Entry& e : kept)
            if (e.filter == filter && e.scale == scale && e.shift == shift && e.inSize == inSize &&
                e.outSize == outSize)
                return e.terms;
        return nullptr;
    };
    {
        const std::lock_guard lock(mutex);
        if (auto terms = find()) return terms;
    }
    std::optional<std::vector<Term>> computed = filterTerms(filter, scale, shift, inSize, outSize);
    if (!computed) return nullptr;
    auto terms = std::make_shared<const std::vector<Term>>(std::move(*computed));
    if (terms->size() > kLargestKept) return terms;
    const std::lock_guard lock(mutex);
    if (auto other = find()) return other; // another thread kept the same request meanwhile
    Entry entry{filter, scale, shift, inSize, outSize, terms};
    if (kept.size() < kKept)
        kept.push_back(std::move(entry));
    else
        kept[next] = std::move(entry);
    next = (next + 1) % kKept;
    return terms;
}

// The image pixel an input index reads under the edge rule, -1 for zero.
int edgeSource(stbir_edge edge, int input, int size)
{
    if (edge == STBIR_EDGE_ZERO && (input < 0 || input >= size)) return -1;
    return stbir__edge_wrap(edge, input, size);
}

std::vector<std::size_t> termsPerOutput(const std::vector<Term>& terms, int outSize)
{
    std::vector<std::size_t> count(std::size_t(outSize), 0);
    for (const Term& t : terms)
        ++count[std::size_t(t.output)];
    return count;
}

// The vertical weights: each output row's source rows and weights. Every
// output has the same number of taps: shorter lists end in zero weights,
// which change no sum (the inputs are finite and a sum that starts at +0
// never becomes -0); for the same reason taps that read zero are left out.
struct Taps {
    std::size_t width = 0;
    std::vector<std::int32_t> input; // output o's taps are [o * width, (o + 1) * width)
    std::vector<float> weight;
};

Taps columnTaps(const std::vector<Term>& terms, int inSize, int outSize, stbir_edge edge)
{
    std::vector<Term> kept;
    for (const Term& t : terms)
        if (const int source = edgeSource(edge, t.input, inSize); source >= 0)
            kept.push_back({t.output, source, t.weight});
    const std::vector<std::size_t> perOutput = termsPerOutput(kept, outSize);
    Taps taps;
    taps.width = std::max<std::size_t>(1, *std::max_element(perOutput.begin(), perOutput.end()));
    taps.input.assign(taps.width * std::size_t(outSize), 0);
    taps.weight.assign(taps.width * std::size_t(outSize), 0.0f);
    std::size_t next = 0;
    for (std::size_t o = 0; o < std::size_t(outSize); ++o) {
        const std::size_t at = o * taps.width;
        for (std::size_t t = 0; t < perOutput[o]; ++t, ++next) {
            taps.input[at + t] = kept[next].input;
            taps.weight[at + t] = kept[next].weight;
        }
        // Padding reads a row the output already reads.
        for (std::size_t t = perOutput[o]; t < taps.width && perOutput[o] > 0; ++t)
            taps.input[at + t] = taps.input[at + t - 1];
    }
    return taps;
}

// The horizontal weights. Each output reads consecutive pixels of a decoded
// row that carries the edge rule's pixels on both sides, as stb's does, so
// the loop needs no index per tap. Inputs stb skips inside an output's range
// and the padding to the common width read on with zero weights.
struct RowTaps {
    std::size_t width = 0;
    int left = 0;                     // decoded pixels before the image's first
    std::vector<std::int32_t> source; // per decoded pixel: the image pixel it holds, -1 for zero
    std::vector<std::uint32_t> first; // per output: the decoded pixel it starts at
    std::vector<float> weight;        // output o's weights are [o * width, (o + 1) * width)
};

std::optional<RowTaps> rowTaps(const std::vector<Term>& terms, int inSize, int outSize, stbir_edge edge)
{
    // Each output's inputs must rise, so that its order of addition is the
    // order of the row.
    std::vector<int> firstInput(std::size_t(outSize), 0);
    std::size_t width = 1;
    int lowest = 0, highestRead = inSize - 1;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const Term& t = terms[i];
        const bool starts = i == 0 || t.output != terms[i - 1].output;
        if (starts)
            firstInput[std::size_t(t.output)] = t.input;
        else if (t.input <= terms[i - 1].input)
            return std::nullopt;
        width = std::max(width, std::size_t(t.input - firstInput[std::size_t(t.output)] + 1));
        lowest = std::min(lowest, t.input);
        highestRead = std::max(highestRead, t.input);
    }
    RowTaps taps;
    taps.width = width;
    taps.left = -lowest;
    taps.first.resize(std::size_t(outSize));
    taps.weight.assign(width * std::size_t(outSize), 0.0f);
    int highest = highestRead;
    for (std::size_t o = 0; o < std::size_t(outSize); ++o) {
        taps.first[o] = std::uint32_t(firstInput[o] + taps.left);
        highest = std::max(highest, firstInput[o] + int(width) - 1);
    }
    for (const Term& t : terms)
        taps.weight[std::size_t(t.output) * width + std::size_t(t.input - firstInput[std::size_t(t.output)])] =
            t.weight;
    taps.source.resize(std::size_t(highest + taps.left + 1));
    for (int input = lowest; input <= highest; ++input) // past highestRead only padding reads
        taps.source[std::size_t(input + taps.left)] = input <= highestRead ? edgeSource(edge, input, inSize) : -1;
    return taps;
}

// Input rows after the horizontal pass, kept while output rows still need
// them; the least recently used row that the current output row does not
// read makes room for the next one.
class RowCache {
public:
    RowCache(std::size_t slots, std::size_t rowFloats, int inputRows)
        : m_rowFloats(rowFloats), m_rows(slots * rowFloats), m_owner(slots, -1), m_lastUse(slots, -1),
          m_slotOf(std::size_t(inputRows), -1)
    {}

    // The row's slot, or -1 when it must be made with fill().
    int find(int row) const { return m_slotOf[std::size_t(row)]; }
    float* slot(int s) { return m_rows.data() + std::size_t(s) * m_rowFloats; }
    void use(int s, int outputRow) { m_lastUse[std::size_t(s)] = outputRow; }

    // A slot for the row, taken from one that outputRow does not use.
    int claim(int row, int outputRow)
    {
        std::size_t best = 0;
        for (std::size_t s = 1; s < m_owner.size(); ++s)
            if (m_lastUse[s] < m_lastUse[best]) best = s;
        if (m_owner[best] >= 0) m_slotOf[std::size_t(m_owner[best])] = -1;
        m_owner[best] = row;
        m_slotOf[std::size_t(row)] = int(best);
        m_lastUse[best] = outputRow;
        return int(best);
    }

private:
    std::size_t m_rowFloats;
    std::vector<float> m_rows;
    std::vector<int> m_owner;
    std::vector<int> m_lastUse;
    std::vector<int> m_slotOf;
};

// The most distinct input rows one output row reads.
std::size_t widestWindow(const Taps& taps, int inputRows)
{
    std::vector<std::size_t> seenBy(std::size_t(inputRows), SIZE_MAX);
    std::size_t widest = 1;
    for (std::size_t o = 0; o * taps.width < taps.input.size(); ++o) {
        std::size_t distinct = 0;
        for (std::size_t t = o * taps.width; t < (o + 1) * taps.width; ++t) {
            std::size_t& seen = seenBy[std::size_t(taps.input[t])];
            if (seen != o) ++distinct;
            seen = o;
        }
        widest = std::max(widest, distinct);
    }
    return widest;
}

// stb's decode, (float)byte / 255.0f, then the edge pixels.
void decodeRow(const std::uint8_t* in, int width, const RowTaps& taps, float* decoded)
{
    const std::size_t samples = std::size_t(width) * 4;
    float* out = decoded + std::size_t(taps.left) * 4;
    const __m128 max = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)), max));
        _mm_storeu_ps(out + i + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)), max));
        _mm_storeu_ps(out + i + 8, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)), max));
        _mm_storeu_ps(out + i + 12, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)), max));
    }
    for (; i < samples; ++i)
        out[i] = float(in[i]) / 255.0f;
    for (std::size_t p = 0; p < taps.source.size(); ++p) {
        if (p == std::size_t(taps.left)) p += std::size_t(width);
        if (p >= taps.source.size()) break;
        const std::int32_t source = taps.source[p];
        _mm_storeu_ps(decoded + p * 4, source < 0 ? _mm_setzero_ps() : _mm_loadu_ps(out + std::size_t(source) * 4));
    }
}

// Four outputs at a time: each sum is still added in its own order, but the
// four chains of additions overlap.
void resampleRow(const float* in, const RowTaps& taps, float* out)
{
    const std::size_t outputs = taps.first.size(), w = taps.width;
    const float* weight = taps.weight.data();
    const auto tap = [weight](const float* pixel, std::size_t at) {
        return _mm_mul_ps(_mm_loadu_ps(pixel), _mm_set1_ps(weight[at]));
    };
    std::size_t o = 0;
    for (; o + 4 <= outputs; o += 4) {
        __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        const float* p0 = in + std::size_t(taps.first[o]) * 4;
        const float* p1 = in + std::size_t(taps.first[o + 1]) * 4;
        const float* p2 = in + std::size_t(taps.first[o + 2]) * 4;
        const float* p3 = in + std::size_t(taps.first[o + 3]) * 4;
        const std::size_t at = o * w;
        for (std::size_t t = 0; t < w; ++t) {
            s0 = _mm_add_ps(s0, tap(p0 + t * 4, at + t));
            s1 = _mm_add_ps(s1, tap(p1 + t * 4, at + w + t));
            s2 = _mm_add_ps(s2, tap(p2 + t * 4, at + 2 * w + t));
            s3 = _mm_add_ps(s3, tap(p3 + t * 4, at + 3 * w + t));
        }
        _mm_storeu_ps(out + o * 4, s0);
        _mm_storeu_ps(out + o * 4 + 4, s1);
        _mm_storeu_ps(out + o * 4 + 8, s2);
        _mm_storeu_ps(out + o * 4 + 12, s3);
    }
    for (; o < outputs; ++o) {
        __m128 sum = _mm_setzero_ps();
        const float* p = in + std::size_t(taps.first[o]) * 4;
        for (std::size_t t = 0; t < w; ++t)
            sum = _mm_add_ps(sum, tap(p + t * 4, o * w + t));
        _mm_storeu_ps(out + o * 4, sum);
    }
}

// stb's rounding: saturate, scale in float, add one half in double, truncate.
__m128i encodeHalf(__m128 v)
{
    const __m128 scaled =
        _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)), _mm_set1_ps(255.0f));
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(scaled), half));
    const __m128i high = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(scaled, scaled)), half));
    return _mm_unpacklo_epi64(low, high);
}

void encodePixel(__m128 v, std::uint8_t* out)
{
    const __m128i words = _mm_packs_epi32(encodeHalf(v), _mm_setzero_si128());
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out, &packed, 4);
}

// Sums the rows' pixels with their weights, in the given order, into one
// output row.
void resampleColumns(const float* const* rows, const float* weights, std::size_t count, std::size_t width,
                     std::uint8_t* out)
{
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (std::size_t t = 0; t < count; ++t) {
            const float* row = rows[t] + x * 4;
            const __m128 w = _mm_set1_ps(weights[t]);
            s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(row), w));
            s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(row + 4), w));
            s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(row + 8), w));
            s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(row + 12), w));
        }
        const __m128i a = _mm_packs_epi32(encodeHalf(s0), encodeHalf(s1));
        const __m128i b = _mm_packs_epi32(encodeHalf(s2), encodeHalf(s3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(a, b));
    }
    for (; x < width; ++x) {
        __m128 sum = _mm_setzero_ps();
        for (std::size_t t = 0; t < count; ++t)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(rows[t] + x * 4), _mm_set1_ps(weights[t])));
        encodePixel(sum, out + x * 4);
    }
}

// The resampler's set-up for a request: scales, shifts and the filter per axis.
stbir__info resamplerInfo(int width, int height, int newWidth, int newHeight, stbir_filter filter)
{
    stbir__info info{};
    stbir__setup(&info, width, height, newWidth, newHeight, 4);
    stbir__calculate_transform(&info, 0, 0, 1, 1, nullptr);
    stbir__choose_filter(&info, filter, filter);
    return info;
}

// The resampler reads every row and column as far as its filter's margin past
// both edges, and mirrors only once: with a margin as wide as the image it
// would read outside the input.
bool reflectStaysInside(const stbir__info& info)
{
    return stbir__get_filter_pixel_margin(info.horizontal_filter, info.horizontal_scale) < info.input_w &&
           stbir__get_filter_pixel_margin(info.vertical_filter, info.vertical_scale) < info.input_h;
}

bool resizeLinearPremultiplied(ByteSpan data, const stbir__info& info, std::uint8_t* out, stbir_edge edge)
{
    const int width = info.input_w, height = info.input_h, newWidth = info.output_w, newHeight = info.output_h;
    const std::shared_ptr<const std::vector<Term>> acrossTerms =
        cachedFilterTerms(info.horizontal_filter, info.horizontal_scale, info.horizontal_shift, width, newWidth);
    const std::shared_ptr<const std::vector<Term>> downTerms =
        cachedFilterTerms(info.vertical_filter, info.vertical_scale, info.vertical_shift, height, newHeight);
    if (!acrossTerms || !downTerms) return false;
    const std::optional<RowTaps> across = rowTaps(*acrossTerms, width, newWidth, edge);
    if (!across) return false;
    const Taps down = columnTaps(*downTerms, height, newHeight, edge);

    const std::size_t rowFloats = std::size_t(newWidth) * 4;
    std::vector<float> decoded(across->source.size() * 4);
    RowCache cache(widestWindow(down, height), rowFloats, height);
    std::vector<const float*> rows;
    for (int y = 0; y < newHeight; ++y) {
        const std::size_t first = std::size_t(y) * down.width, end = first + down.width;
        // Mark the rows already here first, so making the others evicts none of them.
        for (std::size_t t = first; t < end; ++t)
            if (const int s = cache.find(down.input[t]); s >= 0) cache.use(s, y);
        rows.clear();
        for (std::size_t t = first; t < end; ++t) {
            const int row = down.input[t];
            int s = cache.find(row);
            if (s < 0) {
                s = cache.claim(row, y);
                decodeRow(data.data() + std::size_t(row) * width * 4, width, *across, decoded.data());
                resampleRow(decoded.data(), *across, cache.slot(s));
            }
            rows.push_back(cache.slot(s));
        }
        resampleColumns(rows.data(), down.weight.data() + first, rows.size(), std::size_t(newWidth),
                        out + std::size_t(y) * rowFloats);
    }
    return true;
}

} // namespace

Bytes resizeImage(ByteSpan data, ImageFormat f, std::uint16_t width, std::uint16_t newWidth, std::uint16_t height,
                  std::uint16_t newHeight, bool srgb, bool premultiplied, std::int32_t filter, std::int32_t edge)
{
    if (f != format::Rgba8888 || width == 0 || height == 0 || newWidth == 0 || newHeight == 0) return {};
    if (data.size() != std::size_t{width} * height * 4) return {};
    stbir_edge edgeMode;
    if (!resamplerEdge(edge, edgeMode)) return {};
    stbir_filter filterKind = STBIR_FILTER_DEFAULT;
    if (filter != resize_filter::Point && !resamplerFilter(filter, filterKind)) return {};
    if (width == newWidth && height == newHeight) return Bytes(data.begin(), data.end());
    if (filter == resize_filter::Point) return nearestNeighbour(data, width, newWidth, height, newHeight);
    const stbir__info info = resamplerInfo(width, height, newWidth, newHeight, filterKind);
    if (edgeMode == STBIR_EDGE_REFLECT && !reflectStaysInside(info)) return {};
    Bytes out(std::size_t{newWidth} * newHeight * 4);
    if (!srgb && premultiplied && resizeLinearPremultiplied(data, info, out.data(), edgeMode)) return out;
    const int ok =
        stbir_resize_uint8_generic(data.data(), width, height, width * 4, out.data(), newWidth, newHeight, newWidth * 4,
                                   4, 3, premultiplied ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, edgeMode, filterKind,
                                   srgb ? STBIR_COLORSPACE_SRGB : STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return {};
    return out;
}

} // namespace kit
