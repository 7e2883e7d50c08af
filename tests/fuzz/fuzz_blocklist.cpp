// The blocklist body: the quoted strings against a model that splits the text
// at its quotes, and the choice of revoked index entries against a plain
// filter. Input: an index text, a NUL byte, then the body.
#include <set>

#include "sync/blocklist.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Pieces between the quotes; the odd ones that a later quote closes are the strings.
std::vector<std::string> modelStrings(std::string_view text)
{
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == '"')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    std::vector<std::string> strings;
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 2)
        strings.push_back(pieces[i]);
    return strings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view indexText = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
    const std::string_view body = nul == std::string_view::npos ? input : input.substr(nul + 1);

    const std::vector<std::string> strings = kestrava::extractQuotedStrings(body);
    FUZZ_CHECK(strings == modelStrings(body));
    const std::set<std::string> revoked = kestrava::revokedHashes(body);
    FUZZ_CHECK(revoked == std::set<std::string>(strings.begin(), strings.end()));

    const kestrava::SprayIndex index = kestrava::SprayIndex::parse(indexText);
    std::vector<kestrava::SprayIndexEntry> expected;
    for (const kestrava::SprayIndexEntry& entry : index.entries())
        for (const std::string& s : strings)
            if (s == entry.hash) {
                expected.push_back(entry);
                break;
            }
    FUZZ_CHECK(kestrava::revokedEntries(index, revoked) == expected);
    return 0;
}
