#include "sync/blocklist.h"

namespace kestrava {

std::vector<std::string> extractQuotedStrings(std::string_view text)
{
    std::vector<std::string> strings;
    std::size_t open = text.find('"');
    while (open != std::string_view::npos && open + 1 < text.size()) {
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) break;
        strings.emplace_back(text.substr(open + 1, close - open - 1));
        open = text.find('"', close + 1);
    }
    return strings;
}

std::set<std::string> revokedHashes(std::string_view body)
{
    std::vector<std::string> quoted = extractQuotedStrings(body);
    return {std::make_move_iterator(quoted.begin()), std::make_move_iterator(quoted.end())};
}

std::vector<SprayIndexEntry> revokedEntries(const SprayIndex& index, const std::set<std::string>& revoked)
{
    std::vector<SprayIndexEntry> hits;
    for (SprayIndexEntry& entry : index.entries())
        if (revoked.count(entry.hash)) hits.push_back(std::move(entry));
    return hits;
}

RevokedNames stillRevoked(const RevokedNames& before, const std::vector<SprayIndexEntry>& entries,
                          const std::set<std::string>& revoked)
{
    RevokedNames names;
    for (const auto& [name, hash] : before)
        if (revoked.count(hash)) names.emplace(name, hash);
    for (const SprayIndexEntry& entry : entries)
        names.insert_or_assign(entry.name, entry.hash);
    return names;
}

} // namespace kestrava
