// index.tsv's text form: parsing against a model built on the standard
// library's stream and number readers, and the round trip through format.
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "agent/game/spray_index.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using kestrava::SprayIndex;
using kestrava::SprayIndexEntry;

// Holds the result of reading a leading number, with the sign kept apart from the unsigned
// magnitude so callers can range-check before narrowing.
struct Number {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// A sign, for base 16 a 0x prefix that a digit follows, then the longest run
// of digits; what comes after is ignored.
std::optional<Number> leading(const std::string& field, int base)
{
    Number n;
    std::size_t i = 0;
    if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
        n.negative = field[0] == '-';
        i = 1;
    }
    // The 0x prefix is skipped only when a hex digit follows it, so "0X" alone reads as magnitude
    // 0 and parsing stops at the X.
    if (base == 16 && field.size() > i + 2 && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(field[i + 2])))
        i += 2;
    const char* first = field.data() + i;
    // from_chars reports result_out_of_range for digit runs past 64 bits, and that rejects the
    // field, as does an empty digit run.
    const auto [end, error] = std::from_chars(first, field.data() + field.size(), n.magnitude, base);
    if (error != std::errc() || end == first) return std::nullopt;
    return n;
}

template <typename T>
std::optional<T> unsignedValue(const std::string& field, int base)
{
    const auto n = leading(field, base);
    // Overflow is rejected here for narrower types: hex 100000000 read as std::uint32_t exceeds
    // 4294967295, so the field fails.
    if (!n || n->magnitude > std::numeric_limits<T>::max()) return std::nullopt;
    const T value = static_cast<T>(n->magnitude);
    // A minus sign negates in unsigned arithmetic, so "-1" read as std::uint32_t yields
    // 4294967295.
    return n->negative ? static_cast<T>(-value) : value;
}

std::optional<std::int64_t> signedValue(const std::string& field)
{
    const auto n = leading(field, 10);
    if (!n) return std::nullopt;
    // The negative limit is one higher, so 9223372036854775808 is accepted only with a minus sign.
    const std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (n->negative ? 1 : 0);
    if (n->magnitude > limit) return std::nullopt;
    // Negating in unsigned arithmetic and then converting is modular, so magnitude 2^63 with a
    // minus sign becomes the lowest int64 value.
    return n->negative ? static_cast<std::int64_t>(0 - n->magnitude) : static_cast<std::int64_t>(n->magnitude);
}

// Model of the parser: each line is split on whitespace, and its first five fields become an entry
// keyed by the second field. Lines with fewer fields or a bad number are skipped, and a later line
// with the same name replaces an earlier one.
std::map<std::string, SprayIndexEntry> model(const std::string& text)
{
    std::map<std::string, SprayIndexEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string f[5];
        // Fields after the fifth are ignored, and >> splits on any whitespace, including tab,
        // vertical tab and form feed.
        if (!(fields >> f[0] >> f[1] >> f[2] >> f[3] >> f[4])) continue;
        const auto crc = unsignedValue<std::uint32_t>(f[2], 16);
        const auto size = unsignedValue<std::uint64_t>(f[3], 10);
        const auto modified = signedValue(f[4]);
        if (crc && size && modified) entries[f[1]] = {f[0], f[1], *crc, *size, *modified};
    }
    return entries;
}

// Flattens the map in key order, so the check below requires entries() to be sorted by name, with
// one entry per name.
std::vector<SprayIndexEntry> values(const std::map<std::string, SprayIndexEntry>& entries)
{
    std::vector<SprayIndexEntry> all;
    for (const auto& [name, entry] : entries)
        all.push_back(entry);
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SprayIndex index = SprayIndex::parse(text);
    const std::vector<SprayIndexEntry> entries = index.entries();
    FUZZ_CHECK(entries == values(model(text)));
    for (const SprayIndexEntry& entry : entries)
        FUZZ_CHECK(index.find(entry.name) && *index.find(entry.name) == entry);

    // The round trip must be stable: reparsing the formatted text gives the same entries and
    // formats to identical text.
    const std::string formatted = index.format();
    const SprayIndex again = SprayIndex::parse(formatted);
    FUZZ_CHECK(again.entries() == entries);
    FUZZ_CHECK(again.format() == formatted);

    // One line per entry, every field separated by one space, CR LF at the end.
    std::size_t lines = 0;
    // Searching again from two bytes past each match counts each CR LF pair once.
    for (std::size_t at = formatted.find("\r\n"); at != std::string::npos; at = formatted.find("\r\n", at + 2))
        ++lines;
    FUZZ_CHECK(lines == entries.size());
    return 0;
}
