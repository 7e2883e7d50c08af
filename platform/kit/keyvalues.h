// KeyValues text (Steam's library list and app manifests).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {

// One element: a key with either a text value or child elements.
struct KeyValues {
    std::string key;
    std::string value;
    std::vector<KeyValues> children; // in file order
};

// Parses KeyValues text into a root element (empty key) whose children are
// the top-level elements in file order. Quoted and bare tokens, nested
// braces and // comments are understood and a UTF-8 byte-order mark is
// skipped. With escapes on, a backslash followed by one of ' " ? \ a b f n r t v
// in a quoted token stands for that character or control character; with
// escapes off backslashes stand for themselves. Text that ends in the middle
// of the structure yields the elements read so far.
KeyValues parseKeyValuesText(std::string_view text, bool escapes);

// The first child whose key equals the given key ignoring ASCII letter case,
// or null.
const KeyValues* keyValuesChild(const KeyValues& element, std::string_view key);

} // namespace kit
