/*
 * Parses CREATE TABLE token ranges into TableDef values, writes them back as SQLite CREATE TABLE
 * text, and keeps each table's T-SQL definition and its modules in three side tables of one SQLite
 * schema. The parsers take a token vector, an index they advance in place and an end bound, and
 * pass each expression's token range to the caller's translateExpr. SchemaStore::ensure creates
 * the side tables that load, save, remove, rename and the module methods use. create, save,
 * rebuild and remove each run inside a Savepoint, so a failure part-way leaves the previous table
 * and definition in place. SQLite CHECK constraints enforce declared text lengths and the single
 * stored datetime form.
 */
#include "Schema.h"

#include "Error.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tsqlite {

namespace {

// Works on a copy and folds only the characters std::tolower maps.
std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names are joined without quoting, so splitNames gets them back unchanged only when no name
// contains a comma.
std::string joinNames(const std::vector<std::string>& names, const char* sep = ",")
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += sep;
        out += names[i];
    }
    return out;
}

std::vector<std::string> splitNames(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Empty text gives an empty vector, not one empty name, which is how an empty ref_columns is
    // read back; "a," gives "a" and "".
    while (start <= s.size() && !s.empty()) {
        const std::size_t comma = s.find(',', start);
        out.push_back(s.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

std::string quotedList(const std::vector<std::string>& names)
{
    // Each name goes through quoteName, and the names are joined with bare commas for SQLite
    // column lists.
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? "," : "") + quoteName(names[i]);
    return out;
}

// "CREATE [UNIQUE] INDEX x ..." / "CREATE TRIGGER x ..." made in another schema.
std::string inSchema(const std::string& sql, const std::string& schema)
{
    // Text for the main schema is returned as it is.
    if (schema == "main")
        return sql;
    // The schema and a dot are inserted right after the first " INDEX " found in the upper-cased
    // text, or failing that the first " TRIGGER ", so that "CREATE UNIQUE INDEX ix ON t(a)" names
    // the index inside schema_.
    for (const char* word : {" INDEX ", " TRIGGER "}) {
        const std::size_t at = upper(sql).find(word);
        if (at != std::string::npos)
            return sql.substr(0, at + std::strlen(word)) + quoteName(schema) + "." + sql.substr(at + std::strlen(word));
    }
    return sql;
}

[[noreturn]] void syntaxAt(const std::vector<Token>& t, std::size_t i)
{
    // Past the vector, the error names empty text; this never returns.
    throw errors::syntax(i < t.size() ? t[i].text : std::string());
}

void expectSymbol(const std::vector<Token>& t, std::size_t& i, std::size_t end, const char* s)
{
    // Consumes the symbol or throws; it never reads at or past end.
    if (i >= end || !t[i].isSymbol(s))
        syntaxAt(t, i);
    ++i;
}

std::string nameAt(const std::vector<Token>& t, std::size_t& i, std::size_t end)
{
    // Takes a plain or quoted name and returns its text without quotes.
    if (i >= end || !t[i].isName())
        syntaxAt(t, i);
    return t[i++].text;
}

// Skips a balanced parenthesised group starting at "(".
std::size_t skipGroup(const std::vector<Token>& t, std::size_t i, std::size_t end)
{
    // t[i] must be the opening "(": over "( a ( b ) )" depth goes 1, 2, 1, 0, and the index just
    // after the last ")" is returned; reaching end while unbalanced is a syntax error at end.
    int depth = 0;
    for (; i < end; ++i) {
        if (t[i].isSymbol("("))
            ++depth;
        else if (t[i].isSymbol(")") && --depth == 0)
            return i + 1;
    }
    syntaxAt(t, end);
}

// ( name [ASC|DESC], ... )
std::vector<std::string> columnList(const std::vector<Token>& t, std::size_t& i, std::size_t end)
{
    std::vector<std::string> cols;
    expectSymbol(t, i, end, "(");
    do {
        // ASC and DESC are read and dropped, so only names are kept.
        cols.push_back(nameAt(t, i, end));
        if (i < end && (t[i].is("ASC") || t[i].is("DESC")))
            ++i;
    } while (i < end && t[i].isSymbol(",") && ++i);
    expectSymbol(t, i, end, ")");
    return cols;
}

// WITH (PAD_INDEX = OFF, ...) and ON [PRIMARY] after a key or table: storage options.
void skipStorage(const std::vector<Token>& t, std::size_t& i, std::size_t end)
{
    // Loops so that any number of WITH (...), ON group and TEXTIMAGE_ON group clauses are skipped,
    // in any order, stopping at the first other token.
    for (;;) {
        if (i + 1 < end && t[i].is("WITH") && t[i + 1].isSymbol("(")) {
            i = skipGroup(t, i + 1, end);
        } else if (i + 1 < end && (t[i].is("ON") || t[i].is("TEXTIMAGE_ON")) && t[i + 1].isName()) {
            i += 2;
        } else {
            return;
        }
    }
}

// REFERENCES table [(cols)] [ON DELETE|UPDATE action] [NOT FOR REPLICATION], of a table or a column constraint.
void readReferences(const std::vector<Token>& t, std::size_t& i, std::size_t end, ConstraintDef& k)
{
    if (i >= end || !t[i].is("REFERENCES"))
        syntaxAt(t, i);
    ++i;
    k.refTable = nameAt(t, i, end);
    while (i + 1 < end && t[i].isSymbol(".")) {
        ++i;
        k.refTable = nameAt(t, i, end); // [dbo].[T]: the last part names the table
    }
    if (i < end && t[i].isSymbol("("))
        k.refColumns = columnList(t, i, end);
    // Any run of CASCADE, NO, ACTION, SET, NULL and DEFAULT after ON DELETE or ON UPDATE is
    // skipped, so referential actions are not kept in k.
    while (i + 1 < end && t[i].is("ON") && (t[i + 1].is("DELETE") || t[i + 1].is("UPDATE"))) {
        i += 2;
        while (i < end
            && (t[i].is("CASCADE") || t[i].is("NO") || t[i].is("ACTION") || t[i].is("SET") || t[i].is("NULL")
                || t[i].is("DEFAULT")))
            ++i;
    }
    if (i + 2 < end && t[i].is("NOT") && t[i + 1].is("FOR") && t[i + 2].is("REPLICATION"))
        i += 3;
}

} // namespace

const ColumnDef* TableDef::column(const std::string& n) const
{
    // Compares names case-insensitively and returns the first match, or null when none matches.
    for (const ColumnDef& c : columns)
        if (iequals(c.name, n))
            return &c;
    return nullptr;
}

ColumnDef* TableDef::column(const std::string& n)
{
    for (ColumnDef& c : columns)
        if (iequals(c.name, n))
            return &c;
    return nullptr;
}

const ColumnDef* TableDef::identity() const
{
    // Returns the first column flagged identity, or null when there is none.
    for (const ColumnDef& c : columns)
        if (c.identity)
            return &c;
    return nullptr;
}

bool isDateTimeType(const std::string& type)
{
    // The parenthesised part and trailing spaces are dropped, so "datetime2(7)" is tested as
    // "datetime2".
    std::string t = lower(type.substr(0, type.find('(')));
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t == "datetime" || t == "smalldatetime" || t == "datetime2" || t == "date";
}

bool isTextType(const std::string& type)
{
    const std::string t = lower(type);
    // "char" anywhere covers char, nchar, varchar and nvarchar; the other types are matched by
    // prefix.
    return t.find("char") != std::string::npos || t.starts_with("text") || t.starts_with("ntext")
        || t.starts_with("sysname") || t.starts_with("uniqueidentifier");
}

std::string sqliteColumn(const ColumnDef& c, bool rowidAlias, bool bareDefault)
{
    std::string out = quoteName(c.name) + " ";
    if (rowidAlias) {
        // The identity column is SQLite's rowid: it numbers itself.
        out += "INTEGER PRIMARY KEY AUTOINCREMENT";
    } else {
        // A column with no type becomes sql_variant.
        std::string type = c.type.empty() ? std::string("sql_variant") : c.type;
        // "nvarchar(max)" becomes "nvarchar".
        const auto max = type.find("(max)");
        if (max != std::string::npos) // unbounded: SQLite's type names take numbers only
            type.erase(max);
        out += type;
    }
    if (!c.nullable && !rowidAlias)
        out += " NOT NULL";
    // Without parentheses SQLite takes only a literal or a signed number, so bareDefault suits
    // defaults already in that form; the parenthesised form takes any expression.
    if (!c.defaultSql.empty())
        out += bareDefault ? " DEFAULT " + c.defaultSql : " DEFAULT (" + c.defaultSql + ")";
    // SQLite refuses to use a table whose collation the connection has not registered, so TSQL
    // must be defined wherever these tables are opened.
    if (isTextType(c.type))
        out += " COLLATE TSQL";
    // For "varchar(10)" this adds a named CHECK(length(col) <= 10); SQLite's length counts
    // characters of text values.
    if (const std::size_t n = declaredLength(c.type); n > 0 && !rowidAlias)
        out += " CONSTRAINT " + quoteName(std::string(kLengthCheckPrefix) + c.name) + " CHECK(length("
            + quoteName(c.name) + ") <= " + std::to_string(n) + ")";
    // A value without exactly three millisecond digits, or with a 'T' between date and time, fails
    // this check.
    if (isDateTimeType(c.type))
        // Every writer converts values for a datetime column to this one form, which compares and
        // sorts as the datetime it is; anything else is refused rather than stored.
        out += " CONSTRAINT " + quoteName(std::string(kDateTimeCheckPrefix) + c.name) + " CHECK(" + quoteName(c.name)
            + " IS NULL OR " + quoteName(c.name)
            + " GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]')";
    return out;
}

std::size_t declaredLength(const std::string& type)
{
    // char(n), nchar(n), varchar(n), nvarchar(n): a bounded text; (max) and other types are not.
    const std::string t = lower(type);
    const auto open = t.find('(');
    // "varchar(max)" and types without parentheses give 0.
    if (open == std::string::npos || t.compare(open, 5, "(max)") == 0)
        return 0;
    // Spaces before "(" are trimmed, so "nvarchar (50)" has base "nvarchar" and gives 50; only the
    // digits right after "(" count, so "char(" gives 0.
    const std::string base = t.substr(0, t.find_last_not_of(' ', open - 1) + 1);
    if (base != "char" && base != "nchar" && base != "varchar" && base != "nvarchar")
        return 0;
    std::size_t n = 0;
    for (std::size_t k = open + 1; k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])); ++k)
        n = n * 10 + std::size_t(t[k] - '0');
    return n;
}

