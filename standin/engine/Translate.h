#pragma once

#include "Lexer.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tsqlite {

// What the translator needs to know of the session it translates for.
struct TranslateContext {
    std::string currentDatabase;
    // Other databases of the instance that the statement names (DB.dbo.T);
    // the session attaches them under these names before running it.
    std::set<std::string> attachments;
};

// Translates one T-SQL statement (tokens [begin, end)) to SQLite's SQL.
std::string translate(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, TranslateContext& context);

// A name as SQLite reads it: always double-quoted.
std::string quoteName(const std::string& name);
// A string literal as SQLite reads it.
std::string quoteString(const std::string& value);

} // namespace tsqlite
