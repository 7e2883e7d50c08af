/*
 * Finds the value of the last cl_logofile statement in config.cfg text and checks that a value
 * stays inside the game folder. configuredSprayValue splits the text into statements at line feeds
 * and unquoted semicolons, leaving out // comments. It hands each statement to applyStatement,
 * which tokenizes with nextConfigToken; a later statement overwrites an earlier value.
 */
#include "agent/game/config_file.h"

namespace kestrava {

namespace {

constexpr std::string_view kSprayKey = "cl_logofile";
// Outside quotes, each of these characters is a token by itself.
constexpr std::string_view kBreakChars = "{}()':";

// Bytes 0x80 and above are never white space.
bool isConfigSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isBreakChar(char c) { return kBreakChars.find(c) != std::string_view::npos; }

// Only ASCII letters fold, so the key match does not depend on the locale.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The key matches regardless of case: "CL_LogoFile" counts.
bool isSprayKey(std::string_view token)
{
    if (token.size() != kSprayKey.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i)
        if (asciiLower(token[i]) != kSprayKey[i]) return false;
    return true;
}

void skipSpace(std::string_view s, std::size_t& cursor)
{
    while (cursor < s.size() && isConfigSpace(s[cursor]))
        ++cursor;
}

bool startsComment(std::string_view s, std::size_t at) { return at + 1 < s.size() && s[at] == '/' && s[at + 1] == '/'; }

// Applies one statement to the value found so far.
void applyStatement(std::string_view statement, std::string& value)
{
    std::size_t cursor = 0;
    if (!isSprayKey(nextConfigToken(statement, cursor))) return;
    skipSpace(statement, cursor);
    // A bare key, or one followed only by a comment, keeps the earlier value. An empty quoted
    // value "", or an unterminated quote, clears it.
    if (cursor == statement.size() || startsComment(statement, cursor)) return;
    value = std::string(nextConfigToken(statement, cursor));
}

// An element that Windows may shorten to ".." by dropping trailing dots and
// blanks (for example "..." or ".. ") climbs out just like "..".
bool climbsOut(std::string_view element)
{
    // "..." and ".. " climb out, while ". ." (no two adjacent dots) and "a.." do not.
    if (element.find("..") == std::string_view::npos) return false;
    return element.find_first_not_of(". ") == std::string_view::npos;
}

} // namespace

std::string_view nextConfigToken(std::string_view statement, std::size_t& cursor)
{
    skipSpace(statement, cursor);
    if (cursor >= statement.size() || startsComment(statement, cursor)) return {};
    const std::size_t start = cursor++;
    const char first = statement[start];
    // Quoted tokens exclude the quotes; an opening quote without a closing one consumes the rest
    // of the statement and yields nothing.
    if (first == '"') {
        const std::size_t close = statement.find('"', cursor);
        if (close == std::string_view::npos) {
            cursor = statement.size();
            return {};
        }
        const std::string_view token = statement.substr(cursor, close - cursor);
        cursor = close + 1;
        return token;
    }
    if (isBreakChar(first)) return statement.substr(start, 1);
    // Unquoted tokens stop before a quote, so abc"def" gives "abc", then "def".
    while (cursor < statement.size() && statement[cursor] != '"' && !isConfigSpace(statement[cursor]) &&
           !isBreakChar(statement[cursor]))
        ++cursor;
    return statement.substr(start, cursor - start);
}

std::string configuredSprayValue(std::string_view text)
{
    std::string value;
    std::size_t start = 0;
    bool inQuote = false;
    bool inComment = false;
    // Position text.size() acts as a final line feed.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        bool ends = false;
        if (inComment) {
            ends = c == '\n';
        } else if (!inQuote && c == '/' && startsComment(text, i)) {
            inComment = true;
        } else if (c == '"') {
            inQuote = !inQuote;
        } else if (c == '\n' || (c == ';' && !inQuote)) {
            ends = true;
        }
        if (ends) {
            applyStatement(text.substr(start, i - start), value);
            start = i + 1;
            inQuote = false;
            inComment = false;
        }
    }
    // Backslashes are turned into '/' only after extraction, so isContainedRelativePath needs to
    // look only for '/'.
    for (char& c : value)
        if (c == '\\') c = '/';
    return value;
}

bool isContainedRelativePath(std::string_view value)
{
    // A leading '/' also rejects "//server" forms, and any ':' rejects drive letters and stream
    // names.
    if (value.empty() || value.front() == '/' || value.find(':') != std::string_view::npos) return false;
    // The file system ends a name at a NUL byte, so "a/..\0x" would name the
    // folder above.
    if (value.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The loop runs once past the last separator: a trailing '/' or "a//b" produces an empty
    // element, which does not climb out.
    while (start <= value.size()) {
        std::size_t end = value.find('/', start);
        if (end == std::string_view::npos) end = value.size();
        if (climbsOut(value.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

} // namespace kestrava
