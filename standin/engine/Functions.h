#pragma once

#include <sqlite3.h>

namespace tsqlite {

// The T-SQL collation (case-insensitive, trailing blanks ignored) as "TSQL",
// and the T-SQL functions that SQLite lacks, on one connection.
void registerTsqlFunctions(sqlite3* db);

} // namespace tsqlite
