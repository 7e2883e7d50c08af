#include "platform/kit/keyvalues.h"

#include <optional>

namespace kit {
namespace {

// Deeper nesting ends the parse there, as truncated text would; it keeps the
// recursive tree within a small stack.
constexpr std::size_t kMaxDepth = 512;

enum class TokenKind { Text, Open, Close, End };

struct Token {
    TokenKind kind;
    std::string text;
};

class Lexer {
public:
    Lexer(std::string_view text, bool escapes) : text_(text), escapes_(escapes)
    {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    // The next token; End also for a quoted token that the text cuts off.
    Token next()
    {
        skipSpaceAndComments();
        if (pos_ >= text_.size()) return {TokenKind::End, {}};
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            return {TokenKind::Open, {}};
        }
        if (c == '}') {
            ++pos_;
            return {TokenKind::Close, {}};
        }
        if (c == '"') return quoted();
        return bare();
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

    void skipSpaceAndComments()
    {
        while (pos_ < text_.size()) {
            if (isSpace(text_[pos_])) {
                ++pos_;
            } else if (text_.compare(pos_, 2, "//") == 0) {
                const std::size_t end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                break;
            }
        }
    }

    static std::optional<char> escaped(char c)
    {
        switch (c) {
        case '\'':
        case '"':
        case '?':
        case '\\':
            return c;
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return std::nullopt;
        }
    }

    Token quoted()
    {
        std::string out;
        for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '"') {
                pos_ = i + 1;
                return {TokenKind::Text, std::move(out)};
            }
            if (escapes_ && c == '\\' && i + 1 < text_.size()) {
                if (const std::optional<char> e = escaped(text_[i + 1])) {
                    out += *e;
                    ++i;
                    continue;
                }
            }
            out += c;
        }
        pos_ = text_.size();
        return {TokenKind::End, {}};
    }

    Token bare()
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_]) && text_[pos_] != '{' && text_[pos_] != '}' &&
               text_[pos_] != '"')
            ++pos_;
        return {TokenKind::Text, std::string(text_.substr(start, pos_ - start))};
    }

    std::string_view text_;
    bool escapes_;
    std::size_t pos_ = 0;
};

} // namespace

KeyValues parseKeyValuesText(std::string_view text, bool escapes)
{
    KeyValues root;
    Lexer lexer(text, escapes);
    // The open elements, innermost last. Only the innermost one's children
    // change, so the pointers to its ancestors stay valid.
    std::vector<KeyValues*> open{&root};
    for (;;) {
        Token key = lexer.next();
        if (key.kind == TokenKind::End) break;
        if (key.kind == TokenKind::Close) {
            if (open.size() > 1) open.pop_back(); // a stray brace at the top is ignored
            continue;
        }
        std::string name;
        Token value = std::move(key);
        if (value.kind == TokenKind::Text) {
            name = std::move(value.text);
            value = lexer.next();
        }
        if (value.kind == TokenKind::End) break; // a key without its value is dropped
        if (value.kind == TokenKind::Close) {
            if (open.size() > 1) open.pop_back();
            continue;
        }
        KeyValues& parent = *open.back();
        parent.children.push_back(KeyValues{std::move(name), {}, {}});
        if (value.kind == TokenKind::Text) {
            parent.children.back().value = std::move(value.text);
        } else {
            if (open.size() > kMaxDepth) break;
            open.push_back(&parent.children.back());
        }
    }
    return root;
}

const KeyValues* keyValuesChild(const KeyValues& element, std::string_view key)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const KeyValues& child : element.children) {
        if (child.key.size() != key.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = lower(child.key[i]) == lower(key[i]);
        if (same) return &child;
    }
    return nullptr;
}

} // namespace kit