ConstraintDef parseConstraint(const std::vector<Token>& t, std::size_t& i, std::size_t end, std::string name,
    const std::function<std::string(std::size_t, std::size_t)>& translateExpr)
{
    // t[i] must lie before end and start PRIMARY, UNIQUE, FOREIGN or CHECK; anything else is a
    // syntax error there.
    ConstraintDef c;
    c.name = std::move(name);
    if (t[i].is("PRIMARY") || t[i].is("UNIQUE")) {
        c.kind = t[i].is("PRIMARY") ? ConstraintDef::Kind::PrimaryKey : ConstraintDef::Kind::Unique;
        ++i;
        if (c.kind == ConstraintDef::Kind::PrimaryKey) {
            if (i >= end || !t[i].is("KEY"))
                syntaxAt(t, i);
            ++i;
        }
        if (i < end && (t[i].is("CLUSTERED") || t[i].is("NONCLUSTERED")))
            ++i;
        c.columns = columnList(t, i, end);
        skipStorage(t, i, end);
    } else if (t[i].is("FOREIGN")) {
        c.kind = ConstraintDef::Kind::ForeignKey;
        ++i;
        if (i >= end || !t[i].is("KEY"))
            syntaxAt(t, i);
        ++i;
        c.columns = columnList(t, i, end);
        if (i >= end || !t[i].is("REFERENCES"))
            syntaxAt(t, i);
        readReferences(t, i, end, c);
    } else if (t[i].is("CHECK")) {
        c.kind = ConstraintDef::Kind::Check;
        ++i;
        const std::size_t close = skipGroup(t, i, end);
        // For CHECK (a > 0), close points past ")", so translateExpr gets the half-open range
        // holding "a > 0".
        c.checkSql = translateExpr(i + 1, close - 1);
        i = close;
    } else {
        syntaxAt(t, i);
    }
    return c;
}

