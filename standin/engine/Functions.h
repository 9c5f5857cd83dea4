#pragma once

#include <sqlite3.h>

#include <string>

namespace tsqlite {

// The T-SQL collation (case-insensitive, trailing blanks ignored) as "TSQL",
// and the T-SQL functions that SQLite lacks, on one connection.
void registerTsqlFunctions(sqlite3* db);

// A date or date and time in any form the server reads ("2025-03-31",
// "05-Dec-2026 18:24:00", "12/05/2026") as "YYYY-MM-DD HH:MM:SS.mmm"; the
// text unchanged when it is no date.
std::string canonicalDateTime(const std::string& text);

} // namespace tsqlite
