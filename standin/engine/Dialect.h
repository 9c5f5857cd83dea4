#pragma once

#include "Lexer.h"
#include "Translate.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tsqlite {

// What the dialect needs of the session it runs a statement for.
struct DialectEnv {
    sqlite3* db = nullptr; // the session's connection: its current database is "main"
    std::string currentDatabase;
    std::int64_t spid = 0;
    // A translation context for the session (its catalogue, variables, settings).
    std::function<TranslateContext()> context;
    std::function<void(const TranslateContext&)> attach; // attaches the databases a translation names
    // The definitions of tables changed (the session's cached ones are stale).
    std::function<void()> schemaChanged;
};

struct DialectOutcome {
    bool handled = false; // the statement ran
    bool reportCount = false; // it reports rows affected
    std::int64_t count = 0;
    std::string sql; // not handled: SQLite text to run in place of the plain translation
};

// Statements whose meaning needs more than a translation of their text: table
// definitions (kept as T-SQL declared them), SELECT INTO, TRUNCATE, views,
// procedures, triggers, transactions.
DialectOutcome runDialect(DialectEnv& env, const std::vector<Token>& t, std::size_t begin, std::size_t end);

// CREATE VIEW / PROCEDURE / TRIGGER: kept with their text as written in `batch`.
DialectOutcome runModuleDefinition(
    DialectEnv& env, const std::vector<Token>& t, std::size_t begin, std::size_t end, const std::string& batch);

// Reads a dotted table name at i and resolves it (attaching another database it names).
TableRef readTableName(const std::vector<Token>& t, std::size_t& i, std::size_t end, DialectEnv& env);

// Drops the global temporary tables a session created (when it ends).
void dropGlobalTemporaryTables(sqlite3* tempdb, std::int64_t spid);

} // namespace tsqlite
