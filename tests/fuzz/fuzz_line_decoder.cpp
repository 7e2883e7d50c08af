// The monitor pipe's record decoder fed a stream in arbitrary pieces: it must
// give exactly the names of the model, whatever the cuts, and a reset must
// forget a partial record.
//
// Input: a count c (low 4 bits), c cut positions, then the stream.
#include <algorithm>
#include <vector>

#include "agent/etw/line_decoder.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Every line ended by LF that is exactly eight characters of 0-9 and a-f.
std::vector<std::string> modelNames(std::string_view stream)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t lf = stream.find('\n'); lf != std::string_view::npos; lf = stream.find('\n', start)) {
        const std::string_view line = stream.substr(start, lf - start);
        if (line.size() == 8 && line.find_first_not_of("0123456789abcdef") == std::string_view::npos)
            names.emplace_back(line);
        start = lf + 1;
    }
    return names;
}

std::vector<std::string> feedAll(kestrava::etw::LineDecoder& decoder, std::span<const std::uint8_t> bytes,
                                 std::vector<std::size_t> cuts)
{
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string> names;
    std::size_t from = 0;
    cuts.push_back(bytes.size());
    for (const std::size_t cut : cuts) {
        const std::vector<std::string> got = decoder.feed(bytes.subspan(from, cut - from));
        names.insert(names.end(), got.begin(), got.end());
        from = cut;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    std::vector<std::uint8_t> rawCuts;
    for (int count = in.byte() & 15; count > 0; --count)
        rawCuts.push_back(in.byte());
    const std::span<const std::uint8_t> stream = in.rest();
    std::vector<std::size_t> cuts;
    for (const std::uint8_t c : rawCuts)
        cuts.push_back(stream.empty() ? 0 : c % (stream.size() + 1));

    kestrava::etw::LineDecoder decoder;
    FUZZ_CHECK(feedAll(decoder, stream, cuts) == modelNames(fuzz::asText(stream)));

    // A reset in the middle of the stream starts afresh at that byte.
    const std::size_t middle = cuts.empty() ? stream.size() / 2 : cuts.front();
    kestrava::etw::LineDecoder again;
    (void)again.feed(stream.first(middle));
    again.reset();
    FUZZ_CHECK(again.feed(stream.subspan(middle)) == modelNames(fuzz::asText(stream.subspan(middle))));
    return 0;
}
