// config.cfg: the statement splitter, the tokenizer and the cl_logofile rule
// against a model written from the rules, and the path rule against the
// property it exists for (an accepted value never leaves the game folder).
#include <filesystem>
#include <optional>
#include <vector>

#include "agent/game/config_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isBreak(char c) { return std::string_view("{}()':").find(c) != std::string_view::npos; }

enum class Stop { End, Comment, Unterminated };

struct Token {
    std::size_t offset; // where the token's text starts in the statement
    std::string_view text;
    std::size_t after; // the cursor after it
};

struct Tokens {
    std::vector<Token> tokens;
    Stop stop = Stop::End;
    std::size_t stopAt = 0; // the cursor once no token is left
};

Tokens tokenize(std::string_view s)
{
    Tokens result;
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && isSpace(s[i]))
            ++i;
        if (i == s.size()) {
            result.stopAt = i;
            return result;
        }
        if (s.substr(i, 2) == "//") {
            result.stop = Stop::Comment;
            result.stopAt = i;
            return result;
        }
        if (s[i] == '"') {
            const std::size_t close = s.find('"', i + 1);
            if (close == std::string_view::npos) {
                result.stop = Stop::Unterminated;
                result.stopAt = s.size();
                return result;
            }
            result.tokens.push_back({i + 1, s.substr(i + 1, close - i - 1), close + 1});
            i = close + 1;
        } else if (isBreak(s[i])) {
            result.tokens.push_back({i, s.substr(i, 1), i + 1});
            ++i;
        } else {
            std::size_t end = i + 1;
            while (end < s.size() && s[end] != '"' && !isSpace(s[end]) && !isBreak(s[end]))
                ++end;
            result.tokens.push_back({i, s.substr(i, end - i), end});
            i = end;
        }
    }
}

bool isKey(std::string_view token)
{
    if (token.size() != 11) return false;
    for (std::size_t i = 0; i < 11; ++i) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "cl_logofile"[i]) return false;
    }
    return true;
}

std::vector<std::string_view> statements(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    bool quoted = false, comment = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        bool ends = false;
        if (comment)
            ends = c == '\n';
        else if (!quoted && c == '/' && i + 1 < text.size() && text[i + 1] == '/')
            comment = true;
        else if (c == '"')
            quoted = !quoted;
        else
            ends = c == '\n' || (c == ';' && !quoted);
        if (ends) {
            result.push_back(text.substr(start, i - start));
            start = i + 1;
            quoted = comment = false;
        }
    }
    return result;
}

std::string modelValue(std::string_view text)
{
    std::string value;
    for (const std::string_view statement : statements(text)) {
        const Tokens t = tokenize(statement);
        if (t.tokens.empty() || !isKey(t.tokens[0].text)) continue;
        if (t.tokens.size() > 1)
            value = t.tokens[1].text;
        else if (t.stop == Stop::Unterminated)
            value.clear();
    }
    for (char& c : value)
        if (c == '\\') c = '/';
    return value;
}

// The rule for the value as the game folder's relative path, with the two
// hardenings: a NUL anywhere, and an element of dots and blanks that Windows
// shortens to "..".
bool modelContained(std::string_view value)
{
    if (value.empty() || value[0] == '/') return false;
    if (value.find(':') != std::string_view::npos || value.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = value.find('/', start);
        const std::string_view element = value.substr(start, slash - start);
        const bool dotsAndBlanks = element.find_first_not_of(". ") == std::string_view::npos;
        if (element == ".." || (dotsAndBlanks && element.find("..") != std::string_view::npos)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

void checkTokenizer(std::string_view statement)
{
    const Tokens model = tokenize(statement);
    std::size_t cursor = 0;
    for (const Token& token : model.tokens) {
        const std::string_view got = kestrava::nextConfigToken(statement, cursor);
        FUZZ_CHECK(got == token.text && cursor == token.after);
        FUZZ_CHECK(got.empty() || got.data() == statement.data() + token.offset);
    }
    FUZZ_CHECK(kestrava::nextConfigToken(statement, cursor).empty() && cursor == model.stopAt);
}

void checkPathRule(std::string_view value)
{
    const bool contained = kestrava::isContainedRelativePath(value);
    FUZZ_CHECK(contained == modelContained(value));
    if (!contained) return;
    const std::filesystem::path game = "/game/tf";
    const std::filesystem::path joined = (game / std::filesystem::path(value)).lexically_normal();
    const std::filesystem::path relative = joined.lexically_relative(game);
    FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string value = kestrava::configuredSprayValue(text);
    FUZZ_CHECK(value == modelValue(text));
    checkPathRule(value);

    checkTokenizer(text);
    for (const std::string_view statement : statements(text))
        checkTokenizer(statement);

    std::string slashed(text);
    for (char& c : slashed)
        if (c == '\\') c = '/';
    checkPathRule(slashed);
    return 0;
}
