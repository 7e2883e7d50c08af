#pragma once
// UTF-8 and UTF-16 conversion for URLs, feed texts and dialog texts.

#include <string>
#include <string_view>

namespace kestrava::update {

std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);

} // namespace kestrava::update
