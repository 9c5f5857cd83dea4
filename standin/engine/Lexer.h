#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tsqlite {

// Tokens of T-SQL text. Identifiers keep their spelling; keywords are plain
// identifiers compared case-insensitively by the parsers.
struct Token {
    enum class Kind {
        Identifier, // name, keyword, #temp, ##global, @variable
        QuotedIdentifier, // [name] or "name"; text is the name without quotes
        String, // '...' or N'...'; text is the value, '' resolved
        Number, // 12, 1.5, 1e3, 0x1F
        Symbol, // ( ) , . ; = < > + - * / % etc., two-character ones kept together
        End,
    };
    Kind kind = Kind::End;
    std::string text;
    bool national = false; // N'...'
    std::size_t offset = 0; // in the statement text
    std::size_t length = 0; // of the token's source text
    int line = 1;
    bool lineStart = false; // first token on its line
    int parameter = 0; // a "?" marker: its number in the text, from 1

    bool is(std::string_view word) const; // identifier, case-insensitive
    bool isSymbol(std::string_view s) const { return kind == Kind::Symbol && text == s; }
    bool isName() const { return kind == Kind::Identifier || kind == Kind::QuotedIdentifier; }
};

// Splits text into tokens, dropping blanks and comments. Throws SqlError 102
// (or 105 for an unclosed quote) on text that no T-SQL tokenizer would take.
std::vector<Token> tokenize(std::string_view text);

bool iequals(std::string_view a, std::string_view b);
std::string upper(std::string_view s);

} // namespace tsqlite
