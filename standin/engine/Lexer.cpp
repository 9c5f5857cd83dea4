/*
 * Turns T-SQL text into a vector of tokens in one left-to-right pass, skipping blanks, line
 * comments and nested block comments while counting lines and marking the first token on each
 * line. The first character of each token picks its branch: string, quoted identifier, number,
 * identifier or symbol. Strings and quoted identifiers turn a doubled closing quote into one.
 * Question-mark symbols are numbered in order from 1. Unless an error is thrown, an End token at
 * the text's length always closes the vector, so parsers can look one token past the last real
 * one.
 */
#include "Lexer.h"

#include "Error.h"

#include <cctype>

namespace tsqlite {

bool iequals(std::string_view a, std::string_view b)
{
    // Texts of different lengths never match, so folding case can never make texts of unequal byte
    // counts equal.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool Token::is(std::string_view word) const
{
    return kind == Kind::Identifier && iequals(text, word);
}

namespace {

// Bytes from 0x80 up start and continue names, so every byte of a UTF-8 letter stays inside an
// identifier; '#' and '@' make #temp, ##global and @variable one token each.
bool identStart(unsigned char c)
{
    return std::isalpha(c) || c == '_' || c == '#' || c == '@' || c >= 0x80;
}

bool identPart(unsigned char c)
{
    // '$' may continue a name but never start one.
    return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$' || c >= 0x80;
}

} // namespace

std::vector<Token> tokenize(std::string_view s)
{
    std::vector<Token> out;
    std::size_t i = 0;
    int line = 1;
    // Set again by each newline and cleared by the next token, so only the first token after a
    // line break is marked.
    bool lineStart = true;
    int parameters = 0;
    const auto unclosed = [](std::string_view what) {
        return SqlError(105, "Unclosed quotation mark after the character string '" + std::string(what) + "'.");
    };
    while (i < s.size()) {
        // The cast keeps bytes above 0x7F non-negative, as the <cctype> functions require.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Handled before isspace, which also matches '\n', so that every newline counts a line.
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            // Stops at the newline without consuming it, so the branch above still counts that
            // line.
            while (i < s.size() && s[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            // Block comments nest in T-SQL.
            int depth = 0;
            do {
                if (s.compare(i, 2, "/*") == 0) {
                    ++depth;
                    i += 2;
                } else if (s.compare(i, 2, "*/") == 0) {
                    --depth;
                    i += 2;
                } else {
                    if (s[i] == '\n')
                        ++line;
                    ++i;
                }
            } while (depth > 0 && i < s.size());
            if (depth > 0)
                throw SqlError(113, "Missing end comment mark '*/'.");
            continue;
        }
        // The offset is taken before any N prefix, so offset and length cover the N too.
        Token t;
        t.offset = i;
        t.line = line;
        t.lineStart = lineStart;
        lineStart = false;
        // Only an N directly followed by a quote is a prefix; any other N starts an identifier.
        if ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'') {
            t.national = true;
            ++i;
        }
        // Reads s[i], not c, because i has moved past an N prefix.
        if (s[i] == '\'') {
            t.kind = Token::Kind::String;
            ++i;
            for (;;) {
                if (i >= s.size())
                    throw unclosed(t.text.substr(0, 100));
                // A doubled quote is one quote in the value: 'it''s' gives it's.
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        t.text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (s[i] == '\n')
                    ++line;
                t.text += s[i++];
            }
        } else if (c == '[' || c == '"') {
            // A bracket closes only with ']' and a double quote only with '"'; "]]" inside
            // brackets gives one ']'.
            const char close = c == '[' ? ']' : '"';
            t.kind = Token::Kind::QuotedIdentifier;
            ++i;
            for (;;) {
                if (i >= s.size())
                    throw SqlError(
                        105, "Unclosed quotation mark after the character string '" + t.text.substr(0, 100) + "'.");
                if (s[i] == close) {
                    if (i + 1 < s.size() && s[i + 1] == close) {
                        t.text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += s[i++];
            }
        } else if (std::isdigit(c)
            || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            t.kind = Token::Kind::Number;
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])))
                    ++i;
            } else {
                // Digits and dots are taken together, so "1.5" is one token.
                while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                    ++i;
                // The exponent is read only when a digit follows "e", "e+" or "e-"; otherwise the
                // 'e' is left to start the next token, so "1e" is the number 1 and then the
                // identifier e.
                if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                    std::size_t j = i + 1;
                    if (j < s.size() && (s[j] == '+' || s[j] == '-'))
                        ++j;
                    if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                        i = j;
                        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                            ++i;
                    }
                }
            }
            // A number keeps its source spelling, including any 0x prefix.
            t.text = std::string(s.substr(t.offset, i - t.offset));
        } else if (identStart(c)) {
            t.kind = Token::Kind::Identifier;
            while (i < s.size() && identPart(static_cast<unsigned char>(s[i])))
                ++i;
            t.text = std::string(s.substr(t.offset, i - t.offset));
        } else {
            t.kind = Token::Kind::Symbol;
            // Two-character operators are tried first, so "<=" stays one symbol instead of "<" and
            // "=".
            static const char* const twoChar[] = {"<=", ">=", "<>", "!=", "!<", "!>", "+=", "-=", "*=", "/=", "::"};
            bool two = false;
            for (const char* op : twoChar) {
                if (s.compare(i, 2, op) == 0) {
                    t.text = op;
                    i += 2;
                    two = true;
                    break;
                }
            }
            if (!two) {
                static const std::string_view singles = "(),.;=<>+-*/%&|^~!:{}?";
                // Any character outside these lists, such as a backtick, is a syntax error naming
                // that character.
                if (singles.find(char(c)) == std::string_view::npos)
                    throw errors::syntax(std::string(1, char(c)));
                t.text = std::string(1, char(c));
                ++i;
            }
        }
        // The length covers the whole source text, including quotes and any N prefix.
        t.length = i - t.offset;
        if (t.kind == Token::Kind::Symbol && t.text == "?")
            t.parameter = ++parameters;
        out.push_back(std::move(t));
    }
    // The End token has empty text and sits at the text's length, on the last line counted.
    Token end;
    end.offset = s.size();
    end.line = line;
    out.push_back(end);
    return out;
}

} // namespace tsqlite