ColumnDef parseColumn(const std::vector<Token>& t, std::size_t& i, std::size_t end, const std::string& table,
    const std::function<std::string(std::size_t, std::size_t)>& translateExpr, std::vector<ConstraintDef>& constraints)
{
    // Reads the name, then the type, then the column's options up to the next "," or ")",
    // appending any key, foreign key or check it declares to constraints.
    ColumnDef c;
    c.name = nameAt(t, i, end);
    // [type] or [dbo].[type], then (n), (p, s) or (max).
    std::string type = lower(nameAt(t, i, end));
    if (i + 1 < end && t[i].isSymbol(".")) {
        ++i;
        type = lower(nameAt(t, i, end));
    }
    if (i < end && t[i].isSymbol("(")) {
        const std::size_t close = skipGroup(t, i, end);
        std::string args;
        // The arguments are rebuilt in lowercase with ", " between them, so DECIMAL(10,2) becomes
        // "decimal(10, 2)".
        for (std::size_t k = i + 1; k + 1 < close; ++k)
            args += t[k].isSymbol(",") ? std::string(", ") : lower(t[k].text);
        type += "(" + args + ")";
        i = close;
    }
    c.type = type;
    std::string pendingName;
    while (i < end && !t[i].isSymbol(",") && !t[i].isSymbol(")")) {
        if (t[i].is("IDENTITY")) {
            c.identity = true;
            c.nullable = false;
            ++i;
            if (i < end && t[i].isSymbol("(")) {
                const std::size_t close = skipGroup(t, i, end);
                // Reads seed and step only when the group has at least the five tokens "( seed ,
                // step )"; otherwise they keep the values ColumnDef gives them.
                if (close - i >= 5) {
                    c.seed = std::atoll(t[i + 1].text.c_str());
                    c.step = std::atoll(t[i + 3].text.c_str());
                }
                i = close;
            }
        } else if (t[i].is("NOT") && i + 1 < end && t[i + 1].is("NULL")) {
            c.nullable = false;
            i += 2;
        } else if (t[i].is("NULL")) {
            c.nullable = true;
            ++i;
        } else if (t[i].is("CONSTRAINT")) {
            ++i;
            // The name waits for the next DEFAULT, key, foreign key or check on this column and is
            // cleared once used.
            pendingName = nameAt(t, i, end);
        } else if (t[i].is("DEFAULT")) {
            ++i;
            std::size_t stop = i;
            // A parenthesised default spans the whole group, parentheses included; otherwise it
            // runs to the next ",", ")", NOT, NULL or CONSTRAINT, so "DEFAULT 0 NOT NULL" gives
            // "0".
            if (stop < end && t[stop].isSymbol("(")) {
                stop = skipGroup(t, stop, end);
            } else {
                while (stop < end && !t[stop].isSymbol(",") && !t[stop].isSymbol(")") && !t[stop].is("NOT")
                    && !t[stop].is("NULL") && !t[stop].is("CONSTRAINT"))
                    ++stop;
            }
            c.defaultSql = translateExpr(i, stop);
            // Unnamed defaults are named DF__ plus table and column, e.g. DF__T__A.
            c.defaultName = pendingName.empty() ? "DF__" + table + "__" + c.name : pendingName;
            pendingName.clear();
            i = stop;
        } else if (t[i].is("PRIMARY") || t[i].is("UNIQUE")) {
            const bool primary = t[i].is("PRIMARY");
            // PRIMARY is taken to be followed by KEY, and both are skipped without checking the
            // second.
            i += primary ? 2 : 1;
            if (i < end && (t[i].is("CLUSTERED") || t[i].is("NONCLUSTERED")))
                ++i;
            skipStorage(t, i, end);
            ConstraintDef k;
            k.kind = primary ? ConstraintDef::Kind::PrimaryKey : ConstraintDef::Kind::Unique;
            // A key on one column goes to the table's constraints, named PK__T__A or UQ__T__A when
            // unnamed.
            k.name = pendingName.empty() ? (primary ? "PK__" : "UQ__") + table + "__" + c.name : pendingName;
            k.columns = {c.name};
            constraints.push_back(k);
            pendingName.clear();
        } else if (t[i].is("REFERENCES") || (t[i].is("FOREIGN") && i + 1 < end && t[i + 1].is("KEY"))) {
            // A column's own foreign key: [CONSTRAINT name] [FOREIGN KEY] REFERENCES table [(col)] ...
            if (t[i].is("FOREIGN"))
                i += 2;
            ConstraintDef k;
            k.kind = ConstraintDef::Kind::ForeignKey;
            k.name = pendingName.empty() ? "FK__" + table + "__" + c.name : pendingName;
            k.columns = {c.name};
            readReferences(t, i, end, k);
            constraints.push_back(k);
            pendingName.clear();
        } else if (t[i].is("COLLATE")) {
            i += 2; // the server's collation is used whatever a script names
        } else if (t[i].is("ROWGUIDCOL") || t[i].is("SPARSE") || t[i].is("CLUSTERED") || t[i].is("NONCLUSTERED")) {
            ++i;
        } else if (t[i].is("CHECK")) {
            // Unlike the other column options, the check keeps a possibly empty name, which the
            // table parser fills in later.
            constraints.push_back(parseConstraint(t, i, end, pendingName, translateExpr));
            pendingName.clear();
        } else {
            syntaxAt(t, i);
        }
    }
    return c;
}

