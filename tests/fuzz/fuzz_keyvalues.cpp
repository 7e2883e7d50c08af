// Parses untrusted text as KeyValues, with escapes on and off.
#include <string_view>

#include "platform/kit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Parses the same bytes twice, with escape handling on and then off.
    for (bool escapes : {true, false}) {
        const kit::KeyValues root = kit::parseKeyValuesText(text, escapes);
        // Looks up a key in each top-level child and in the root; results are discarded, so only
        // faults inside the lookups matter.
        for (const kit::KeyValues& child : root.children)
            (void)kit::keyValuesChild(child, "path");
        (void)kit::keyValuesChild(root, "AppState");
    }
    return 0;
}
