// The spray index's text form and its in-memory operations; reading and
// writing the file live with the other file helpers.
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>

#include "agent/game/spray_index.h"

namespace kestrava {

namespace {

bool isFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

struct ParsedNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// The longest number at the start of the field, with an optional sign (and
// 0x prefix for base 16); what follows it is ignored. No value when the field
// does not begin with a number or its magnitude overflows 64 bits.
std::optional<ParsedNumber> leadingNumber(std::string_view field, int base)
{
    ParsedNumber n;
    std::size_t i = 0;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) n.negative = field[i++] == '-';
    if (base == 16 && i + 2 < field.size() && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X') &&
        digitValue(field[i + 2], 16) >= 0)
        i += 2;
    const std::size_t first = i;
    for (; i < field.size(); ++i) {
        const int d = digitValue(field[i], base);
        if (d < 0) break;
        if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base)
            return std::nullopt;
        n.magnitude = n.magnitude * base + static_cast<unsigned>(d);
    }
    if (i == first) return std::nullopt;
    return n;
}

// Unsigned field of the given width: a minus sign negates within the width.
template <typename T>
std::optional<T> unsignedField(std::string_view field, int base)
{
    const auto n = leadingNumber(field, base);
    if (!n || n->magnitude > std::numeric_limits<T>::max()) return std::nullopt;
    const T value = static_cast<T>(n->magnitude);
    return n->negative ? static_cast<T>(T{0} - value) : value;
}

std::optional<std::int64_t> signedField(std::string_view field)
{
    const auto n = leadingNumber(field, 10);
    if (!n) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
    if (n->negative) {
        if (n->magnitude > kMaxPositive + 1) return std::nullopt;
        return n->magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(n->magnitude);
    }
    if (n->magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(n->magnitude);
}

std::optional<SprayIndexEntry> parseLine(std::string_view line)
{
    std::string_view fields[5];
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 5) {
        while (i < line.size() && isFieldSpace(line[i]))
            ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !isFieldSpace(line[i]))
            ++i;
        fields[count++] = line.substr(start, i - start);
    }
    if (count < 5) return std::nullopt;
    const auto crc = unsignedField<std::uint32_t>(fields[2], 16);
    const auto size = unsignedField<std::uint64_t>(fields[3], 10);
    const auto modified = signedField(fields[4]);
    if (!crc || !size || !modified) return std::nullopt;
    return SprayIndexEntry{std::string(fields[0]), std::string(fields[1]), *crc, *size, *modified};
}

} // namespace

SprayIndex SprayIndex::parse(std::string_view text)
{
    SprayIndex index;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto entry = parseLine(line)) index.put(*entry);
    }
    return index;
}

std::string SprayIndex::format() const
{
    std::string text;
    char numbers[80];
    for (const auto& [name, e] : byName) {
        std::snprintf(numbers, sizeof numbers, " %08" PRIx32 " %" PRIu64 " %" PRId64 "\r\n", e.crc, e.size, e.modified);
        text += e.hash;
        text += ' ';
        text += e.name;
        text += numbers;
    }
    return text;
}

const SprayIndexEntry* SprayIndex::find(const std::string& name) const
{
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : &it->second;
}

void SprayIndex::put(const SprayIndexEntry& entry) { byName.insert_or_assign(entry.name, entry); }

bool SprayIndex::remove(const std::string& name) { return byName.erase(name) != 0; }

std::vector<SprayIndexEntry> SprayIndex::entries() const
{
    std::vector<SprayIndexEntry> all;
    all.reserve(byName.size());
    for (const auto& [name, e] : byName)
        all.push_back(e);
    return all;
}

} // namespace kestrava