TableDef parseCreateTable(const std::vector<Token>& t, std::size_t& i, std::size_t end,
    const std::function<std::string(std::size_t, std::size_t)>& translateExpr)
{
    TableDef def;
    // i starts at the table's name, and the whole range up to end must be used, or a syntax error
    // is thrown.
    def.name = nameAt(t, i, end);
    while (i + 1 < end && t[i].isSymbol(".")) { // [dbo].[T]
        ++i;
        def.name = nameAt(t, i, end);
    }
    expectSymbol(t, i, end, "(");
    for (;;) {
        if (i >= end)
            syntaxAt(t, i);
        if (t[i].is("CONSTRAINT")) {
            ++i;
            std::string name = nameAt(t, i, end);
            def.constraints.push_back(parseConstraint(t, i, end, name, translateExpr));
        } else if (t[i].is("PRIMARY") || t[i].is("UNIQUE") || t[i].is("FOREIGN") || t[i].is("CHECK")) {
            def.constraints.push_back(parseConstraint(t, i, end, {}, translateExpr));
        } else {
            def.columns.push_back(parseColumn(t, i, end, def.name, translateExpr, def.constraints));
        }
        if (i < end && t[i].isSymbol(",")) {
            ++i;
            continue;
        }
        expectSymbol(t, i, end, ")");
        break;
    }
    skipStorage(t, i, end);
    // Anything left after the closing parenthesis and storage options is a syntax error.
    if (i != end)
        syntaxAt(t, i);
    // Unnamed table-level constraints get PK__ plus the table name for a primary key, and CK__
    // plus it for every other kind.
    for (ConstraintDef& k : def.constraints) {
        if (k.name.empty())
            k.name = (k.kind == ConstraintDef::Kind::PrimaryKey ? "PK__" : "CK__") + def.name;
        // Only the constraint's own columns are checked against the table; referenced columns are
        // not.
        for (const std::string& col : k.columns)
            if (!def.column(col))
                throw SqlError(1911, "Column name '" + col + "' does not exist in the target table or view.");
    }
    if (def.columns.empty())
        syntaxAt(t, i);
    return def;
}

