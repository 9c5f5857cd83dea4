#pragma once

#include "Functions.h"
#include "Lexer.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tsqlite {

// A column as its table declares it, for typing expressions and converting written values.
struct ColumnInfo {
    std::string name;
    std::string type; // declared, lower case: "nvarchar(50)", "datetime", "int"; "" when unknown
    bool identity = false;
    bool nullable = true;
};

// A table or view the statement names, as the catalogue describes it.
struct TableInfo {
    std::string name;
    std::vector<ColumnInfo> columns;
    bool view = false;
    std::string viewText; // a view's CREATE VIEW text as written
    const ColumnInfo* column(const std::string& name) const;
};

// Where a T-SQL table name lives: "main", "temp" (#x), "tempdb" (##x,
// tempdb..x), another database of the instance (attached under its name), or
// one of the catalogue views the session defines.
struct TableRef {
    std::string schema = "main";
    std::string name;
    bool catalog = false; // a view of the instance's catalogue (sys.databases, msdb.dbo.backupset, ...)
    // The name as SQLite reads it in a statement of the session.
    std::string sql() const;
    // Always schema-qualified (for statements the engine builds itself).
    std::string qualified() const;
};

// A column of a query's result as SQL Server describes it.
struct ResultColumn {
    std::string name; // "" for an unnamed expression
    std::string type; // declared type when known, else ""
    std::string baseTable; // the table and column it reads, when it is a plain column
    std::string baseColumn;
    bool identity = false;
    int nullable = -1; // 1, 0, or -1 when unknown
};

// What the translator needs to know of the session it translates for, and
// what it learns of the statement.
struct TranslateContext {
    std::string currentDatabase;
    // The catalogue: a table or view by schema and name (nullopt when there is none).
    std::function<std::optional<TableInfo>(const std::string& schema, const std::string& name)> lookup;
    // A variable's declared type ("" when unknown).
    std::function<std::string(const std::string& name)> variableType;
    std::string identityInsert; // "schema.table" (lower case) whose IDENTITY_INSERT is ON
    DateOrder dateOrder = DateOrder::MDY;
    // The table a trigger body's NEW and OLD rows belong to.
    std::optional<TableRef> triggerTable;

    // Filled by the translation.
    // Other databases of the instance that the statement names (DB.dbo.T);
    // the session attaches them under these names before running it.
    std::set<std::string> attachments;
    std::vector<ResultColumn> columns; // the result's columns, when columnsKnown
    bool columnsKnown = false;
    // "?" markers whose value is stored in or compared with a typed column: the
    // column's declared type, so that the value is converted as SQL Server converts it.
    std::map<int, std::string> parameterTypes;
    bool readsCatalog = false; // the statement reads the instance's catalogue
    int maxRecursion = 100; // OPTION (MAXRECURSION n); 0 for no limit
};

// Translates one T-SQL statement or expression (tokens [begin, end)) to SQLite's SQL.
std::string translate(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, TranslateContext& context);

// Resolves a dotted T-SQL table name (parts as written; "" for an omitted part, as in db..t).
TableRef resolveTableName(const std::vector<std::string>& parts, TranslateContext& context);

// A name as SQLite reads it: always double-quoted.
std::string quoteName(const std::string& name);
// A string literal as SQLite reads it.
std::string quoteString(const std::string& value);
// A name as T-SQL reads it: in brackets, "]" doubled.
std::string bracketName(const std::string& name);

} // namespace tsqlite
