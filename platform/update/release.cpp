#include "platform/update/release.h"

#include <algorithm>

namespace kestrava::update {

namespace {

constexpr std::size_t kMaxVersionParts = 8;
constexpr std::size_t kMaxPartDigits = 9;

} // namespace

std::optional<Version> parseVersion(std::string_view text)
{
    Version parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || part.size() > kMaxPartDigits || parts.size() == kMaxVersionParts) return std::nullopt;
        std::uint32_t value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

int compareVersions(const Version& a, const Version& b)
{
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = i < a.size() ? a[i] : 0;
        const std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool isForThisSystem(const Release& release)
{
    const bool windows = release.os.empty() || release.os == "windows" || release.os == "windows-x64";
    return windows && !release.url.empty() && parseVersion(release.version).has_value();
}

std::optional<Release> newestRelease(const std::vector<Release>& releases)
{
    std::optional<Release> best;
    std::optional<Version> bestVersion;
    for (const Release& release : releases) {
        if (!isForThisSystem(release)) continue;
        const Version version = *parseVersion(release.version);
        if (!bestVersion || compareVersions(version, *bestVersion) > 0) {
            best = release;
            bestVersion = version;
        }
    }
    return best;
}

} // namespace kestrava::update
