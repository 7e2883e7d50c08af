#pragma once
// Reads an update feed: RSS 2.0 whose items carry an enclosure and the
// sparkle namespace's version, os and signature, parsed with XmlLite.

#include <string>
#include <string_view>
#include <vector>

#include "platform/update/release.h"

namespace kestrava::update {

struct Appcast {
    std::vector<Release> releases;    // every item with a usable enclosure, in feed order
    std::vector<std::string> leftOut; // why items with an enclosure were left out, in feed order
    std::string error;                // empty when the feed was read
};

Appcast parseAppcast(std::string_view bytes);

} // namespace kestrava::update