// ---- the store --------------------------------------------------------------

SchemaStore::SchemaStore(sqlite3* db, std::string schema)
    : db_(db)
    , schema_(std::move(schema))
{
}

void SchemaStore::ensure()
{
    const std::string s = quoteName(schema_) + ".";
    {
        // Most files have them: a look costs less than three statements, and writes nothing.
        Stmt q(db_,
            "SELECT count(*) FROM " + s
                + "sqlite_master WHERE type='table' AND name IN "
                  "('tsqlite_columns','tsqlite_constraints','tsqlite_modules')");
        // With fewer than three side tables found, all three statements run; IF NOT EXISTS keeps
        // the ones already there.
        if (q.step() && q.integer(0) == 3)
            return;
    }
    // The three tables come together, in one transaction.
    Savepoint step(db_, "tsqlite_ensure");
    // table_name uses NOCASE, so definitions are found whatever case a statement spells the table
    // in.
    Stmt(db_,
        "CREATE TABLE IF NOT EXISTS " + s
            + "tsqlite_columns(table_name TEXT COLLATE NOCASE, ordinal INT, name TEXT, "
              "type TEXT, nullable INT, default_sql TEXT, default_name TEXT, identity_seed INT, identity_step INT, "
              "is_identity INT)")
        .run();
    Stmt(db_,
        "CREATE TABLE IF NOT EXISTS " + s
            + "tsqlite_constraints(table_name TEXT COLLATE NOCASE, ordinal INT, "
              "name TEXT, kind TEXT, columns TEXT, ref_table TEXT COLLATE NOCASE, ref_columns TEXT, check_sql TEXT)")
        .run();
    // Modules are keyed by name alone, so modules of two kinds cannot share a name.
    Stmt(db_,
        "CREATE TABLE IF NOT EXISTS " + s
            + "tsqlite_modules(name TEXT PRIMARY KEY COLLATE NOCASE, kind TEXT, "
              "table_name TEXT COLLATE NOCASE, body TEXT, enabled INT DEFAULT 1)")
        .run();
    // Commits when no transaction is open, or folds into the open one.
    step.release();
}

