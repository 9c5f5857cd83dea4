#pragma once

#include "Lexer.h"
#include "Sqlite.h"
#include "Translate.h"

#include <optional>
#include <string>
#include <vector>

namespace tsqlite {

// A table as T-SQL declared it. SQLite cannot alter constraints and defaults
// in place, so every database keeps these definitions in its own metadata
// tables (like SQL Server's sys.columns) and rebuilds a table from them.
struct ColumnDef {
    std::string name;
    std::string type; // as declared, lower case: "nvarchar(50)", "numeric(18, 2)", "int"
    bool nullable = true;
    std::string defaultSql; // SQLite expression text, "" for none
    std::string defaultName; // the constraint's name, generated when the script gave none
    bool identity = false;
    std::int64_t seed = 1, step = 1;
};

struct ConstraintDef {
    enum class Kind { PrimaryKey, Unique, ForeignKey, Check };
    Kind kind = Kind::PrimaryKey;
    std::string name;
    std::vector<std::string> columns;
    std::string refTable;
    std::vector<std::string> refColumns;
    std::string checkSql;
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
    std::vector<ConstraintDef> constraints;

    const ColumnDef* column(const std::string& name) const;
    ColumnDef* column(const std::string& name);
    const ColumnDef* identity() const;
};

// Whether a declared type holds text (compared with the server's collation).
bool isTextType(const std::string& type);
// Whether a declared type holds a datetime (stored as "YYYY-MM-DD HH:MM:SS.mmm").
bool isDateTimeType(const std::string& type);
// The SQLite column definition for SQL Server's declared type. bareDefault writes the default without parentheses, as
// ALTER TABLE ADD COLUMN wants a constant (a parenthesised one counts as an expression there).
std::string sqliteColumn(const ColumnDef& c, bool rowidAlias, bool bareDefault = false);

// The declared length of a bounded text column ("nvarchar(50)" -> 50), 0 when it has none.
std::size_t declaredLength(const std::string& type);

// CREATE TABLE name ( ... ) [ON [PRIMARY]] ... starting after "CREATE TABLE".
// `translateExpr` turns a token range into SQLite expression text.
TableDef parseCreateTable(const std::vector<Token>& t, std::size_t& i, std::size_t end,
    const std::function<std::string(std::size_t, std::size_t)>& translateExpr);

// A column definition inside CREATE TABLE or ALTER TABLE ... ADD.
ColumnDef parseColumn(const std::vector<Token>& t, std::size_t& i, std::size_t end, const std::string& table,
    const std::function<std::string(std::size_t, std::size_t)>& translateExpr, std::vector<ConstraintDef>& constraints);
// A table constraint: [CONSTRAINT name] PRIMARY KEY|UNIQUE|FOREIGN KEY|CHECK ...
ConstraintDef parseConstraint(const std::vector<Token>& t, std::size_t& i, std::size_t end, std::string name,
    const std::function<std::string(std::size_t, std::size_t)>& translateExpr);

// The metadata of one database (schema "main" or an attached name).
class SchemaStore {
public:
    SchemaStore(sqlite3* db, std::string schema = "main");
    void ensure(); // creates the metadata tables when the file has none
    std::optional<TableDef> load(const std::string& table);
    void save(const TableDef& def);
    void remove(const std::string& table);
    void rename(const std::string& from, const std::string& to);
    // Creates the SQLite table for a new definition.
    void create(const TableDef& def);
    // Replaces the SQLite table by one built from `def`, keeping rows, indexes and triggers.
    void rebuild(const TableDef& def, const TableDef& before);
    // Tables whose foreign keys refer to `table`.
    std::vector<std::string> referencing(const std::string& table);
    // Procedures, views and triggers with their text.
    void saveModule(
        const std::string& name, const std::string& kind, const std::string& table, const std::string& text);
    std::optional<std::string> moduleText(const std::string& name, const std::string& kind);
    void dropModule(const std::string& name);
    void setTriggersEnabled(const std::string& table, bool enabled);

private:
    std::string createSql(const TableDef& def, const std::string& name) const;
    sqlite3* db_;
    std::string schema_;
};

} // namespace tsqlite
