#pragma once
// Reading the game's config.cfg: which spray cl_logofile names. Windows-free.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrava {

// The next token of one statement, advancing the cursor; empty when there is
// none (end of statement, "//" comment, unterminated quote). A quoted token
// may itself be empty: then the cursor has moved past the closing quote.
std::string_view nextConfigToken(std::string_view statement, std::size_t& cursor);

// The value of the last cl_logofile statement in the text, with '\' turned
// into '/'; empty when there is none or the last one cleared it.
std::string configuredSprayValue(std::string_view configText);

// True when the value names something inside the game folder: not empty, no
// root name or drive, no leading separator, no ".." element, no ':' or NUL
// anywhere.
// Separators are '/' (backslashes were already turned into '/').
bool isContainedRelativePath(std::string_view value);

} // namespace kestrava