std::optional<TableDef> SchemaStore::load(const std::string& table)
{
    const std::string s = quoteName(schema_) + ".";
    TableDef def;
    {
        Stmt q(db_,
            "SELECT name,type,nullable,default_sql,default_name,identity_seed,identity_step,is_identity FROM " + s
                + "tsqlite_columns WHERE table_name=? ORDER BY ordinal");
        q.bind(1, table);
        while (q.step()) {
            ColumnDef c;
            c.name = q.text(0);
            c.type = q.text(1);
            c.nullable = q.integer(2) != 0;
            c.defaultSql = q.text(3);
            c.defaultName = q.text(4);
            c.seed = q.integer(5);
            c.step = q.integer(6);
            c.identity = q.integer(7) != 0;
            def.columns.push_back(c);
        }
    }
    // A table with no stored columns has no kept definition, and the caller gets nullopt.
    if (def.columns.empty())
        return std::nullopt;
    {
        Stmt q(db_,
            "SELECT name,kind,columns,ref_table,ref_columns,check_sql FROM " + s
                + "tsqlite_constraints WHERE table_name=? ORDER BY ordinal");
        q.bind(1, table);
        while (q.step()) {
            ConstraintDef k;
            k.name = q.text(0);
            const std::string kind = q.text(1);
            // Any kind text other than PK, UQ or FK reads back as a check.
            k.kind = kind == "PK" ? ConstraintDef::Kind::PrimaryKey
                : kind == "UQ"    ? ConstraintDef::Kind::Unique
                : kind == "FK"    ? ConstraintDef::Kind::ForeignKey
                                  : ConstraintDef::Kind::Check;
            k.columns = splitNames(q.text(2));
            k.refTable = q.text(3);
            k.refColumns = splitNames(q.text(4));
            k.checkSql = q.text(5);
            def.constraints.push_back(k);
        }
    }
    // The table's own spelling of its name.
    Stmt n(db_, "SELECT name FROM " + s + "sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
    n.bind(1, table);
    def.name = n.step() ? n.text(0) : table;
    return def;
}

void SchemaStore::save(const TableDef& def)
{
    // The definition is replaced whole, in one transaction (a savepoint inside an open one): a
    // failure on the way leaves the one before.
    Savepoint step(db_, "tsqlite_save");
    // remove also deletes the table's trigger modules (kind TR) from tsqlite_modules.
    remove(def.name);
    const std::string s = quoteName(schema_) + ".";
    int ordinal = 0;
    Stmt column(db_, "INSERT INTO " + s + "tsqlite_columns VALUES(?,?,?,?,?,?,?,?,?,?)");
    for (const ColumnDef& c : def.columns) {
        // Resetting lets one prepared insert run once per column; ordinals start at 1 and keep
        // declaration order for load's ORDER BY.
        sqlite3_reset(column.get());
        column.bind(1, def.name)
            .bind(2, ++ordinal)
            .bind(3, c.name)
            .bind(4, c.type)
            .bind(5, std::int64_t(c.nullable))
            .bind(6, c.defaultSql)
            .bind(7, c.defaultName)
            .bind(8, c.seed)
            .bind(9, c.step)
            .bind(10, std::int64_t(c.identity))
            .run();
    }
    ordinal = 0;
    Stmt constraint(db_, "INSERT INTO " + s + "tsqlite_constraints VALUES(?,?,?,?,?,?,?,?)");
    for (const ConstraintDef& k : def.constraints) {
        // The same two-letter codes that load maps back.
        const char* kind = k.kind == ConstraintDef::Kind::PrimaryKey ? "PK"
            : k.kind == ConstraintDef::Kind::Unique                  ? "UQ"
            : k.kind == ConstraintDef::Kind::ForeignKey              ? "FK"
                                                                     : "CK";
        sqlite3_reset(constraint.get());
        constraint.bind(1, def.name)
            .bind(2, ++ordinal)
            .bind(3, k.name)
            .bind(4, std::string(kind))
            .bind(5, joinNames(k.columns))
            .bind(6, k.refTable)
            .bind(7, joinNames(k.refColumns))
            .bind(8, k.checkSql)
            .run();
    }
    step.release();
}

void SchemaStore::remove(const std::string& table)
{
    const std::string s = quoteName(schema_) + ".";
    // All three deletes take effect together or not at all.
    Savepoint step(db_, "tsqlite_remove");
    Stmt(db_, "DELETE FROM " + s + "tsqlite_columns WHERE table_name=?").bind(1, table).run();
    Stmt(db_, "DELETE FROM " + s + "tsqlite_constraints WHERE table_name=?").bind(1, table).run();
    Stmt(db_, "DELETE FROM " + s + "tsqlite_modules WHERE table_name=? AND kind='TR'").bind(1, table).run();
    step.release();
}

void SchemaStore::rename(const std::string& from, const std::string& to)
{
    const std::string s = quoteName(schema_) + ".";
    Savepoint step(db_, "tsqlite_rename");
    // Only the column and constraint rows move to the new name; module rows keep their table_name.
    Stmt(db_, "UPDATE " + s + "tsqlite_columns SET table_name=? WHERE table_name=?").bind(1, to).bind(2, from).run();
    Stmt(db_, "UPDATE " + s + "tsqlite_constraints SET table_name=? WHERE table_name=?")
        .bind(1, to)
        .bind(2, from)
        .run();
    step.release();
}

std::string SchemaStore::createSql(const TableDef& def, const std::string& name) const
{
    // name lets rebuild create the new table under a temporary name.
    const ColumnDef* identity = def.identity();
    std::string sql = "CREATE TABLE " + quoteName(schema_) + "." + quoteName(name) + "(";
    bool first = true;
    for (const ColumnDef& c : def.columns) {
        sql += (first ? "" : ", ") + sqliteColumn(c, &c == identity);
        first = false;
    }
    for (const ConstraintDef& k : def.constraints) {
        switch (k.kind) {
        case ConstraintDef::Kind::PrimaryKey:
        case ConstraintDef::Kind::Unique:
            // The identity column is the rowid; a key on it alone is already there.
            if (identity && k.columns.size() == 1 && iequals(k.columns[0], identity->name))
                break;
            // A table with an identity column already has the rowid as its primary key, so any
            // other primary key becomes UNIQUE: identity Id with PRIMARY KEY(Code) gives
            // UNIQUE("Code").
            sql += ", " + std::string(k.kind == ConstraintDef::Kind::PrimaryKey && !identity ? "PRIMARY KEY" : "UNIQUE")
                + "(" + quotedList(k.columns) + ")";
            break;
        case ConstraintDef::Kind::ForeignKey:
            // SQLite's REFERENCES cannot name a schema, so only the table name is given.
            sql += ", FOREIGN KEY(" + quotedList(k.columns) + ") REFERENCES " + quoteName(k.refTable)
                + (k.refColumns.empty() ? std::string() : "(" + quotedList(k.refColumns) + ")");
            break;
        case ConstraintDef::Kind::Check:
            sql += ", CHECK(" + k.checkSql + ")";
            break;
        }
    }
    return sql + ")";
}

void SchemaStore::create(const TableDef& def)
{
    // The SQLite table, its identity counter and its kept definition are one transaction (a
    // savepoint inside an open one): one commit, and a failure on the way leaves no table behind.
    Savepoint step(db_, "tsqlite_create");
    Stmt(db_, createSql(def, def.name)).run();
    const ColumnDef* identity = def.identity();
    // sqlite_sequence holds the last rowid used, and the CREATE above makes it exist;
    // IDENTITY(100, 1) stores 99, so the first row gets 100, while a seed of 1 needs no row.
    if (identity && identity->seed != 1) {
        Stmt(db_, "INSERT INTO " + quoteName(schema_) + ".sqlite_sequence(name, seq) VALUES(?, ?)")
            .bind(1, def.name)
            .bind(2, identity->seed - 1)
            .run();
    }
    save(def);
    step.release();
}

void SchemaStore::rebuild(const TableDef& def, const TableDef& before)
{
    const std::string s = quoteName(schema_) + ".";
    // Indexes and triggers of the table, to be made again on the new one.
    std::vector<std::string> extras;
    {
        // Read before the old table is dropped, because dropping a table drops its indexes and
        // triggers with it.
        Stmt q(db_,
            "SELECT sql FROM " + s
                + "sqlite_master WHERE tbl_name=? COLLATE NOCASE AND type IN "
                  "('index','trigger') AND sql IS NOT NULL");
        q.bind(1, def.name);
        while (q.step())
            extras.push_back(q.text(0));
    }
    std::vector<std::string> kept;
    // Only columns in both definitions are copied, matched case-insensitively; new columns take
    // their defaults, and dropped columns lose their data.
    for (const ColumnDef& c : def.columns)
        if (before.column(c.name))
            kept.push_back(quoteName(c.name));
    const std::string tmp = "tsqlite_rebuild_" + def.name;
    const auto exec = [this](const std::string& sql) { Stmt(db_, sql).run(); };
    // The identity counter survives the rebuild.
    std::optional<std::int64_t> sequence;
    // Read before the drop, which deletes the table's sqlite_sequence row; the copy would
    // otherwise leave the counter at the highest rowid copied, lower than before when the last
    // rows had been deleted.
    if (before.identity()) {
        Stmt q(db_, "SELECT seq FROM " + s + "sqlite_sequence WHERE name=? COLLATE NOCASE");
        q.bind(1, def.name);
        if (q.step())
            sequence = q.integer(0);
    }
    // A row that does not fit the new definition fails the copy: the table is then left as it was.
    Savepoint step(db_, "tsqlite_rebuild");
    {
        // The rename keeps other tables' references by name; the setting is restored whatever happens.
        struct LegacyRename {
            sqlite3* db;
            explicit LegacyRename(sqlite3* d)
                : db(d)
            {
                Stmt(db, "PRAGMA legacy_alter_table=ON").run();
            }
            // Run through sqlite3_exec with its result ignored, so the destructor cannot throw
            // while a failed step is unwinding.
            ~LegacyRename() { sqlite3_exec(db, "PRAGMA legacy_alter_table=OFF", nullptr, nullptr, nullptr); }
        } legacy(db_);
        exec(createSql(def, tmp));
        exec("INSERT INTO " + s + quoteName(tmp) + "(" + joinNames(kept) + ") SELECT " + joinNames(kept) + " FROM " + s
            + quoteName(def.name));
        exec("DROP TABLE " + s + quoteName(def.name));
        exec("ALTER TABLE " + s + quoteName(tmp) + " RENAME TO " + quoteName(def.name));
    }
    // The counter is restored only when both definitions have an identity column.
    if (sequence && def.identity()) {
        Stmt(db_, "DELETE FROM " + s + "sqlite_sequence WHERE name=? COLLATE NOCASE").bind(1, def.name).run();
        Stmt(db_, "INSERT INTO " + s + "sqlite_sequence(name, seq) VALUES(?, ?)")
            .bind(1, def.name)
            .bind(2, *sequence)
            .run();
    }
    // The saved SQL is run again inside schema_, now naming the renamed table.
    for (const std::string& sql : extras)
        exec(inSchema(sql, schema_));
    // The definition is saved last, inside the same savepoint, so a failed copy leaves the old
    // one.
    save(def);
    step.release();
}

std::vector<std::string> SchemaStore::referencing(const std::string& table)
{
    // Lists tables with a foreign key to this one, each once; a table that references itself is
    // left out.
    Stmt q(db_,
        "SELECT DISTINCT table_name FROM " + quoteName(schema_)
            + ".tsqlite_constraints WHERE kind='FK' AND ref_table=? AND table_name<>ref_table");
    q.bind(1, table);
    std::vector<std::string> out;
    while (q.step())
        out.push_back(q.text(0));
    return out;
}

void SchemaStore::saveModule(
    const std::string& name, const std::string& kind, const std::string& table, const std::string& text)
{
    // Replacing an existing module sets it enabled again.
    Stmt(db_,
        "INSERT OR REPLACE INTO " + quoteName(schema_)
            + ".tsqlite_modules(name,kind,table_name,body,enabled) "
              "VALUES(?,?,?,?,1)")
        .bind(1, name)
        .bind(2, kind)
        .bind(3, table)
        .bind(4, text)
        .run();
}

std::optional<std::string> SchemaStore::moduleText(const std::string& name, const std::string& kind)
{
    // The kind must match too, while the name is compared without case.
    Stmt q(db_, "SELECT body FROM " + quoteName(schema_) + ".tsqlite_modules WHERE name=? AND kind=?");
    q.bind(1, name).bind(2, kind);
    if (q.step())
        return q.text(0);
    return std::nullopt;
}

void SchemaStore::dropModule(const std::string& name)
{
    // Deletes a module of any kind with that name.
    Stmt(db_, "DELETE FROM " + quoteName(schema_) + ".tsqlite_modules WHERE name=?").bind(1, name).run();
}

void SchemaStore::setTriggersEnabled(const std::string& table, bool enabled)
{
    // Changes every trigger module kept for the table at once.
    Stmt(db_, "UPDATE " + quoteName(schema_) + ".tsqlite_modules SET enabled=? WHERE kind='TR' AND table_name=?")
        .bind(1, std::int64_t(enabled))
        .bind(2, table)
        .run();
}

} // namespace tsqlite
