// The T-SQL translator: a recursive-descent reader of T-SQL statements that
// writes the SQLite statement with the same meaning. It types expressions as
// SQL Server does (from the catalogue's declared column types, literals,
// functions and CASTs), so that "+" joins texts and adds numbers, datetimes are
// compared and stored as datetimes, and values written to typed columns are
// converted (or refused) as SQL Server converts them.
#include "Translate.h"

#include "Error.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tsqlite {

// Wraps a name in double quotes and doubles every double quote inside it, so any text becomes one
// SQLite identifier: a"b becomes "a""b". Nearly every table, column and alias the translator
// writes goes through here.
std::string quoteName(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// Wraps a value in single quotes and doubles every single quote inside it: O'Brien becomes
// 'O''Brien'. Besides literals it quotes type names, date parts and canonical datetime texts,
// which the SQL then passes to the runtime functions.
std::string quoteString(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

// Writes a name in T-SQL's bracket form, doubling each closing bracket inside it: a]b becomes
// [a]]b]. Only ']' is escaped; '[' inside the name is copied as it is.
std::string bracketName(const std::string& name)
{
    std::string out = "[";
    for (char c : name) {
        if (c == ']')
            out += ']';
        out += c;
    }
    return out + "]";
}

// Case-insensitive search that returns the first column of that name, or nullptr when the table
// has none. The pointer points into `columns`, so it is valid only while this TableInfo lives and
// its column vector is not changed.
const ColumnInfo* TableInfo::column(const std::string& n) const
{
    for (const ColumnInfo& c : columns)
        if (iequals(c.name, n))
            return &c;
    return nullptr;
}

std::string TableRef::sql() const
{
    // A catalogue reference keeps its bare name for the session's temporary views (sys_databases,
    // INFORMATION_SCHEMA_TABLES and the like). Only an msdb one gets a schema, written as
    // msdb."name".
    if (catalog)
        return schema == "msdb" ? "msdb." + quoteName(name) : name;
    // The connection's own schemas need no qualifier in SQLite, so only the quoted name is
    // written. Any other schema is an attached database and is written as "schema"."name".
    if (schema == "main" || schema == "temp")
        return quoteName(name);
    return quoteName(schema) + "." + quoteName(name);
}

std::string TableRef::qualified() const
{
    // Unlike sql(), always writes the schema, even main or temp, so the result names one table in
    // one schema whatever the context.
    return quoteName(schema) + "." + quoteName(name);
}

TableRef resolveTableName(const std::vector<std::string>& parts, TranslateContext& ctx)
{
    // The name is read from its right end: the last part is the object, the one before it the
    // schema, the one before that the database. For master.dbo.sysdatabases the parts are database
    // "master", schema "dbo" and object "sysdatabases". A part that is absent, or skipped as in
    // a..c, comes out as an empty string.
    TableRef ref;
    ref.name = parts.back();
    const std::string schema = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
    const std::string database = parts.size() >= 3 ? parts[parts.size() - 3] : std::string();
    const std::string& object = ref.name;
    // The catalogue views the session defines as temporary views.
    if (iequals(schema, "sys") && (iequals(object, "master_files") || iequals(object, "databases"))) {
        ref.schema = "temp";
        ref.name = "sys_" + std::string(iequals(object, "databases") ? "databases" : "master_files");
        ref.catalog = true;
        ctx.readsCatalog = true;
        return ref;
    }
    // sysdatabases maps to the catalogue only when no database is named or the database is master;
    // in any other database it is read as an ordinary table name.
    if (iequals(object, "sysdatabases") && (database.empty() || iequals(database, "master"))) {
        ref.schema = "temp";
        ref.name = "sys_sysdatabases";
        ref.catalog = true;
        ctx.readsCatalog = true;
        return ref;
    }
    if (iequals(object, "backupset") && iequals(database, "msdb")) {
        ref.schema = "msdb";
        ref.name = "backupset";
        ref.catalog = true;
        ctx.readsCatalog = true;
        return ref;
    }
    if (iequals(schema, "INFORMATION_SCHEMA") && (iequals(object, "TABLES") || iequals(object, "COLUMNS"))) {
        // Read whole too: a result left open on the schema would keep the schema from changing.
        ref.schema = "temp";
        ref.name = "INFORMATION_SCHEMA_" + upper(object);
        ref.catalog = true;
        ctx.readsCatalog = true;
        return ref;
    }
    // "##" has to be tested before "#", because a global temporary name also starts with "#".
    // Global temporaries, and anything in tempdb that is not a local temporary, live in the
    // attached tempdb, which the context is told to attach.
    if (object.starts_with("##") || (iequals(database, "tempdb") && !object.starts_with("#"))) {
        ref.schema = "tempdb";
        ctx.attachments.insert("tempdb");
    } else if (object.starts_with("#")) {
        ref.schema = "temp";
    } else if (!database.empty() && !iequals(database, ctx.currentDatabase)) {
        ref.schema = database;
        ctx.attachments.insert(database);
    }
    return ref;
}

namespace {

using Tokens = std::vector<Token>;

// Static types of expressions.
enum class Ty { Unknown, Null, Text, Int, Decimal, Float, DateTime, Binary };

// Only the three numeric static types. Null and Unknown count as not numeric, so callers that want
// NULL to take the other side's type map it first.
bool numeric(Ty t)
{
    return t == Ty::Int || t == Ty::Decimal || t == Ty::Float;
}

// Lower-cases byte by byte. The cast to unsigned char keeps std::tolower defined for bytes above
// 127, which UTF-8 text contains.
std::string lowerCase(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The type name without its arguments or trailing spaces, lower-cased: "NVarChar (50)" gives
// "nvarchar". A name without "(" is kept whole.
std::string baseType(const std::string& declared)
{
    std::string t = lowerCase(declared.substr(0, declared.find('(')));
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// Maps a declared column type to a static type by its base name. Any name containing "char" (char,
// varchar, nchar, nvarchar) is Text, and any containing "binary" (binary, varbinary) is Binary. An
// empty declaration, or a name not in these lists, is Unknown, which leaves the decision to the
// values when the statement runs.
Ty typeOfDeclared(const std::string& declared)
{
    const std::string t = baseType(declared);
    if (t.empty())
        return Ty::Unknown;
    if (t.find("char") != std::string::npos || t == "text" || t == "ntext" || t == "sysname" || t == "uniqueidentifier"
        || t == "xml")
        return Ty::Text;
    if (t == "int" || t == "integer" || t == "bigint" || t == "smallint" || t == "tinyint" || t == "bit")
        return Ty::Int;
    if (t == "numeric" || t == "decimal" || t == "money" || t == "smallmoney")
        return Ty::Decimal;
    if (t == "float" || t == "real" || t == "double")
        return Ty::Float;
    if (t == "datetime" || t == "smalldatetime" || t == "datetime2" || t == "date" || t == "datetimeoffset")
        return Ty::DateTime;
    if (t.find("binary") != std::string::npos || t == "image" || t == "blob" || t == "timestamp" || t == "rowversion")
        return Ty::Binary;
    return Ty::Unknown;
}

// A type's name for a result column whose declared type is not known.
std::string declaredOf(Ty t)
{
    // Gives a declared type to a result column that has only a static type, so that a client
    // describing the result gets a SQL Server type name. Unknown and Null give "", which publish()
    // and cteList() store as the column's type.
    switch (t) {
    case Ty::Text:
        return "nvarchar(4000)";
    case Ty::Int:
        return "int";
    case Ty::Decimal:
        return {}; // its scale is not known: the values describe it
    case Ty::Float:
        return "float";
    case Ty::DateTime:
        return "datetime";
    case Ty::Binary:
        return "varbinary(max)";
    default:
        return {};
    }
}

// The bound of an nvarchar(n)/nchar(n) column in UTF-16 units; 0 for none.
std::size_t unicodeBound(const std::string& declared)
{
    // Only nvarchar and nchar have a bound here; every other type gives 0, and callers then leave
    // the value unchecked. "nvarchar(50)" gives 50, "nvarchar(max)" gives 0, a bare "nchar" gives
    // 1 (SQL Server's default length), and a bare "nvarchar" gives 0.
    const std::string b = baseType(declared);
    if (b != "nvarchar" && b != "nchar")
        return 0;
    const std::string t = lowerCase(declared);
    const auto open = t.find('(');
    if (open == std::string::npos)
        return b == "nchar" ? 1 : 0;
    if (t.compare(open, 5, "(max)") == 0)
        return 0;
    // std::atoll reads the digits after "(" and stops at the first non-digit, so "nchar(10 )"
    // still gives 10.
    return std::size_t(std::atoll(t.c_str() + open + 1));
}

// Data type precedence, for CASE and COALESCE: datetime > float > decimal > int > text.
Ty dominant(Ty a, Ty b)
{
    // NULL takes on the other operand's type, so CASE WHEN c THEN NULL ELSE 1 END is Int. An
    // Unknown on either side makes the whole result Unknown, since its real type may outrank the
    // known one.
    if (a == Ty::Null)
        return b;
    if (b == Ty::Null)
        return a;
    if (a == Ty::Unknown || b == Ty::Unknown)
        return Ty::Unknown;
    const auto rank = [](Ty t) {
        switch (t) {
        case Ty::DateTime:
            return 6;
        case Ty::Float:
            return 5;
        case Ty::Decimal:
            return 4;
        case Ty::Int:
            return 3;
        case Ty::Text:
            return 2;
        case Ty::Binary:
            return 1;
        default:
            return 0;
        }
    };
    // The higher rank wins, and on a tie the left type is kept. For example, dominant(Int, Text)
    // is Int, dominant(Decimal, Float) is Float, and Binary loses to every other known type.
    return rank(a) >= rank(b) ? a : b;
}

// One translated expression: the SQLite text to emit, together with everything the translator
// knows about it statically. The flags and fields mark the special shapes that later steps look
// for: a string literal (converted now rather than at run time), a bare parameter (typed through
// the context), a plain column (its base table and catalogue row), an aggregate, or a DEFAULT
// keyword.
struct Expr {
    std::string sql;
    Ty type = Ty::Unknown;
    std::string declared; // the declared type when it is known
    // Set only for a string literal. Unary operators, parentheses and conversions reset it, so a
    // literal that has been worked on is no longer treated as a constant.
    std::optional<std::string> literal; // a string literal's value
    bool nullLiteral = false;
    bool numberLiteral = false;
    bool aggregate = false;
    bool defaultKeyword = false;
    // A value greater than zero marks the parameter. The callers also check that sql is still
    // exactly "?n", so a parameter that has been wrapped in an expression is not treated as bare.
    int parameter = 0; // a bare "?" marker's number
    std::string column; // a plain column reference: the column ...
    std::string table; // ... and the table it belongs to (when resolved)
    std::optional<ColumnInfo> info;
    // For "(a op b)" as translated: its SQLite precedence level and the text inside its
    // parentheses, so that the next operator of that level can write it flat (see chained()).
    char level = 0;
    std::string flat;
};

// One entry of a FROM scope: the name statements use for it and the columns that references to it
// are typed from. A CTE or derived table has an empty `table` and no `ref`, which keeps it from
// being treated as a writable base table.
struct Source {
    std::string alias; // what the statement calls it
    std::string table; // the base table's name ("" for a derived table)
    std::optional<TableRef> ref;
    std::vector<ColumnInfo> columns;
    // When false, the columns list may be incomplete (a table the catalogue does not know, or a
    // CTE without a column list), and a "*" over the source cannot be expanded.
    bool known = false; // the columns are known
};

// A query's result: its SQL and the types and names of its columns.
struct Query {
    std::string sql;
    std::vector<Expr> items;
    // Kept parallel to items. The one exception is the recursion level column "tsq_level":
    // selectCore adds its name here with no matching item.
    std::vector<std::string> names; // "" for unnamed
    bool itemsKnown = true; // false when "*" of an unknown source is in the list
    // A single SELECT over one table without grouping: a view of it can be written through.
    bool updatable = false;
    // Set when updatable is false. throughView turns 4403 into the aggregate/DISTINCT/GROUP BY
    // message and 4405 into the multiple-base-tables message.
    int notUpdatable = 0; // 4403 or 4405
    // The TOP value as translated SQL. query() appends it as SQLite's LIMIT, or wraps a member of
    // a compound query in a subquery so that its LIMIT applies to that member alone.
    std::string limit;
};

// Words that end a name or an alias where the grammar allows one, so that in "FROM t WHERE ..."
// the word WHERE is not read as t's alias.
const char* const kReserved[] = {"SELECT", "FROM", "WHERE", "GROUP", "ORDER", "HAVING", "UNION", "EXCEPT", "INTERSECT",
    "INTO", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "CROSS", "APPLY", "ON", "AS", "OPTION", "WITH", "SET",
    "VALUES", "AND", "OR", "NOT", "IS", "IN", "LIKE", "BETWEEN", "WHEN", "THEN", "ELSE", "END", "CASE", "FOR", "BY",
    "INSERT", "UPDATE", "DELETE", "EXEC", "EXECUTE", "IF", "BEGIN", "COMMIT", "ROLLBACK", "RETURN", "DECLARE", "PRINT",
    "ESCAPE", "COLLATE", "OVER", "DISTINCT", "TOP", "NULL", "EXISTS", "ALL", "ANY", "SOME", "TRUNCATE", "CREATE",
    "ALTER", "DROP", "USE", "GO", "OUTPUT", "DEFAULT", "ASC", "DESC"};

bool reserved(const Token& t)
{
    // Only plain identifiers can be reserved, so a quoted or bracketed identifier spelled like one
    // of these words is still a name.
    if (t.kind != Token::Kind::Identifier)
        return false;
    for (const char* w : kReserved)
        if (t.is(w))
            return true;
    return false;
}

// The error for T-SQL that is read but has no translation: number 50000, severity 16, state HYC00
// (optional feature not implemented), with the feature named in the message.
SqlError unsupported(const std::string& what)
{
    return SqlError(50000, "tsqlite: " + what + " is not supported by the stand-in server.", "HYC00", 16);
}

// A one-pass reader over a token range that writes SQLite SQL as it goes. It reads tokens t_[i_]
// up to end_, and within() narrows end_ to one clause at a time. scopes_ holds a stack of FROM
// scopes, ctes_ the visible CTEs, and the recursion fields track a recursive CTE being read. Most
// methods leave i_ just past what they consumed, and callers check it against the clause end to
// catch leftovers.
class Translator {
public:
    Translator(const Tokens& t, TranslateContext& ctx)
        : t_(t)
        , ctx_(ctx)
    {
    }

    std::string statement(std::size_t b, std::size_t e)
    {
        // The caller's range becomes the reading window. An empty range is a syntax error before
        // anything is read.
        end_ = e;
        i_ = b;
        if (i_ >= end_)
            fail();
        // OPTION (MAXRECURSION n) at the end limits the statement's recursive CTEs, which come first.
        for (std::size_t k = findTop(b, e, {"OPTION"}); k + 3 < e; k = findTop(k + 1, e, {"OPTION"})) {
            if (!t_[k + 1].isSymbol("("))
                continue;
            for (std::size_t m = k + 2; m + 1 < e && !t_[m].isSymbol(")"); ++m)
                if (t_[m].is("MAXRECURSION") && t_[m + 1].kind == Token::Kind::Number)
                    maxRecursion_ = std::atoi(t_[m + 1].text.substr(0, 6).c_str());
        }
        const Token& first = t_[b];
        std::string sql;
        if (first.is("WITH")) {
            const std::string with = cteList();
            // The WITH clause's text is passed down so that the statement's translation starts
            // with it, and the CTEs stay registered in ctes_ while the statement is read.
            sql = dispatch(with);
        } else {
            sql = dispatch({});
        }
        // Any token left over after a whole statement is a syntax error near that token.
        if (!atEnd())
            fail();
        return sql;
    }

private:
    // ---- tokens --------------------------------------------------------------------------

    const Token& tok(std::size_t k) const
    {
        // A read past the window gets a default-constructed token, so look-ahead such as peek(2)
        // near the end never indexes out of range.
        static const Token end{};
        return k < end_ && k < t_.size() ? t_[k] : end;
    }
    const Token& peek(std::size_t ahead = 0) const { return tok(i_ + ahead); }
    // The window ends either at end_ or at an End token, whichever comes first.
    bool atEnd() const { return i_ >= end_ || t_[i_].kind == Token::Kind::End; }
    bool accept(const char* word)
    {
        if (peek().is(word)) {
            ++i_;
            return true;
        }
        return false;
    }
    bool acceptSymbol(const char* s)
    {
        if (peek().isSymbol(s)) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(const char* word)
    {
        if (!accept(word))
            fail();
    }
    void expectSymbol(const char* s)
    {
        if (!acceptSymbol(s))
            fail();
    }
    // Reports the current token as the place of the error. At the end of the window it reports the
    // window's last token, or an empty text when there is none.
    [[noreturn]] void fail() const
    {
        if (atEnd()) {
            const std::size_t last = std::min(end_, t_.size());
            throw errors::syntax(last > 0 ? t_[last - 1].text : std::string());
        }
        throw errors::syntax(t_[i_].text);
    }

    // Where the first of `words` stands at depth 0 in [from, to); `to` when nowhere.
    std::size_t findTop(std::size_t from, std::size_t to, std::initializer_list<const char*> words) const
    {
        // Parentheses are counted, so words inside subqueries or function calls are skipped. In
        // "SELECT (SELECT a FROM t) FROM u", a search for FROM finds the second FROM. Returns `to`
        // when there is no match, which callers use as "absent".
        int depth = 0;
        for (std::size_t k = from; k < to && k < t_.size(); ++k) {
            if (t_[k].isSymbol("("))
                ++depth;
            else if (t_[k].isSymbol(")"))
                --depth;
            else if (depth == 0)
                for (const char* w : words)
                    if (t_[k].is(w))
                        return k;
        }
        return to;
    }

    // The ")" that closes the "(" at `open`.
    std::size_t closing(std::size_t open) const
    {
        // t_[open] must be the "(". The depth is counted from it, so nested pairs are matched.
        // When the window ends before the bracket is closed, the error names the last token of the
        // window.
        int depth = 0;
        for (std::size_t k = open; k < end_ && k < t_.size(); ++k) {
            if (t_[k].isSymbol("("))
                ++depth;
            else if (t_[k].isSymbol(")") && --depth == 0)
                return k;
        }
        throw errors::syntax(t_[std::min(end_, t_.size()) - 1].text);
    }

    // Runs `f` with the reading limited to [i_, e).
    template <typename F> auto within(std::size_t e, F&& f)
    {
        const std::size_t saved = end_;
        end_ = e;
        struct Restore {
            std::size_t& end;
            std::size_t saved;
            ~Restore() { end = saved; }
        } restore{end_, saved};
        return f();
    }

    // A name that can be an alias or a CTE name: quoted names always qualify, plain words only
    // when they are not reserved.
    bool nameToken(const Token& t) const { return t.isName() && !reserved(t); }

    // A dotted name: a.b.c, a..c; the parts as written.
    std::vector<std::string> dottedName()
    {
        if (!peek().isName())
            fail();
        std::vector<std::string> parts{t_[i_++].text};
        while (peek().isSymbol(".")) {
            ++i_;
            if (peek().isSymbol(".")) {
                parts.emplace_back();
                continue;
            }
            if (!peek().isName())
                fail();
            parts.push_back(t_[i_++].text);
        }
        return parts;
    }

    // ---- statements ---------------------------------------------------------------------

    std::string dispatch(const std::string& with)
    {
        const Token& first = peek();
        // A query, possibly in parentheses; anything else in parentheses is an expression.
        std::size_t k = i_;
        // Leading parentheses are skipped, so "((SELECT ...))" is read as a query. A parenthesised
        // expression such as "(1) + 2" falls through to the expression case.
        while (tok(k).isSymbol("("))
            ++k;
        if (first.is("SELECT") || (first.isSymbol("(") && (tok(k).is("SELECT") || tok(k).is("WITH")))) {
            Query q = query(end_, nullptr, false);
            publish(q);
            return with + q.sql;
        }
        if (first.is("INSERT"))
            return insertStatement(with);
        if (first.is("UPDATE"))
            return updateStatement(with);
        if (first.is("DELETE"))
            return deleteStatement(with);
        // A WITH clause may only come before a query, INSERT, UPDATE or DELETE.
        if (!with.empty())
            fail();
        // Any other statement is read as one expression, and its SQL alone is returned.
        Expr x = expr(0);
        return x.sql;
    }

    void publish(const Query& q)
    {
        // The last query's columns replace the context's result description each time. When the
        // query's columns are not all known, the list is left empty and columnsKnown is false, so
        // the caller has to describe the result from the values.
        ctx_.columns.clear();
        ctx_.columnsKnown = q.itemsKnown;
        if (!q.itemsKnown)
            return;
        for (std::size_t k = 0; k < q.items.size(); ++k) {
            const Expr& x = q.items[k];
            ResultColumn c;
            c.name = q.names[k];
            // The declared type wins. Otherwise a name is derived from the static type, which is
            // "" for Decimal and Unknown.
            c.type = !x.declared.empty() ? x.declared : declaredOf(x.type);
            if (!x.column.empty()) {
                c.baseTable = x.table;
                c.baseColumn = x.column;
            }
            // Identity and nullability come only from a plain column reference that carries its
            // catalogue row. Computed columns keep the ResultColumn defaults.
            if (x.info) {
                c.identity = x.info->identity;
                c.nullable = x.info->nullable ? 1 : 0;
            }
            ctx_.columns.push_back(c);
        }
    }

    // WITH name [(cols)] AS (query) [, ...]: the CTEs, visible to the rest of the statement.
    std::string cteList()
    {
        // Each CTE is registered in ctes_ twice: first as a placeholder, so that a reference to it
        // inside its own body resolves, and then with the columns its query actually produced. A
        // later CTE and the main statement see the second entry.
        expect("WITH");
        std::string out = "WITH ";
        bool first = true;
        do {
            // The CTE's name must be a name token; a reserved word here is a syntax error.
            if (!nameToken(peek()))
                fail();
            const std::string name = t_[i_++].text;
            std::vector<std::string> columns;
            if (acceptSymbol("(")) {
                do {
                    if (!peek().isName())
                        fail();
                    columns.push_back(t_[i_++].text);
                } while (acceptSymbol(","));
                expectSymbol(")");
            }
            expect("AS");
            if (!peek().isSymbol("("))
                fail();
            // The body runs from the "(" to its matching ")"; closing() throws when it is not
            // closed.
            const std::size_t close = closing(i_);
            // The CTE's own name is visible inside it (a recursive CTE), with its columns untyped until read.
            Source self;
            self.alias = name;
            for (const std::string& c : columns)
                self.columns.push_back({c, {}, false, true});
            // With a column list the placeholder's columns are known, though untyped. Without one,
            // a "*" over the CTE inside its own body cannot be expanded.
            self.known = !columns.empty();
            ctes_[upper(name)] = self;
            // A CTE that names itself recurses: its levels are counted and held to MAXRECURSION.
            bool recursive = false;
            // A name token equal to the CTE's name and not preceded by "." counts as a
            // self-reference; "x.name" is a column, not the CTE.
            for (std::size_t k = i_ + 1; k < close && !recursive; ++k)
                recursive = t_[k].isName() && iequals(t_[k].text, name) && !t_[k - 1].isSymbol(".");
            // A MAXRECURSION of 0 means no limit, and the CTE is then written unchanged. Without
            // an OPTION clause the limit is 100.
            const bool limited = recursive && maxRecursion_ > 0;
            const Recursion saved = recursion_;
            // The level is one more than the current level because query() increments queryLevel_
            // when it starts. selectCore then sees this level in the body's own SELECTs (the
            // anchor and the recursive member) but not in deeper subqueries.
            if (limited)
                recursion_ = {upper(name), "tsq_r_" + name, queryLevel_ + 1, maxRecursion_};
            ++i_;
            Query q = within(close, [&] { return query(close, nullptr, false); });
            // Restores the enclosing recursion, so that a CTE list nested inside a recursive body
            // does not end the outer one's tracking.
            recursion_ = saved;
            i_ = close + 1;
            Source done;
            done.alias = name;
            done.known = q.itemsKnown;
            for (std::size_t k = 0; k < q.items.size(); ++k) {
                ColumnInfo c;
                // Names from the column list are used first. Without a list, the body's item names
                // are used, which are "" for an unnamed expression.
                c.name = k < columns.size() ? columns[k] : q.names[k];
                c.type = !q.items[k].declared.empty() ? q.items[k].declared : declaredOf(q.items[k].type);
                done.columns.push_back(c);
            }
            ctes_[upper(name)] = done;
            if (limited) {
                // name's rows come from a CTE that carries each row's level beside them.
                std::vector<std::string> names = columns;
                if (names.empty())
                    for (std::size_t k = 0; k + 1 < q.names.size() || (k < q.names.size() && !q.items.empty()); ++k) {
                        if (k >= q.names.size() || (k + 1 == q.names.size() && q.names[k] == "tsq_level"))
                            break;
                        if (q.names[k].empty())
                            throw SqlError(8155,
                                "No column name was specified for column " + std::to_string(k + 1) + " of '" + name
                                    + "'.");
                        names.push_back(q.names[k]);
                    }
                std::string list;
                for (const std::string& n : names)
                    list += (list.empty() ? "" : ", ") + quoteName(n);
                // For WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n ...), this writes
                // roughly "tsq_r_n"("x", "tsq_level") AS (SELECT 1, 0 AS "tsq_level" UNION ALL
                // SELECT ..., tsql_maxrec("n"."tsq_level" + 1, 100) AS "tsq_level" FROM "tsq_r_n"
                // AS "n" ...), followed by "n"("x") AS (SELECT "x" FROM "tsq_r_n"). The rest of
                // the statement sees only the level-free n.
                out += (first ? "" : ", ") + quoteName("tsq_r_" + name) + "(" + list + ", \"tsq_level\") AS (" + q.sql
                    + "), " + quoteName(name) + "(" + list + ") AS (SELECT " + list + " FROM "
                    + quoteName("tsq_r_" + name) + ")";
                first = false;
                continue;
            }
            // An unlimited or non-recursive CTE is copied as "name"(cols) AS (query), with the
            // column list only when one was given.
            out += (first ? "" : ", ") + quoteName(name);
            if (!columns.empty()) {
                out += "(";
                for (std::size_t k = 0; k < columns.size(); ++k)
                    out += (k ? ", " : "") + quoteName(columns[k]);
                out += ")";
            }
            out += " AS (" + q.sql + ")";
            first = false;
        } while (acceptSymbol(","));
        return out + " ";
    }

    // OPTION (MAXRECURSION n, ...): the hints this server takes; others are accepted and ignored.
    void optionClause()
    {
        // The value is checked here and stored in the context; the pre-scan in statement() already
        // used it for the CTEs. For OPTION (RECOMPILE, MAXRECURSION 10), RECOMPILE is skipped and
        // 10 is stored.
        expect("OPTION");
        expectSymbol("(");
        for (;;) {
            if (accept("MAXRECURSION")) {
                if (peek().kind != Token::Kind::Number)
                    fail();
                // A minus sign would be a separate symbol token, so a number token here has no
                // sign; the n < 0 test only covers what atoll might return.
                const long long n = std::atoll(t_[i_++].text.c_str());
                if (n < 0 || n > 32767)
                    throw SqlError(310,
                        "The value " + std::to_string(n)
                            + " specified for the MAXRECURSION option exceeds the allowed maximum of 32767.");
                ctx_.maxRecursion = int(n);
            } else {
                // An unknown hint is skipped token by token up to the next top-level "," or ")". A
                // hint with its own parentheses, such as OPTIMIZE FOR (...), is skipped whole.
                int depth = 0;
                while (!atEnd() && !(depth == 0 && (peek().isSymbol(",") || peek().isSymbol(")")))) {
                    if (peek().isSymbol("("))
                        ++depth;
                    else if (peek().isSymbol(")"))
                        --depth;
                    ++i_;
                }
            }
            if (acceptSymbol(","))
                continue;
            expectSymbol(")");
            return;
        }
    }

    // ---- queries -----------------------------------------------------------------------------

    // A query from i_ to e: [WITH ...] core {UNION|EXCEPT|INTERSECT core} [ORDER BY ...] [OPTION (...)].
    // `targets` are the columns an INSERT writes the result to (its values are converted for them);
    // `rowid` puts the single source's rowid first, for writing through a view.
    Query query(std::size_t e, const std::vector<ColumnInfo>* targets, bool rowid)
    {
        // Expressions and queries share one nesting counter, so a deep mix of the two is bounded
        // too. queryLevel_ goes down again in Leave's destructor, also when the query throws.
        const Nested nested(nesting_);
        ++queryLevel_;
        struct Leave {
            int& level;
            ~Leave() { --level; }
        } leave{queryLevel_};
        std::string with;
        // CTEs declared by this query's own WITH are dropped again at the end, so they are not
        // visible after the query. The enclosing CTEs are kept throughout.
        const auto savedCtes = ctes_;
        if (peek().is("WITH"))
            with = within(e, [&] { return cteList(); });
        struct Term {
            std::size_t b, e;
            std::string op;
        };
        std::vector<Term> terms;
        std::size_t start = i_;
        std::string op;
        int depth = 0;
        std::size_t orderAt = e, optionAt = e;
        // Splits the query at top-level UNION, EXCEPT and INTERSECT into members, each with the
        // operator before it. The first top-level ORDER BY or OPTION ( ends the members. UNION ALL
        // is kept together as one operator, and the ALL token is skipped.
        for (std::size_t k = i_; k < e && k < t_.size(); ++k) {
            const Token& x = t_[k];
            if (x.isSymbol("("))
                ++depth;
            else if (x.isSymbol(")"))
                --depth;
            if (depth != 0)
                continue;
            if (x.is("UNION") || x.is("EXCEPT") || x.is("INTERSECT")) {
                terms.push_back({start, k, op});
                op = upper(x.text);
                if (x.is("UNION") && k + 1 < e && t_[k + 1].is("ALL")) {
                    op += " ALL";
                    ++k;
                }
                start = k + 1;
            } else if (x.is("ORDER") && k + 1 < e && t_[k + 1].is("BY") && orderAt == e) {
                orderAt = k;
                break;
            } else if (x.is("OPTION") && k + 1 < e && t_[k + 1].isSymbol("(")) {
                optionAt = k;
                break;
            }
        }
        const std::size_t termsEnd = std::min(orderAt, optionAt);
        terms.push_back({start, termsEnd, op});
        // An OPTION after an ORDER BY is searched for from the ORDER BY on, since the scan stopped
        // at the ORDER BY.
        if (orderAt < e)
            optionAt = findTop(orderAt, e, {"OPTION"});
        Query out;
        const bool single = terms.size() == 1;
        std::string sql;
        for (Term& term : terms) {
            i_ = term.b;
            Query q;
            // A member written as "(query)" whose parentheses span the whole member is read as a
            // query of its own. It is written as SELECT * FROM (...), because SQLite does not
            // accept a parenthesised SELECT as a member of a compound query.
            if (t_[term.b].isSymbol("(") && closing(term.b) == term.e - 1) {
                i_ = term.b + 1;
                q = within(term.e - 1, [&] { return query(term.e - 1, targets, false); });
                q.sql = "SELECT * FROM (" + q.sql + ")";
                i_ = term.e;
            } else {
                if (!t_[term.b].is("SELECT"))
                    fail();
                // In a single SELECT, the ORDER BY belongs to that SELECT and is read there, up to
                // the OPTION. In a compound query, orderAt is passed as e, so no member reads the
                // ORDER BY.
                const std::size_t orderEnd = single ? std::min(optionAt, e) : e;
                q = within(std::max(term.e, orderEnd),
                    [&] { return selectCore(term.e, targets, rowid && single, single ? orderAt : e, orderEnd); });
            }
            if (!term.op.empty())
                sql += " " + term.op + " ";
            // SQLite's LIMIT would apply to the whole compound, so a member's TOP goes into a
            // subquery with its own LIMIT. In a single SELECT, the TOP is appended after its ORDER
            // BY instead.
            if (!single && !q.limit.empty())
                sql += "SELECT * FROM (" + q.sql + " LIMIT " + q.limit + ")";
            else
                sql += q.sql;
            // The first member gives the column names, declared types and updatability. Each later
            // member only widens the static types, by precedence, and makes the query not
            // updatable (4405).
            if (out.items.empty()) {
                out.items = q.items;
                out.names = q.names;
                out.itemsKnown = q.itemsKnown;
                out.updatable = q.updatable && single;
                out.notUpdatable = q.notUpdatable;
            } else {
                out.updatable = false;
                out.notUpdatable = 4405;
                for (std::size_t k = 0; k < out.items.size() && k < q.items.size(); ++k)
                    out.items[k].type = dominant(out.items[k].type, q.items[k].type);
            }
            if (single)
                out.limit = q.limit;
        }
        // The ORDER BY of a compound is read after all members, when their scopes have already
        // been popped, and runs up to the OPTION.
        if (!single && orderAt < e) {
            i_ = orderAt + 2;
            sql += " ORDER BY " + within(optionAt, [&] { return orderItems(); });
            if (i_ != optionAt)
                fail();
        }
        // LIMIT must come after ORDER BY in SQLite. That is why the single SELECT's TOP is
        // appended only here, after selectCore has written its ORDER BY.
        if (single && !out.limit.empty())
            sql += " LIMIT " + out.limit;
        if (optionAt < e) {
            i_ = optionAt;
            // The OPTION is read through optionClause so that MAXRECURSION is checked and stored.
            // Nothing may follow its closing parenthesis.
            within(e, [&] {
                optionClause();
                return 0;
            });
            if (i_ != e)
                fail();
        }
        i_ = e;
        out.sql = with + sql;
        ctes_ = savedCtes;
        return out;
    }

    // SELECT [DISTINCT] [TOP n] items [FROM ...] [WHERE ...] [GROUP BY ...] [HAVING ...] [ORDER BY ...]
    // (ORDER BY belongs to the query; for a single SELECT it is read here, in the SELECT's scope).
    Query selectCore(
        std::size_t e, const std::vector<ColumnInfo>* targets, bool rowid, std::size_t orderAt, std::size_t orderEnd)
    {
        Query out;
        // The recursive member's alias belongs to one SELECT. A subquery starts with none and the
        // outer one is restored at the end, so a nested SELECT cannot pick up the outer level
        // column by mistake.
        const std::string outerSelf = selfAlias_;
        selfAlias_.clear();
        struct RestoreSelf {
            std::string& self;
            std::string saved;
            ~RestoreSelf() { self = saved; }
        } restoreSelf{selfAlias_, outerSelf};
        expect("SELECT");
        bool distinct = false;
        if (accept("DISTINCT"))
            distinct = true;
        else
            accept("ALL");
        // TOP takes "(expression)", a number, a variable or a parameter. The bare forms are read
        // as a single primary, so TOP 5 * 2 is a syntax error at "*" rather than a TOP of 10.
        if (accept("TOP")) {
            if (peek().isSymbol("(")) {
                const std::size_t close = closing(i_);
                ++i_;
                out.limit = within(close, [&] { return expr(0).sql; });
                if (i_ != close)
                    fail();
                i_ = close + 1;
            } else if (peek().kind == Token::Kind::Number || peek().text.starts_with("@") || peek().parameter > 0) {
                out.limit = within(i_ + 1, [&] { return primary().sql; });
            } else {
                fail();
            }
            if (peek().is("PERCENT"))
                throw unsupported("TOP ... PERCENT");
            if (peek().is("WITH") && peek(1).is("TIES"))
                throw unsupported("TOP ... WITH TIES");
        }
        const std::size_t itemsAt = i_;
        const std::size_t fromAt = findTop(itemsAt, e, {"FROM"});
        // SELECT ... INTO is refused with a syntax error at INTO, because that statement is
        // translated elsewhere.
        if (findTop(itemsAt, fromAt, {"INTO"}) < fromAt) {
            i_ = findTop(itemsAt, fromAt, {"INTO"});
            fail(); // SELECT ... INTO is a statement of its own
        }
        // The clause keywords are searched for from the FROM on, so a WHERE inside the select list
        // (in a subquery) cannot be taken for the SELECT's own. Without a FROM they are searched
        // for from the select list.
        const std::size_t clauseFrom = fromAt < e ? fromAt : itemsAt;
        const std::size_t whereAt = findTop(clauseFrom, e, {"WHERE"});
        const std::size_t groupAt = findTop(clauseFrom, e, {"GROUP"});
        const std::size_t havingAt = findTop(clauseFrom, e, {"HAVING"});
        const std::size_t itemsEnd = std::min({fromAt, whereAt, groupAt, havingAt, e});
        // Each SELECT has its own scope for its FROM sources. Pop removes it on every exit,
        // including a throw, so the scope stack matches the nesting.
        scopes_.emplace_back();
        struct Pop {
            std::vector<std::vector<Source>>& s;
            ~Pop() { s.pop_back(); }
        } pop{scopes_};
        std::string from;
        if (fromAt < e) {
            // The FROM list is read before the select list, even though it comes after it, so that
            // the items' column references find their sources and types.
            i_ = fromAt + 1;
            const std::size_t fromEnd = std::min({whereAt, groupAt, havingAt, e});
            from = within(fromEnd, [&] { return fromList(); });
            if (i_ != fromEnd)
                fail();
        }
        i_ = itemsAt;
        std::string items = within(itemsEnd, [&] { return selectList(targets, out); });
        if (i_ != itemsEnd)
            fail();
        std::string sql = "SELECT ";
        if (distinct)
            sql += "DISTINCT ";
        // For writing through a view, the single base table's rowid is put first as "tsq_rowid".
        // When there is not exactly one source, or that source is not a base table, the view is
        // marked 4405.
        if (rowid) {
            if (scopes_.back().size() != 1 || scopes_.back()[0].table.empty()) {
                out.notUpdatable = 4405;
            } else {
                sql += quoteName(scopes_.back()[0].alias) + ".rowid AS \"tsq_rowid\", ";
            }
        }
        sql += items;
        // Only the anchor and recursive member of the CTE being limited get the level column.
        // Whether a SELECT is the recursive member is known from selfAlias_, which primarySource
        // set while reading this SELECT's FROM, so FROM has to be read before this point.
        if (!recursion_.name.empty() && queryLevel_ == recursion_.level) {
            // Each row's recursion level: 0 for the anchor's, one more than the row it came from
            // otherwise, refused past the limit (530).
            sql += selfAlias_.empty() ? ", 0 AS \"tsq_level\""
                                      : ", tsql_maxrec(" + quoteName(selfAlias_) + ".\"tsq_level\" + 1, "
                    + std::to_string(recursion_.limit) + ") AS \"tsq_level\"";
            out.names.push_back("tsq_level");
        }
        if (fromAt < e)
            sql += " FROM " + from;
        if (whereAt < e) {
            i_ = whereAt + 1;
            const std::size_t whereEnd = std::min({groupAt, havingAt, e});
            sql += " WHERE " + within(whereEnd, [&] { return expr(0).sql; });
            if (i_ != whereEnd)
                fail();
        }
        bool grouped = false;
        if (groupAt < e) {
            grouped = true;
            i_ = groupAt + 1;
            expect("BY");
            // GROUP BY runs up to a HAVING that follows it, and otherwise to the end of the
            // SELECT.
            const std::size_t groupEnd = havingAt > groupAt ? std::min(havingAt, e) : e;
            sql += " GROUP BY " + within(groupEnd, [&] { return expressionList(); });
            if (i_ != groupEnd)
                fail();
        }
        if (havingAt < e) {
            grouped = true;
            i_ = havingAt + 1;
            sql += " HAVING " + within(e, [&] { return expr(0).sql; });
            if (i_ != e)
                fail();
        }
        // The ORDER BY is read while this SELECT's scope is still open, so it may name columns of
        // the FROM sources and not only the output columns.
        if (orderAt < orderEnd && orderAt < t_.size() && t_[orderAt].is("ORDER")) {
            i_ = orderAt + 2;
            sql += " ORDER BY " + within(orderEnd, [&] { return orderItems(); });
            if (i_ != orderEnd)
                fail();
        }
        bool aggregate = false;
        for (const Expr& x : out.items)
            aggregate = aggregate || x.aggregate;
        // Only a plain projection of one base table can be written through. Any DISTINCT,
        // grouping, aggregate or TOP rules it out.
        out.updatable = !distinct && !grouped && !aggregate && out.limit.empty() && scopes_.back().size() == 1
            && !scopes_.back()[0].table.empty();
        // One source with any of those features is 4403; several sources, or none, is 4405. A 4405
        // already set by the rowid check above is kept.
        if (!out.updatable && !out.notUpdatable)
            out.notUpdatable = scopes_.back().size() == 1 ? 4403 : 4405;
        out.sql = sql;
        i_ = e;
        return out;
    }

    std::string expressionList()
    {
        std::string out;
        do {
            out += (out.empty() ? "" : ", ") + expr(0).sql;
        } while (acceptSymbol(","));
        return out;
    }

    std::string orderItems()
    {
        std::string out;
        do {
            Expr x = expr(0);
            out += (out.empty() ? "" : ", ") + x.sql;
            if (accept("ASC"))
                out += " ASC";
            else if (accept("DESC"))
                out += " DESC";
        } while (acceptSymbol(","));
        return out;
    }

    // The select list; a value for an INSERT's target column is converted for it.
    std::string selectList(const std::vector<ColumnInfo>* targets, Query& q)
    {
        std::string out;
        std::size_t position = 0;
        do {
            std::string item;
            // * and alias.*
            if (peek().isSymbol("*") || (peek().isName() && peek(1).isSymbol(".") && peek(2).isSymbol("*"))) {
                std::string qualifier;
                if (!peek().isSymbol("*")) {
                    qualifier = t_[i_].text;
                    i_ += 2;
                }
                ++i_;
                item = qualifier.empty() ? "*" : quoteName(qualifier) + ".*";
                const std::size_t before = q.items.size();
                bool found = false;
                for (const Source& s : scopes_.back()) {
                    if (!qualifier.empty() && !iequals(s.alias, qualifier))
                        continue;
                    found = true;
                    // A source whose columns are not known makes the whole list unknown. The
                    // result then cannot be described, and the INSERT count check is skipped.
                    if (!s.known)
                        q.itemsKnown = false;
                    for (const ColumnInfo& c : s.columns) {
                        Expr x;
                        x.type = typeOfDeclared(c.type);
                        x.declared = c.type;
                        x.column = c.name;
                        x.table = s.table;
                        x.info = c;
                        x.sql = quoteName(s.alias) + "." + quoteName(c.name);
                        q.items.push_back(x);
                        q.names.push_back(c.name);
                    }
                }
                if (!qualifier.empty() && !found)
                    throw SqlError(4104, "The multi-part identifier \"" + qualifier + "\" could not be bound.");
                if (qualifier.empty() && scopes_.back().empty())
                    throw SqlError(263, "Must specify table to select from.");
                // For INSERT ... SELECT *, the star is replaced with the explicit columns, each
                // converted for the target at the same position. Columns beyond the target list
                // are copied as they are, and the count check after the loop reports the mismatch.
                if (targets) {
                    // Converting for the targets needs each value: write the columns out.
                    if (!q.itemsKnown)
                        throw unsupported("INSERT ... SELECT * from a source whose columns are not known");
                    item.clear();
                    for (std::size_t k = before; k < q.items.size(); ++k) {
                        const std::string v = position < targets->size() ? convertFor(q.items[k], (*targets)[position])
                                                                         : q.items[k].sql;
                        item += (item.empty() ? "" : ", ") + v;
                        ++position;
                    }
                } else {
                    // Without targets, position jumps to the number of items so far, so that later
                    // items still line up with their positions.
                    position = q.items.size();
                }
                out += (out.empty() ? "" : ", ") + item;
                continue;
            }
            // "@v = expr" assigns a variable. Mixed with returning rows it is SQL Server's error
            // 141.
            if (peek().kind == Token::Kind::Identifier && peek().text.starts_with("@") && peek(1).isSymbol("="))
                throw SqlError(141,
                    "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval "
                    "operations.");
            std::string alias;
            bool aliased = false;
            // alias = expression
            if ((peek().isName() || peek().kind == Token::Kind::String) && !peek().text.starts_with("@")
                && peek(1).isSymbol("=") && !reserved(peek())) {
                alias = t_[i_].text;
                aliased = true;
                i_ += 2;
            }
            Expr x = expr(0);
            if (!aliased) {
                if (accept("AS")) {
                    if (!(peek().isName() || peek().kind == Token::Kind::String))
                        fail();
                    alias = t_[i_++].text;
                    aliased = true;
                } else if ((nameToken(peek()) && !peek().text.starts_with("@")) || peek().kind == Token::Kind::String) {
                    alias = t_[i_++].text;
                    aliased = true;
                }
            }
            std::string sql = x.sql;
            if (targets && position < targets->size())
                sql = convertFor(x, (*targets)[position]);
            ++position;
            if (aliased)
                sql += " AS " + quoteName(alias);
            q.items.push_back(x);
            // An unaliased item is named after its column, or "" when it is an expression.
            q.names.push_back(aliased ? alias : x.column);
            out += (out.empty() ? "" : ", ") + sql;
        } while (acceptSymbol(","));
        // The count check needs a known item list: with "*" over an unknown source there is
        // nothing to count. Too few items is 120 and too many is 121, as SQL Server reports them.
        if (targets && q.itemsKnown && q.items.size() != targets->size())
            throw SqlError(q.items.size() < targets->size() ? 120 : 121,
                std::string("The select list for the INSERT statement contains ")
                    + (q.items.size() < targets->size() ? "fewer" : "more")
                    + " items than the insert list. The number of SELECT values must match the number of INSERT "
                      "columns.");
        return out;
    }

    // ---- FROM ------------------------------------------------------------------------------

    // One source of a FROM list, as read; kept apart so that UPDATE and DELETE can take their target out.
    struct Joined {
        // The first source of a chain has no join word. Later ones carry "JOIN", "LEFT JOIN" and
        // so on, with an ON condition unless the join is a cross join.
        std::string join; // "" for the first source of an item, else "JOIN", "LEFT JOIN", ...
        std::string sql;
        std::string on;
        Source source;
    };
    using FromItem = std::vector<Joined>;

    std::string fromList()
    {
        std::vector<FromItem> items = fromItems();
        return fromSql(items);
    }

    static std::string fromSql(const std::vector<FromItem>& items)
    {
        // Comma-separated FROM items, each written as its chain of joins. This is also how
        // takeTarget's flattened list is written back.
        std::string out;
        for (const FromItem& item : items) {
            if (!out.empty())
                out += ", ";
            for (const Joined& j : item) {
                if (!j.join.empty())
                    out += " " + j.join + " ";
                out += j.sql;
                if (!j.on.empty())
                    out += " ON " + j.on;
            }
        }
        return out;
    }

    std::vector<FromItem> fromItems()
    {
        std::vector<FromItem> items;
        // One FROM item is a first source followed by any joins. A comma starts the next item, and
        // the chains stay apart so that UPDATE and DELETE can remove their target from them.
        do {
            FromItem item;
            item.push_back(primarySource());
            for (;;) {
                std::string join;
                if (accept("JOIN")) {
                    join = "JOIN";
                } else if (peek().is("INNER") && peek(1).is("JOIN")) {
                    // INNER JOIN is written as SQLite's JOIN, and OUTER is dropped from the outer
                    // join forms.
                    i_ += 2;
                    join = "JOIN";
                } else if ((peek().is("LEFT") || peek().is("RIGHT") || peek().is("FULL"))
                    && (peek(1).is("JOIN") || (peek(1).is("OUTER") && peek(2).is("JOIN")))) {
                    join = upper(peek().text) + " JOIN";
                    i_ += peek(1).is("OUTER") ? 3 : 2;
                } else if (peek().is("CROSS") && peek(1).is("JOIN")) {
                    i_ += 2;
                    join = "CROSS JOIN";
                } else if ((peek().is("CROSS") || peek().is("OUTER")) && peek(1).is("APPLY")) {
                    throw unsupported("APPLY");
                } else {
                    break;
                }
                Joined j = primarySource();
                j.join = join;
                // Every join but CROSS JOIN needs ON. The condition is read after primarySource
                // has added the new source to the scope, so it may name both sides.
                if (join != "CROSS JOIN") {
                    expect("ON");
                    j.on = expr(0).sql;
                }
                item.push_back(j);
            }
            items.push_back(item);
        } while (acceptSymbol(","));
        return items;
    }

    // A table or view name, a CTE, or a derived table, with its alias; it joins the current scope.
    Joined primarySource()
    {
        Joined j;
        // A "(" in FROM is accepted only for a derived table. A parenthesised join is refused.
        if (peek().isSymbol("(")) {
            const std::size_t close = closing(i_);
            if (peek(1).is("SELECT") || peek(1).is("WITH") || peek(1).isSymbol("(")) {
                ++i_;
                // A derived table sees no source of the FROM list it stands in (they are back
                // afterwards, also when its translation fails).
                struct Aside {
                    std::vector<std::vector<Source>>& scopes;
                    std::vector<std::vector<Source>> saved;
                    explicit Aside(std::vector<std::vector<Source>>& s)
                        : scopes(s)
                    {
                        saved.swap(scopes);
                    }
                    ~Aside() { saved.swap(scopes); }
                    Aside(const Aside&) = delete;
                    Aside& operator=(const Aside&) = delete;
                };
                Query q = [&] {
                    Aside aside(scopes_);
                    return within(close, [&] { return query(close, nullptr, false); });
                }();
                i_ = close + 1;
                accept("AS");
                // A derived table must have an alias; without one the error is SQL Server's 102
                // near ')'.
                if (!nameToken(peek()))
                    throw SqlError(102, "Incorrect syntax near ')'.");
                const std::string alias = t_[i_++].text;
                std::vector<std::string> names = q.names;
                // A column list after the alias is read, to give the right error position for
                // syntax faults, and then refused as unsupported.
                if (peek().isSymbol("(")) {
                    ++i_;
                    names.clear();
                    do {
                        if (!peek().isName())
                            fail();
                        names.push_back(t_[i_++].text);
                    } while (acceptSymbol(","));
                    expectSymbol(")");
                    throw unsupported("column names after a derived table's alias");
                }
                j.source.alias = alias;
                j.source.known = q.itemsKnown;
                // The derived table's columns take the query's item names and either their
                // declared types or types derived from the static ones.
                for (std::size_t k = 0; k < q.items.size(); ++k)
                    j.source.columns.push_back({names[k],
                        !q.items[k].declared.empty() ? q.items[k].declared : declaredOf(q.items[k].type), false, true});
                j.sql = "(" + q.sql + ") AS " + quoteName(alias);
                scopes_.back().push_back(j.source);
                return j;
            }
            throw unsupported("a parenthesised join in FROM");
        }
        const std::vector<std::string> parts = dottedName();
        // A name followed by "(" would be a table-valued function, which is refused.
        if (peek().isSymbol("("))
            throw unsupported("the table-valued function " + parts.back());
        std::string alias;
        if (accept("AS")) {
            if (!peek().isName())
                fail();
            alias = t_[i_++].text;
        } else if (nameToken(peek()) && !peek().is("WITH")) {
            alias = t_[i_++].text;
        }
        skipTableHints();
        // Only a one-part name can be a CTE, so dbo.name always means a table even when a CTE has
        // that name.
        const auto cte = parts.size() == 1 ? ctes_.find(upper(parts[0])) : ctes_.end();
        if (cte != ctes_.end()) {
            j.source = cte->second;
            j.source.alias = alias.empty() ? parts[0] : alias;
            j.sql = quoteName(parts[0]) + (alias.empty() ? "" : " AS " + quoteName(alias));
            // Inside the recursive member of a limited CTE, a reference to the CTE reads the
            // level-carrying CTE instead, under the name the statement used. selfAlias_ then lets
            // selectCore write the next level from it.
            if (!recursion_.name.empty() && upper(parts[0]) == recursion_.name && queryLevel_ == recursion_.level) {
                // The recursive member: it reads the level-carrying CTE under the name it gave.
                j.sql = quoteName(recursion_.inner) + " AS " + quoteName(j.source.alias);
                selfAlias_ = j.source.alias;
            }
        } else {
            const TableRef ref = resolveTableName(parts, ctx_);
            j.source.alias = alias.empty() ? ref.name : alias;
            j.source.table = ref.name;
            j.source.ref = ref;
            // A table the catalogue does not know stays in scope without columns: references to it
            // are untyped, and SQLite reports unknown names when the statement runs. A view is
            // tracked under the catalogue's name for the view.
            if (const auto info = lookupTable(ref)) {
                j.source.columns = info->columns;
                j.source.known = true;
                if (info->view)
                    j.source.table = info->name;
            }
            // A catalogue view keeps the name its SQL Server name gives its columns' qualifier.
            std::string qualifier = alias;
            // A catalogue view is aliased by the name the statement spelled (for sys.databases,
            // "databases"), so sys-style qualifiers such as databases.name resolve.
            if (qualifier.empty() && ref.catalog)
                qualifier = parts.back();
            // A table in an attached schema is aliased by its own name, so columns qualified by
            // the bare table name resolve in SQLite.
            if (qualifier.empty() && ref.schema != "main" && ref.schema != "temp")
                qualifier = ref.name;
            if (!alias.empty() || !qualifier.empty())
                j.source.alias = qualifier;
            j.sql = ref.sql() + (qualifier.empty() ? "" : " AS " + quoteName(qualifier));
        }
        scopes_.back().push_back(j.source);
        return j;
    }

    // WITH (NOLOCK, ...) or (NOLOCK) after a table: locking hints, which mean nothing here.
    void skipTableHints()
    {
        // WITH (...) is skipped whole, whatever hints it holds. The older form without WITH is
        // skipped only for the listed lock hints, so that "(" after a table name can still fail as
        // other syntax.
        if (peek().is("WITH") && peek(1).isSymbol("(")) {
            ++i_;
            i_ = closing(i_) + 1;
        } else if (peek().isSymbol("(") && peek(1).kind == Token::Kind::Identifier
            && (peek(1).is("NOLOCK") || peek(1).is("READUNCOMMITTED") || peek(1).is("HOLDLOCK") || peek(1).is("UPDLOCK")
                || peek(1).is("ROWLOCK") || peek(1).is("TABLOCK"))) {
            i_ = closing(i_) + 1;
        }
    }

    std::optional<TableInfo> lookupTable(const TableRef& ref)
    {
        // Without a lookup callback, every table is unknown: sources have no columns, and
        // writeTarget reports the object as invalid.
        if (!ctx_.lookup)
            return std::nullopt;
        return ctx_.lookup(ref.schema, ref.name);
    }

    // ---- expressions -----------------------------------------------------------------------

    struct BinaryOp {
        // Precedences from loosest to tightest: OR 1, AND 2, NOT 3 (handled in unary), comparisons
        // and IS/IN/LIKE/BETWEEN 4, + - and the bitwise & | ^ 5, * / % 6, and unary minus 7.
        enum class Kind { None, Or, And, Compare, Is, In, Like, Between, Additive, Multiplicative } kind = Kind::None;
        int precedence = 0;
        bool negated = false; // NOT IN, NOT LIKE, NOT BETWEEN
    };

    BinaryOp binaryAt() const
    {
        const Token& x = peek();
        using K = BinaryOp::Kind;
        if (x.is("OR"))
            return {K::Or, 1};
        if (x.is("AND"))
            return {K::And, 2};
        if (x.kind == Token::Kind::Symbol) {
            const std::string& s = x.text;
            if (s == "=" || s == "<>" || s == "!=" || s == "<" || s == ">" || s == "<=" || s == ">=" || s == "!<"
                || s == "!>")
                return {K::Compare, 4};
            if (s == "+" || s == "-" || s == "&" || s == "|" || s == "^")
                return {K::Additive, 5};
            if (s == "*" || s == "/" || s == "%")
                return {K::Multiplicative, 6};
            return {};
        }
        if (x.is("IS"))
            return {K::Is, 4};
        if (x.is("IN"))
            return {K::In, 4};
        if (x.is("LIKE"))
            return {K::Like, 4};
        if (x.is("BETWEEN"))
            return {K::Between, 4};
        // NOT is a binary operator only in front of IN, LIKE or BETWEEN. Anywhere else it is not
        // an operator here, so the expression ends before it.
        if (x.is("NOT")) {
            const Token& n = peek(1);
            if (n.is("IN"))
                return {K::In, 4, true};
            if (n.is("LIKE"))
                return {K::Like, 4, true};
            if (n.is("BETWEEN"))
                return {K::Between, 4, true};
        }
        return {};
    }

    // Nesting of expressions and queries is bounded, as SQL Server's is: the reader recurses.
    struct Nested {
        // Raises SQL Server's 191 once nesting passes 100. The translator recurses for every
        // nested expression and query, and this bounds its stack depth on hostile input.
        int& depth;
        explicit Nested(int& d)
            : depth(d)
        {
            if (++depth > kMaxNesting)
                throw SqlError(191,
                    "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into "
                    "smaller queries.",
                    "42000", 15);
        }
        ~Nested() { --depth; }
    };
    static constexpr int kMaxNesting = 100;

    Expr expr(int minPrecedence)
    {
        const Nested nested(nesting_);
        // Precedence climbing. Each right operand is read at one level above its operator's
        // precedence, which makes operators of equal precedence associate to the left. For a - b -
        // c: b is read at 6 and stops at "-", giving (a - b); the loop then reads c, and chained()
        // writes (a - b - c).
        Expr left = unary();
        for (;;) {
            const BinaryOp op = binaryAt();
            using K = BinaryOp::Kind;
            if (op.kind == K::None || op.precedence < minPrecedence)
                return left;
            // The operator's text is taken before moving on. For NOT IN, NOT LIKE and NOT BETWEEN,
            // the NOT is skipped first and the negation comes from op.negated.
            const std::string symbol = t_[i_].text;
            if (op.negated)
                ++i_;
            ++i_;
            switch (op.kind) {
            case K::Or:
            case K::And: {
                Expr right = expr(op.precedence + 1);
                left = boolean("(" + left.sql + (op.kind == K::Or ? " OR " : " AND ") + right.sql + ")", left, right);
                break;
            }
            case K::Compare: {
                Expr right = expr(op.precedence + 1);
                left = compare(left, symbol, right);
                break;
            }
            case K::Is: {
                // IS accepts only IS NULL and IS NOT NULL; anything else after IS is a syntax
                // error.
                const bool negated = accept("NOT");
                expect("NULL");
                left = boolean("(" + left.sql + (negated ? " IS NOT NULL)" : " IS NULL)"), left, left);
                break;
            }
            case K::In: {
                if (!peek().isSymbol("("))
                    fail();
                const std::size_t close = closing(i_);
                ++i_;
                std::string list;
                // A subquery inside IN (...) is copied as it is. The items of a value list are
                // each made comparable to the left operand, so dt IN ('...', '...') compares
                // datetimes rather than texts.
                if (peek().is("SELECT") || peek().is("WITH")) {
                    Query q = within(close, [&] { return query(close, nullptr, false); });
                    list = q.sql;
                } else {
                    list = within(close, [&] {
                        std::string out;
                        do {
                            Expr item = expr(0);
                            out += (out.empty() ? "" : ", ") + comparable(item, left).sql;
                        } while (acceptSymbol(","));
                        return out;
                    });
                }
                if (i_ != close)
                    fail();
                i_ = close + 1;
                left = boolean("(" + left.sql + (op.negated ? " NOT IN (" : " IN (") + list + "))", left, left);
                break;
            }
            case K::Like: {
                // The pattern and the ESCAPE value are read above comparison precedence, so a
                // following AND ends the LIKE.
                Expr pattern = expr(op.precedence + 1);
                std::string sql = "(" + left.sql + (op.negated ? " NOT LIKE " : " LIKE ") + pattern.sql;
                if (accept("ESCAPE"))
                    sql += " ESCAPE " + expr(op.precedence + 1).sql;
                left = boolean(sql + ")", left, pattern);
                break;
            }
            case K::Between: {
                // Both bounds are read above AND's precedence, so the AND that follows belongs to
                // BETWEEN and not to a logical AND. Each bound is made comparable to the tested
                // value.
                Expr low = expr(op.precedence + 1);
                expect("AND");
                Expr high = expr(op.precedence + 1);
                left = boolean("(" + left.sql + (op.negated ? " NOT BETWEEN " : " BETWEEN ") + comparable(low, left).sql
                        + " AND " + comparable(high, left).sql + ")",
                    left, low);
                break;
            }
            case K::Additive:
                left = additive(left, symbol, expr(op.precedence + 1));
                break;
            case K::Multiplicative: {
                Expr right = expr(op.precedence + 1);
                Expr out;
                chained(out, left, symbol, right, 'm');
                out.type = numericResult(left, right);
                // Only a product gets a derived decimal scale. A quotient or remainder of decimals
                // keeps no declared type.
                if (symbol == "*")
                    out.declared = decimalDeclared(left, right, out.type, true);
                out.aggregate = left.aggregate || right.aggregate;
                left = out;
                break;
            }
            case K::None:
                break;
            }
        }
    }

    static Expr boolean(const std::string& sql, const Expr& a, const Expr& b)
    {
        Expr out;
        out.sql = sql;
        // Conditions have SQLite's integer truth values, so they are typed Int. The aggregate flag
        // is kept so that HAVING-style use is still recognised.
        out.type = Ty::Int;
        out.aggregate = a.aggregate || b.aggregate;
        return out;
    }

    static Ty numericResult(const Expr& a, const Expr& b)
    {
        // A NULL operand takes on the other operand's type. Float outranks Decimal, which outranks
        // Int. A number beside a text stays that number type, while a number beside an Unknown
        // stays Unknown, since the value may turn out to be anything.
        const Ty x = a.type == Ty::Null ? b.type : a.type;
        const Ty y = b.type == Ty::Null ? a.type : b.type;
        if (x == Ty::Float || y == Ty::Float)
            return Ty::Float;
        if (x == Ty::Decimal || y == Ty::Decimal)
            return Ty::Decimal;
        if (x == Ty::Int && y == Ty::Int)
            return Ty::Int;
        if (numeric(x) && (y == Ty::Text || y == Ty::Unknown))
            return y == Ty::Unknown ? Ty::Unknown : x;
        if (numeric(y) && x == Ty::Text)
            return y;
        return Ty::Unknown;
    }

    // out.sql = "(l op r)", where op is of SQLite's precedence `level` ('a' + -, 'm' * / %, 'b' & |,
    // 'c' ||; each left-associative in T-SQL and SQLite alike). A left operand that is such a group
    // of the same level, as translated, is written without its parentheses: a long chain
    // (a + b + c + ...) stays flat, where nested parentheses would overflow SQLite's parser stack.
    static void chained(Expr& out, const Expr& l, const std::string& op, const Expr& r, char level)
    {
        // The left operand is flattened only when its SQL is exactly "(" + flat + ")" at the same
        // level. A group the statement itself parenthesised comes from primary() as "((...))" and
        // fails the length test, so (a - b) - c stays grouped while a - b - c is written flat.
        const bool flat = l.level == level && l.sql.size() == l.flat.size() + 2 && l.sql.front() == '('
            && l.sql.compare(1, l.flat.size(), l.flat) == 0;
        out.flat = (flat ? l.flat : l.sql) + " " + op + " " + r.sql;
        out.sql = "(" + out.flat + ")";
        out.level = level;
    }

    // T-SQL's "+": two texts are joined, numbers added, a datetime moved by days; where the static
    // types leave it open, the values' own types decide when the statement runs.
    Expr additive(const Expr& l, const std::string& op, const Expr& r)
    {
        Expr out;
        out.aggregate = l.aggregate || r.aggregate;
        const Ty a = l.type == Ty::Null ? r.type : l.type;
        const Ty b = r.type == Ty::Null ? l.type : r.type;
        if (op == "+") {
            // Static types pick the translation of "+": text with text is joined with || and
            // numbers are added. When one side is a datetime and the other a number, the number
            // moves the datetime by that many days.
            if (a == Ty::Text && b == Ty::Text) {
                chained(out, l, "||", r, 'c');
                out.type = Ty::Text;
            } else if (a == Ty::Binary && b == Ty::Binary) {
                chained(out, l, "||", r, 'c');
                out.type = Ty::Binary;
            } else if (numeric(a) && numeric(b)) {
                chained(out, l, "+", r, 'a');
                out.type = numericResult(l, r);
                out.declared = decimalDeclared(l, r, out.type, false);
            } else if (a == Ty::DateTime && numeric(b)) {
                out.sql = "dateadd('dd', " + r.sql + ", " + l.sql + ")";
                out.type = Ty::DateTime;
            } else if (numeric(a) && b == Ty::DateTime) {
                out.sql = "dateadd('dd', " + l.sql + ", " + r.sql + ")";
                out.type = Ty::DateTime;
            } else {
                // When the static types do not decide "+" (for example, Unknown beside Text),
                // tsql_add decides from the values' types when the statement runs.
                out.sql = "tsql_add(" + l.sql + ", " + r.sql + ")";
                out.type = numericResult(l, r);
            }
            return out;
        }
        // datetime - n moves the datetime n days back. The number is wrapped in -( ... ), so an
        // expression such as 1 + 2 is negated whole.
        if (op == "-" && a == Ty::DateTime && numeric(b)) {
            out.sql = "dateadd('dd', -(" + r.sql + "), " + l.sql + ")";
            out.type = Ty::DateTime;
            return out;
        }
        if (op == "^") {
            // A function: written with | and &, each operand would appear twice, and a chain of
            // them would grow exponentially.
            out.sql = "tsql_bitxor(" + l.sql + ", " + r.sql + ")";
            out.type = Ty::Int;
            return out;
        }
        // "-" is additive at SQLite's '+' level, while & and | are at SQLite's own bitwise level
        // and always give Int.
        chained(out, l, op, r, op == "-" ? 'a' : 'b');
        out.type = op == "-" ? numericResult(l, r) : Ty::Int;
        if (op == "-")
            out.declared = decimalDeclared(l, r, out.type, false);
        return out;
    }

    // The declared type of a sum, difference or product of two numbers, when both are known: a
    // decimal keeps the larger scale of the two (a product the sum of both), as SQL Server's does.
    static std::string decimalDeclared(const Expr& l, const Expr& r, Ty result, bool product)
    {
        if (result != Ty::Decimal)
            return {};
        // Returns -1 when a scale cannot be known, and the result then gets no declared type. An
        // Int has scale 0. A number literal counts its digits after the point (1.25 has 2), and a
        // declared decimal uses its own scale.
        const auto scale = [](const Expr& x) -> int {
            if (x.type == Ty::Int)
                return 0;
            if (x.type != Ty::Decimal)
                return -1;
            if (x.numberLiteral) {
                const auto dot = x.sql.find('.');
                return dot == std::string::npos ? 0 : int(x.sql.size() - dot - 1);
            }
            if (x.declared.empty())
                return -1;
            return std::atoi(scaleOf(x.declared).c_str());
        };
        const int a = scale(l), b = scale(r);
        if (a < 0 || b < 0)
            return {};
        // A sum or difference keeps the larger scale and a product adds the two, capped at 38. For
        // example, numeric(10, 2) * 1.5 gives numeric(38, 3), and numeric(10, 2) + 1.125 gives
        // numeric(38, 3).
        return "numeric(38, " + std::to_string(std::min(product ? a + b : std::max(a, b), 38)) + ")";
    }

    // A value compared with (or stored in) a datetime is converted to one.
    Expr toDateTime(const Expr& v)
    {
        // A NULL literal is left alone; it compares and stores as NULL whatever the type.
        if (v.type == Ty::DateTime || v.nullLiteral)
            return v;
        Expr out = v;
        out.type = Ty::DateTime;
        out.literal.reset();
        // A text literal is parsed now, in the session's date order, so a bad date fails at
        // translation with SQL Server's error. A good one is written as the canonical text the
        // column checks accept.
        if (v.literal) {
            const DateTimeValue d = parseDateTime(*v.literal, ctx_.dateOrder);
            if (d.status != DateTimeValue::Status::Ok)
                throwDateTimeError(d);
            out.sql = quoteString(d.text);
            return out;
        }
        // A bare parameter is not wrapped. Its number is recorded as datetime in the context, so
        // the driver's value is converted when it is bound.
        if (v.parameter > 0 && v.sql == "?" + std::to_string(v.parameter)) {
            ctx_.parameterTypes[v.parameter] = "datetime";
            return out;
        }
        // Any other value is converted when the statement runs, by tsql_datetime.
        out.sql = "tsql_datetime(" + v.sql + ")";
        return out;
    }

    // `v` as it compares with `other`: a text beside a datetime is read as a datetime.
    Expr comparable(const Expr& v, const Expr& other)
    {
        // Only the non-datetime side is converted. Two texts, or two numbers, compare as they are.
        if (other.type == Ty::DateTime && v.type != Ty::DateTime)
            return toDateTime(v);
        return v;
    }

    Expr compare(const Expr& l, const std::string& op, const Expr& r)
    {
        // T-SQL's !=, !< and !> are rewritten as SQLite's <>, >= and <=.
        std::string o = op;
        if (o == "!=")
            o = "<>";
        else if (o == "!<")
            o = ">=";
        else if (o == "!>")
            o = "<=";
        const Expr a = comparable(l, r), b = comparable(r, l);
        return boolean("(" + a.sql + " " + o + " " + b.sql + ")", l, r);
    }

    Expr unary()
    {
        if (accept("NOT")) {
            // NOT reads its operand at precedence 3, above AND but below comparisons, so NOT a = b
            // AND c means (NOT (a = b)) AND c.
            Expr x = expr(3);
            return boolean("(NOT " + x.sql + ")", x, x);
        }
        if (peek().isSymbol("-") || peek().isSymbol("+") || peek().isSymbol("~")) {
            const std::string op = t_[i_++].text;
            // A sign binds tighter than any binary operator, so -a * b is (-a) * b. A unary "+"
            // returns its operand unchanged.
            Expr x = expr(7);
            if (op == "+")
                return x;
            // The result is no longer a literal, column or bare parameter, so later steps do not
            // treat it as one.
            Expr out = x;
            out.literal.reset();
            out.column.clear();
            out.info.reset();
            out.parameter = 0;
            // A negated number literal stays a number literal, written "-5", so decimalDeclared
            // can still count its scale. Anything else is written in parentheses.
            out.sql = x.numberLiteral && op == "-" ? "-" + x.sql : "(" + op + x.sql + ")";
            out.numberLiteral = x.numberLiteral && op == "-";
            return out;
        }
        return primary();
    }

    Expr primary()
    {
        const Token& x = peek();
        Expr out;
        switch (x.kind) {
        case Token::Kind::String:
            ++i_;
            out.sql = quoteString(x.text);
            out.type = Ty::Text;
            out.literal = x.text;
            // A literal's declared type is varchar(n) or nvarchar(n), with n its length and at
            // least 1. An N'...' token is national and gets nvarchar.
            out.declared = std::string(x.national ? "nvarchar(" : "varchar(")
                + std::to_string(std::max<std::size_t>(1, x.text.size())) + ")";
            return out;
        case Token::Kind::Number:
            ++i_;
            out.sql = x.text;
            out.numberLiteral = true;
            // A 0x literal becomes a SQLite blob literal. An odd digit count is padded with a
            // leading 0, so 0xABC becomes X'0ABC'. The 0x test comes first, so the "e" in 0x1E
            // does not make it a float.
            if (x.text.starts_with("0x") || x.text.starts_with("0X"))
                out.type = Ty::Binary,
                out.sql = "X'" + (x.text.size() % 2 ? "0" + x.text.substr(2) : x.text.substr(2)) + "'";
            else if (x.text.find_first_of("eE") != std::string::npos)
                out.type = Ty::Float;
            else if (x.text.find('.') != std::string::npos)
                out.type = Ty::Decimal;
            else
                out.type = Ty::Int;
            // A bare "0x" is an empty binary value.
            if (out.type == Ty::Binary && x.text.size() == 2)
                out.sql = "X''";
            return out;
        case Token::Kind::Symbol:
            // Parameters become numbered markers (?1, ?2 ...), which keep the driver's numbering
            // however often a parameter is used.
            if (x.parameter > 0) {
                ++i_;
                out.sql = "?" + std::to_string(x.parameter);
                out.parameter = x.parameter;
                return out;
            }
            if (x.isSymbol("(")) {
                const std::size_t close = closing(i_);
                ++i_;
                // A scalar subquery takes the type and declared type of its first column. One with
                // no known items stays Unknown.
                if (peek().is("SELECT") || peek().is("WITH")) {
                    Query q = within(close, [&] { return query(close, nullptr, false); });
                    i_ = close + 1;
                    out.sql = "(" + q.sql + ")";
                    if (!q.items.empty()) {
                        out.type = q.items[0].type;
                        out.declared = q.items[0].declared;
                    }
                    return out;
                }
                Expr inner = within(close, [&] { return expr(0); });
                if (i_ != close)
                    fail();
                i_ = close + 1;
                // The extra parentheses keep the group's precedence in SQLite. Clearing column and
                // info stops "(col)" from counting as a plain column for result naming and
                // base-table reporting.
                inner.sql = "(" + inner.sql + ")";
                inner.column.clear();
                inner.info.reset();
                return inner;
            }
            fail();
        case Token::Kind::Identifier:
        case Token::Kind::QuotedIdentifier:
            break;
        case Token::Kind::End:
            fail();
        }
        if (x.kind == Token::Kind::Identifier && x.text.starts_with("@@")) {
            ++i_;
            const std::string g = upper(x.text);
            // The global variables map to SQLite values or runtime functions. @@ERROR and
            // @@TRANCOUNT are always 0, and an unknown @@ name is a syntax error near it.
            if (g == "@@IDENTITY" || g == "@@SCOPE_IDENTITY")
                out.sql = "last_insert_rowid()", out.type = Ty::Int;
            else if (g == "@@ROWCOUNT")
                out.sql = "changes()", out.type = Ty::Int;
            else if (g == "@@SERVERNAME")
                out.sql = "serverproperty('servername')", out.type = Ty::Text;
            else if (g == "@@VERSION")
                out.sql = "'Microsoft SQL Server stand-in (tsqlite)'", out.type = Ty::Text;
            else if (g == "@@ERROR" || g == "@@TRANCOUNT")
                out.sql = "0", out.type = Ty::Int;
            else
                throw errors::syntax(x.text);
            return out;
        }
        if (x.kind == Token::Kind::Identifier && x.text.starts_with("@")) {
            ++i_;
            // A local variable is written by its own name, which the caller binds. Its type comes
            // from the context's variable types, looked up by the upper-cased name.
            out.sql = x.text;
            if (ctx_.variableType)
                out.declared = ctx_.variableType(upper(x.text));
            out.type = typeOfDeclared(out.declared);
            return out;
        }
        if (x.kind == Token::Kind::Identifier) {
            if (x.is("NULL")) {
                ++i_;
                out.sql = "NULL";
                out.type = Ty::Null;
                out.nullLiteral = true;
                return out;
            }
            if (x.is("DEFAULT")) {
                ++i_;
                // DEFAULT is kept as an expression so that INSERT can drop the column in a single
                // row. In any other place it reaches SQLite as the word DEFAULT.
                out.sql = "DEFAULT";
                out.defaultKeyword = true;
                return out;
            }
            if (x.is("CASE"))
                return caseExpression();
            if (x.is("EXISTS")) {
                ++i_;
                if (!peek().isSymbol("("))
                    fail();
                const std::size_t close = closing(i_);
                ++i_;
                Query q = within(close, [&] { return query(close, nullptr, false); });
                i_ = close + 1;
                out.sql = "EXISTS (" + q.sql + ")";
                out.type = Ty::Int;
                return out;
            }
            if (x.is("CURRENT_TIMESTAMP")) {
                ++i_;
                out.sql = "getdate()";
                out.type = Ty::DateTime;
                out.declared = "datetime";
                return out;
            }
            // LEFT and RIGHT are reserved because they start joins, but before "(" they are the
            // string functions.
            if (peek(1).isSymbol("(") && (!reserved(x) || x.is("LEFT") || x.is("RIGHT")))
                return functionCall();
            // Any other reserved word here is a syntax error near it.
            if (reserved(x))
                fail();
        }
        return columnReference();
    }

    Expr columnReference()
    {
        const std::vector<std::string> parts = dottedName();
        Expr out;
        const std::string column = parts.back();
        // The qualifier is the part just before the column, so in t.col and s.t.col it is t. An
        // empty one (from a..col) is a syntax error.
        std::string qualifier = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
        if (qualifier.empty() && parts.size() >= 2)
            fail();
        out.column = column;
        // NEW and OLD are a trigger's row pseudo-tables. They are typed from the context's trigger
        // table and never looked up in the FROM scopes.
        const bool pseudo = parts.size() == 2 && (iequals(qualifier, "NEW") || iequals(qualifier, "OLD"));
        if (pseudo) {
            out.sql = upper(qualifier) + "." + quoteName(column);
            if (ctx_.triggerTable) {
                if (const auto info = lookupTable(*ctx_.triggerTable)) {
                    if (const ColumnInfo* c = info->column(column)) {
                        out.declared = c->type;
                        out.type = typeOfDeclared(c->type);
                        out.table = info->name;
                    }
                }
            }
            return out;
        }
        out.sql = qualifier.empty() ? quoteName(column) : quoteName(qualifier) + "." + quoteName(column);
        // Writing through a view: its column names stand for the base table's.
        if (!viewColumns_.empty() && (qualifier.empty() || iequals(qualifier, viewName_))) {
            const auto base = viewColumns_.find(upper(column));
            if (base != viewColumns_.end())
                out.sql = quoteName(base->second);
        }
        // The column's type from the sources in scope, innermost first.
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            for (const Source& s : *scope) {
                // A qualifier matches a source by alias or by table name. When it matches by table
                // name only, the SQL is rewritten to the alias, so Orders.id in FROM Orders o
                // becomes "o"."id".
                if (!qualifier.empty() && !iequals(s.alias, qualifier) && !iequals(s.table, qualifier))
                    continue;
                for (const ColumnInfo& c : s.columns) {
                    if (!iequals(c.name, column))
                        continue;
                    out.declared = c.type;
                    out.type = typeOfDeclared(c.type);
                    out.table = s.table;
                    out.info = c;
                    if (!qualifier.empty() && !iequals(s.alias, qualifier))
                        out.sql = quoteName(s.alias) + "." + quoteName(column);
                    return out;
                }
                // A qualified reference stops at the source it names even when that source lacks
                // the column; the outer scopes are not searched. An unqualified one takes the
                // first source, innermost first, that has the column.
                if (!qualifier.empty())
                    return out;
            }
        }
        // A column found in no source stays untyped and is written as the statement spelled it, so
        // SQLite reports it if it does not exist.
        return out;
    }

    Expr caseExpression()
    {
        expect("CASE");
        Expr out;
        std::string sql = "CASE";
        std::optional<Expr> base;
        // A simple CASE (CASE x WHEN ...) converts each WHEN value to compare with x, as
        // comparisons elsewhere do.
        if (!peek().is("WHEN")) {
            base = expr(0);
            sql += " " + base->sql;
        }
        Ty type = Ty::Null;
        std::string declared;
        bool any = false;
        while (accept("WHEN")) {
            Expr when = expr(0);
            if (base)
                when = comparable(when, *base);
            expect("THEN");
            Expr then = expr(0);
            sql += " WHEN " + when.sql + " THEN " + then.sql;
            // The type is the precedence winner over all THEN and ELSE branches. It starts as
            // Null, so an all-NULL CASE stays Null.
            type = any ? dominant(type, then.type) : then.type;
            // A declared type is kept only while every branch has the same one; the first
            // difference clears it for good.
            declared = any && declared != then.declared ? std::string() : then.declared;
            any = true;
            out.aggregate = out.aggregate || when.aggregate || then.aggregate;
        }
        if (!any)
            fail();
        if (accept("ELSE")) {
            Expr e = expr(0);
            sql += " ELSE " + e.sql;
            type = dominant(type, e.type);
            if (declared != e.declared)
                declared.clear();
            out.aggregate = out.aggregate || e.aggregate;
        }
        expect("END");
        out.sql = sql + " END";
        out.type = type;
        // The declared type is dropped when it does not agree with the static type, for example
        // when an Int branch has beaten a Text branch with its varchar(n).
        out.declared = type == typeOfDeclared(declared) ? declared : std::string();
        return out;
    }

    // (expr, expr, ...) of a function call at i_ ("(" included); each argument read whole.
    std::vector<Expr> arguments()
    {
        // "()" gives no arguments. Each argument is read as a full expression, so commas inside
        // nested calls or subqueries stay inside them.
        expectSymbol("(");
        std::vector<Expr> args;
        if (acceptSymbol(")"))
            return args;
        do {
            args.push_back(expr(0));
        } while (acceptSymbol(","));
        expectSymbol(")");
        return args;
    }

    static std::string joinArgs(const std::vector<Expr>& args, std::size_t from = 0)
    {
        std::string out;
        for (std::size_t k = from; k < args.size(); ++k)
            out += (k > from ? ", " : "") + args[k].sql;
        return out;
    }

    // A type name as CAST and CONVERT write it: name [(n [, s]) | (max)].
    std::string typeName()
    {
        if (!peek().isName())
            fail();
        // The type name is lower-cased and its arguments are copied token by token: "NVARCHAR ( 50
        // )" gives "nvarchar(50)", and "decimal(10,2)" gives "decimal(10, 2)". typeOfDeclared and
        // the runtime functions read this form.
        std::string type = lowerCase(t_[i_++].text);
        if (peek().isSymbol("(")) {
            const std::size_t close = closing(i_);
            std::string args;
            for (std::size_t k = i_ + 1; k < close; ++k)
                args += t_[k].isSymbol(",") ? std::string(", ") : lowerCase(t_[k].text);
            type += "(" + args + ")";
            i_ = close + 1;
        }
        return type;
    }

    // CAST and CONVERT: the value as the target type, converted as SQL Server converts it.
    Expr convert(const Expr& v, const std::string& type, const std::string& style)
    {
        Expr out;
        out.declared = type;
        out.type = typeOfDeclared(type);
        out.aggregate = v.aggregate;
        // CAST(NULL AS t) is NULL, but typed as t.
        if (v.nullLiteral) {
            out.sql = "NULL";
            return out;
        }
        const std::string base = baseType(type);
        const std::string source = v.type == Ty::DateTime ? "datetime"
            : numeric(v.type)                             ? "number"
            : v.type == Ty::Text                          ? "text"
                                                          : "";
        // A datetime conversion without a style goes through toDateTime, so a literal is checked
        // at translation and anything else by tsql_datetime.
        if (out.type == Ty::DateTime && style.empty() && (base == "datetime" || base == "datetime2")) {
            out.sql = toDateTime(v).sql;
            return out;
        }
        // Between numbers with no style, SQLite's CAST is used where it means the same: INTEGER
        // for integer types except bit, and REAL for float. A decimal is left as it is.
        if (numeric(out.type) && numeric(v.type) && style.empty()) {
            // Between numbers: SQLite's own CAST where it means the same.
            if (out.type == Ty::Int && base != "bit")
                out.sql = "CAST(" + v.sql + " AS INTEGER)";
            else if (out.type == Ty::Float)
                out.sql = "CAST(" + v.sql + " AS REAL)";
            else
                out.sql = v.sql;
            return out;
        }
        if (out.type == Ty::Binary) {
            out.sql = "CAST(" + v.sql + " AS BLOB)";
            return out;
        }
        // Every other conversion goes to tsql_convert with the target type, the value, the style
        // (or NULL) and the kind of the source ("datetime", "number", "text" or ""). CAST('12' AS
        // int), for example, becomes tsql_convert('int', '12', NULL, 'text').
        out.sql = "tsql_convert(" + quoteString(type) + ", " + v.sql + ", " + (style.empty() ? "NULL" : style) + ", "
            + quoteString(source) + ")";
        return out;
    }

    Expr functionCall()
    {
        const std::string name = t_[i_].text;
        const std::string up = upper(name);
        ++i_;
        Expr out;
        // TRY_CAST and TRY_CONVERT are translated the same as CAST and CONVERT.
        if (up == "CAST" || up == "TRY_CAST") {
            expectSymbol("(");
            Expr v = expr(0);
            expect("AS");
            const std::string type = typeName();
            expectSymbol(")");
            return convert(v, type, {});
        }
        if (up == "CONVERT" || up == "TRY_CONVERT") {
            expectSymbol("(");
            const std::string type = typeName();
            expectSymbol(",");
            Expr v = expr(0);
            std::string style;
            if (acceptSymbol(","))
                style = expr(0).sql;
            expectSymbol(")");
            return convert(v, type, style);
        }
        if (up == "DATEADD" || up == "DATEDIFF" || up == "DATEPART" || up == "DATENAME") {
            expectSymbol("(");
            // The date part is a name or a string and is passed through quoted: DATEADD(day, 1, d)
            // becomes dateadd('day', 1, d).
            if (!(peek().isName() || peek().kind == Token::Kind::String))
                fail();
            const std::string part = t_[i_++].text;
            std::vector<Expr> args;
            while (acceptSymbol(","))
                args.push_back(expr(0));
            expectSymbol(")");
            // For DATEDIFF, DATEPART and DATENAME every text literal is a date and is converted
            // now. For DATEADD only the date (the second argument after the part) is, because the
            // first is a number.
            for (Expr& a : args)
                if (a.literal && up != "DATEADD")
                    a = toDateTime(a);
            if (up == "DATEADD" && args.size() == 2 && args[1].literal)
                args[1] = toDateTime(args[1]);
            const std::string fn = up == "DATEADD" ? "dateadd"
                : up == "DATEDIFF"                 ? "datediff"
                : up == "DATEPART"                 ? "tsql_datepart"
                                                   : "datename";
            out.sql = fn + "(" + quoteString(part) + (args.empty() ? "" : ", ") + joinArgs(args) + ")";
            out.type = up == "DATEADD" ? Ty::DateTime : up == "DATENAME" ? Ty::Text : Ty::Int;
            out.declared = up == "DATEADD" ? "datetime" : "";
            for (const Expr& a : args)
                out.aggregate = out.aggregate || a.aggregate;
            return out;
        }
        static const char* const aggregates[] = {"COUNT", "COUNT_BIG", "SUM", "AVG", "MIN", "MAX", "STDEV", "VAR"};
        const bool aggregate
            = std::any_of(std::begin(aggregates), std::end(aggregates), [&](const char* a) { return up == a; });
        if (aggregate) {
            expectSymbol("(");
            std::string inner;
            Expr arg;
            // COUNT(*) and COUNT_BIG(*) keep the star. Other aggregates take one argument,
            // optionally after DISTINCT or ALL, with ALL dropped.
            if ((up == "COUNT" || up == "COUNT_BIG") && acceptSymbol("*")) {
                inner = "*";
            } else {
                const bool distinct = accept("DISTINCT");
                if (!distinct)
                    accept("ALL");
                arg = expr(0);
                inner = (distinct ? "DISTINCT " : "") + arg.sql;
            }
            expectSymbol(")");
            const std::string fn = up == "COUNT_BIG" ? "count" : up == "STDEV" ? "tsql_stdev" : lowerCase(up);
            out.sql = fn + "(" + inner + ")";
            out.aggregate = true;
            if (up == "COUNT" || up == "COUNT_BIG") {
                out.type = Ty::Int;
                out.declared = up == "COUNT" ? "int" : "bigint";
            } else if (up == "MIN" || up == "MAX") {
                out.type = arg.type;
                out.declared = arg.declared;
            } else if (up == "SUM") {
                // SUM keeps Int and Decimal, giving numeric(38, scale) for decimals, and is Float
                // for anything else.
                out.type = arg.type == Ty::Int ? Ty::Int : arg.type == Ty::Decimal ? Ty::Decimal : Ty::Float;
                out.declared = arg.type == Ty::Decimal ? std::string("numeric(38, ") + scaleOf(arg.declared) + ")"
                                                       : std::string();
            } else if (up == "AVG" && arg.type == Ty::Int) {
                out.sql = "CAST(avg(" + inner + ") AS INTEGER)";
                out.type = Ty::Int;
            } else {
                out.type = Ty::Float;
            }
            // An OVER clause turns the aggregate into a window function; windowClause then clears
            // the aggregate flag, so the query is not treated as grouped.
            windowClause(out);
            return out;
        }
        std::vector<Expr> args = arguments();
        // A missing argument raises SQL Server's 174 with the count needed. Extra arguments are
        // passed on unchecked.
        const auto arg = [&](std::size_t k) -> const Expr& {
            if (k >= args.size())
                throw SqlError(
                    174, "The " + lowerCase(up) + " function requires " + std::to_string(k + 1) + " argument(s).");
            return args[k];
        };
        for (const Expr& a : args)
            out.aggregate = out.aggregate || a.aggregate;
        struct Simple {
            const char* tsql;
            const char* sqlite;
            Ty type;
        };
        // Functions that translate one-for-one: a SQLite or runtime function given the same
        // arguments in the same order. An Unknown result type means "the first argument's type",
        // as with ABS and ROUND.
        static const Simple simple[] = {
            {"LEN", "tsql_len", Ty::Int},
            {"LEFT", "tsql_left", Ty::Text},
            {"RIGHT", "tsql_right", Ty::Text},
            {"SUBSTRING", "tsql_substring", Ty::Text},
            {"CHARINDEX", "tsql_charindex", Ty::Int},
            {"REPLACE", "replace", Ty::Text},
            {"UPPER", "upper", Ty::Text},
            {"LOWER", "lower", Ty::Text},
            {"LTRIM", "ltrim", Ty::Text},
            {"RTRIM", "rtrim", Ty::Text},
            {"TRIM", "trim", Ty::Text},
            {"REVERSE", "reverse", Ty::Text},
            {"NEWID", "tsql_newid", Ty::Text},
            {"YEAR", "tsql_year", Ty::Int},
            {"MONTH", "tsql_month", Ty::Int},
            {"DAY", "tsql_day", Ty::Int},
            {"GETDATE", "getdate", Ty::DateTime},
            {"GETUTCDATE", "getdate", Ty::DateTime},
            {"SYSDATETIME", "getdate", Ty::DateTime},
            {"SPACE", "tsql_space", Ty::Text},
            {"REPLICATE", "tsql_replicate", Ty::Text},
            {"STR", "tsql_str", Ty::Text},
            {"RAND", "tsql_rand", Ty::Float},
            {"ISNUMERIC", "tsql_isnumeric", Ty::Int},
            {"SQUARE", "tsql_square", Ty::Float},
            {"ABS", "abs", Ty::Unknown},
            {"ROUND", "round", Ty::Unknown},
            {"FLOOR", "floor", Ty::Unknown},
            {"CEILING", "ceil", Ty::Unknown},
            {"POWER", "power", Ty::Float},
            {"SQRT", "sqrt", Ty::Float},
            {"SIGN", "sign", Ty::Unknown},
            {"ASCII", "unicode", Ty::Int},
            {"UNICODE", "unicode", Ty::Int},
            {"CHAR", "char", Ty::Text},
            {"NCHAR", "char", Ty::Text},
            {"OBJECT_ID", "object_id", Ty::Int},
            {"DB_ID", "db_id", Ty::Int},
            {"DB_NAME", "db_name", Ty::Text},
            {"SERVERPROPERTY", "serverproperty", Ty::Text},
            {"SCOPE_IDENTITY", "last_insert_rowid", Ty::Int},
            {"ROW_NUMBER", "row_number", Ty::Int},
            {"RANK", "rank", Ty::Int},
            {"DENSE_RANK", "dense_rank", Ty::Int},
            {"NTILE", "ntile", Ty::Int},
        };
        for (const Simple& s : simple) {
            if (up != s.tsql)
                continue;
            out.sql = std::string(s.sqlite) + "(" + joinArgs(args) + ")";
            out.type = s.type;
            if (s.type == Ty::Unknown && !args.empty())
                out.type = args[0].type;
            if (s.type == Ty::DateTime)
                out.declared = "datetime";
            // YEAR, MONTH and DAY of a text literal convert it to a datetime first, so a bad date
            // fails at translation.
            if ((up == "YEAR" || up == "MONTH" || up == "DAY") && !args.empty() && args[0].literal)
                out.sql = std::string(s.sqlite) + "(" + toDateTime(args[0]).sql + ")";
            windowClause(out);
            return out;
        }
        if (up == "DATALENGTH") {
            // The bytes the value takes in its type: two a UTF-16 unit for nvarchar, a byte a
            // character for varchar, a fixed size for numbers and datetimes.
            const Expr a = arg(0);
            // The base type is read upper-cased from the declared type. A value with no declared
            // type falls to tsql_datalength counting one byte per unit.
            const std::string d = upper(a.declared.substr(0, a.declared.find('(')));
            int fixed = 0;
            if (d == "INT" || d == "REAL" || d == "SMALLDATETIME")
                fixed = 4;
            else if (d == "BIGINT" || d == "FLOAT" || d == "DATETIME" || d == "MONEY")
                fixed = 8;
            else if (d == "SMALLINT")
                fixed = 2;
            else if (d == "TINYINT" || d == "BIT")
                fixed = 1;
            else if (d == "DECIMAL" || d == "NUMERIC") {
                const auto open = a.declared.find('(');
                // A decimal's storage size follows its precision: up to 9 digits take 5 bytes, up
                // to 19 take 9, up to 28 take 13, and more take 17. Without a precision, 18 is
                // used, giving 9. decimal(10, 2), for example, takes 9.
                const int precision = open == std::string::npos ? 18 : std::atoi(a.declared.c_str() + open + 1);
                fixed = precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
            }
            // A fixed size still keeps NULL for a NULL value, as DATALENGTH does.
            if (fixed)
                out.sql = "CASE WHEN " + a.sql + " IS NULL THEN NULL ELSE " + std::to_string(fixed) + " END";
            else
                out.sql = "tsql_datalength(" + a.sql + ", "
                    + (d == "NVARCHAR" || d == "NCHAR" || d == "NTEXT" || d == "SYSNAME" ? "2" : "1") + ")";
            out.type = Ty::Int;
            return out;
        }
        if (up == "ISNULL") {
            Expr a = arg(0), b = arg(1);
            // A datetime first argument converts the replacement, so ISNULL(d, '...') stores a
            // datetime.
            if (a.type == Ty::DateTime)
                b = toDateTime(b);
            out.sql = "ifnull(" + a.sql + ", " + b.sql + ")";
            // The result has the first argument's type unless that is Null, when it takes the
            // second's. An Unknown first argument keeps the result Unknown even when the second is
            // known.
            out.type = a.type == Ty::Null || a.type == Ty::Unknown ? b.type : a.type;
            out.declared = a.type == Ty::Null ? b.declared : a.declared;
            if (a.type == Ty::Unknown && b.type != Ty::Unknown)
                out.type = Ty::Unknown;
            return out;
        }
        if (up == "COALESCE") {
            Ty type = Ty::Null;
            for (const Expr& a : args)
                type = dominant(type, a.type);
            out.sql = "coalesce(" + joinArgs(args) + ")";
            out.type = type;
            return out;
        }
        if (up == "NULLIF") {
            out.sql = "nullif(" + arg(0).sql + ", " + comparable(arg(1), arg(0)).sql + ")";
            out.type = arg(0).type;
            out.declared = arg(0).declared;
            return out;
        }
        if (up == "IIF") {
            out.sql = "CASE WHEN " + arg(0).sql + " THEN " + arg(1).sql + " ELSE " + arg(2).sql + " END";
            out.type = dominant(arg(1).type, arg(2).type);
            return out;
        }
        if (up == "CONCAT") {
            std::string sql;
            for (const Expr& a : args)
                sql += (sql.empty() ? "" : " || ") + ("ifnull(" + a.sql + ", '')");
            // T-SQL's CONCAT treats NULL as an empty text, while SQLite's || gives NULL, so each
            // argument is wrapped in ifnull(..., ''). CONCAT() with no arguments gives ''.
            out.sql = "(" + (sql.empty() ? std::string("''") : sql) + ")";
            out.type = Ty::Text;
            return out;
        }
        if (up == "QUOTENAME") {
            // Only the one-argument form is translated: the value in brackets with each ']'
            // doubled, done at run time. Further arguments are not used.
            out.sql = "('[' || replace(" + arg(0).sql + ", ']', ']]') || ']')";
            out.type = Ty::Text;
            return out;
        }
        // An unknown function is passed to SQLite under its lower-cased name with its arguments
        // translated. It stays Unknown and may be followed by OVER.
        out.sql = lowerCase(name) + "(" + joinArgs(args) + ")";
        windowClause(out);
        return out;
    }

    static std::string scaleOf(const std::string& declared)
    {
        // The number after the first comma of a declared type: "numeric(10, 2)" gives "2". A type
        // without a comma gives "0".
        const auto comma = declared.find(',');
        if (comma == std::string::npos)
            return "0";
        return std::to_string(std::atoi(declared.c_str() + comma + 1));
    }

    // OVER ([PARTITION BY ...] [ORDER BY ...] [ROWS ...]) after a function.
    void windowClause(Expr& out)
    {
        if (!accept("OVER"))
            return;
        if (!peek().isSymbol("("))
            fail();
        const std::size_t close = closing(i_);
        ++i_;
        std::string sql = " OVER (";
        within(close, [&] {
            if (accept("PARTITION")) {
                expect("BY");
                sql += "PARTITION BY " + expressionList();
            }
            if (accept("ORDER")) {
                expect("BY");
                // " OVER (" is seven characters, so a longer text means PARTITION BY was written
                // and a space must come before ORDER BY.
                sql += std::string(sql.size() > 7 ? " " : "") + "ORDER BY " + orderItems();
            }
            // Anything else in the parentheses, such as a ROWS frame, is copied token by token
            // with spaces between.
            while (!atEnd())
                sql += " " + t_[i_++].text;
            return 0;
        });
        i_ = close + 1;
        out.sql += sql + ")";
        out.aggregate = false;
    }

    // ---- writing to typed columns -----------------------------------------------------------

    // `v` as the value stored in column `c`: converted as SQL Server converts it, or refused.
    std::string convertFor(const Expr& v, const ColumnInfo& c)
    {
        // NULL and DEFAULT are stored as they are, in any column.
        if (v.nullLiteral || v.defaultKeyword)
            return v.sql;
        const Ty target = typeOfDeclared(c.type);
        const bool bareParameter = v.parameter > 0 && v.sql == "?" + std::to_string(v.parameter);
        // A bare parameter is converted when it is bound: the column's declared type is recorded
        // for its number in the context, unless the type is Unknown.
        if (bareParameter) {
            // The driver's value is converted when it is bound.
            if (target != Ty::Unknown)
                ctx_.parameterTypes[v.parameter] = c.type;
            return v.sql;
        }
        switch (target) {
        case Ty::DateTime:
            return toDateTime(v).sql;
        case Ty::Text: {
            // Only nvarchar(n) and nchar(n) are checked here; every other text column is left to
            // the column's own length constraint.
            const std::size_t bound = unicodeBound(c.type);
            if (bound == 0)
                return v.sql;
            if (v.literal) {
                // A literal is measured now in UTF-16 units, and one that is too long fails at
                // translation with 8152 and state 22001.
                if (utf16Length(*v.literal) > bound)
                    throw SqlError(8152, "String or binary data would be truncated.", "22001");
                return v.sql;
            }
            if (v.type == Ty::Text && !v.declared.empty()) {
                const std::size_t from = unicodeBound(v.declared);
                const std::string vb = baseType(v.declared);
                // A value declared nvarchar(m) with m at most the bound always fits and needs no
                // check.
                if (from > 0 && from <= bound)
                    return v.sql;
                if ((vb == "varchar" || vb == "char") && v.declared.find("max") == std::string::npos)
                    return v.sql; // counted in characters already, by the column's own check
            }
            if (numeric(v.type) || v.type == Ty::DateTime)
                return v.sql;
            // Anything that may still be too long (an untyped value, a wider nvarchar,
            // nvarchar(max) or varchar(max)) is checked when the statement runs. A value declared
            // nvarchar(100) written to nvarchar(50) becomes tsql_fit(v, 50).
            return "tsql_fit(" + v.sql + ", " + std::to_string(bound) + ")";
        }
        case Ty::Int:
        case Ty::Decimal:
        case Ty::Float: {
            const auto kind = numberKindOf(c.type);
            if (numeric(v.type)) {
                // A non-integer number stored in an integer column is cast to INTEGER. A bit
                // column is left out and given its value unchanged.
                if (target == Ty::Int && v.type != Ty::Int && baseType(c.type) != "bit")
                    return "CAST(" + v.sql + " AS INTEGER)";
                return v.sql;
            }
            if (v.literal && kind) {
                // A text literal for a number: converted now, or refused now.
                std::string s = *v.literal;
                // Leading and trailing spaces and tabs are trimmed, then one sign, digits and, for
                // non-integer columns only, a single point are accepted. ' 4.5 ' is accepted for a
                // decimal column but refused for an int column.
                const auto a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
                s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
                const bool integer = target == Ty::Int;
                std::size_t k = (s.size() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
                bool digits = false, point = false, ok = true;
                for (; k < s.size(); ++k) {
                    if (std::isdigit(static_cast<unsigned char>(s[k])))
                        digits = true;
                    else if (s[k] == '.' && !point && !integer)
                        point = true;
                    else
                        ok = false;
                }
                // A bit column also takes 'true' and 'false', in any case, stored as 1 and 0.
                if (baseType(c.type) == "bit" && (iequals(s, "true") || iequals(s, "false")))
                    return iequals(s, "true") ? "1" : "0";
                // A refused text fails now: 245 for an integer column, naming the value, and 8114
                // for other numbers, both with state 22018.
                if (!ok || !digits) {
                    if (integer)
                        throw SqlError(245,
                            "Conversion failed when converting the varchar value '" + *v.literal + "' to data type "
                                + baseType(c.type) + ".",
                            "22018");
                    throw SqlError(8114, "Error converting data type varchar to " + baseType(c.type) + ".", "22018");
                }
                // An accepted literal, like any value whose type is not a number, goes to
                // tsql_number with the column's base type. '42' for an int column becomes
                // tsql_number('42', 'int').
                return "tsql_number(" + v.sql + ", " + quoteString(baseType(c.type)) + ")";
            }
            return "tsql_number(" + v.sql + ", " + quoteString(baseType(c.type)) + ")";
        }
        default:
            // Binary columns and columns of Unknown type take the value as it is.
            return v.sql;
        }
    }

    // ---- INSERT ---------------------------------------------------------------------------

    // The table (or the base table of a view) a statement writes, as the catalogue describes it.
    struct Target {
        // For a table, only ref and info are set. For a view, info is the view's own catalogue row
        // and the base fields describe the table it writes to.
        TableRef ref;
        TableInfo info;
        // For a view: its base table, and per view column the base column it shows ("" for an expression).
        std::optional<TableRef> baseRef;
        TableInfo baseInfo;
        std::vector<std::string> baseColumns;
        std::string viewSelect; // the view's query with the base table's rowid first
        std::string alias;
    };

    Target writeTarget(const std::vector<std::string>& parts)
    {
        return writeTarget(resolveTableName(parts, ctx_), parts.back());
    }

    Target writeTarget(const TableRef& ref, const std::string& spelled)
    {
        Target t;
        t.ref = ref;
        // msdb's history tables are tables; the sys views and INFORMATION_SCHEMA are not.
        if (t.ref.catalog && t.ref.schema != "msdb")
            throw SqlError(259, "Ad hoc updates to system catalogs are not allowed.");
        auto info = lookupTable(t.ref);
        // A table the catalogue does not know fails as an invalid object under the name as the
        // statement spelled it.
        if (!info)
            throw errors::invalidObject(spelled);
        t.info = *info;
        // The catalogue's spelling of the name replaces the statement's, so the SQL and later name
        // comparisons use the stored form.
        t.ref.name = info->name.empty() ? t.ref.name : info->name;
        if (info->view)
            throughView(t);
        return t;
    }

    // A view written through: it must show one table's rows without grouping them.
    void throughView(Target& t)
    {
        // Each view along a chain of views over views adds one level, and the chain may be at most
        // 8 views deep. The nested writeTarget runs on this translator, so viewDepth_ counts the
        // whole chain.
        if (++viewDepth_ > 8)
            throw SqlError(
                217, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
        const Tokens v = tokenize(t.info.viewText);
        std::size_t k = 0;
        // CREATE [OR ALTER] VIEW name [(cols)] AS query
        while (k < v.size() && !v[k].is("VIEW"))
            ++k;
        int depth = 0;
        for (; k < v.size(); ++k) {
            if (v[k].isSymbol("("))
                ++depth;
            else if (v[k].isSymbol(")"))
                --depth;
            else if (depth == 0 && v[k].is("AS"))
                break;
        }
        if (k >= v.size())
            throw errors::invalidObject(t.info.name);
        // A separate translator reads the view's query with the same context, the rowid first, and
        // one empty scope. Its SQL becomes the source of viewRows.
        Translator sub(v, ctx_);
        sub.viewDepth_ = viewDepth_;
        sub.end_ = v.size() - 1;
        sub.i_ = k + 1;
        sub.scopes_.emplace_back();
        Query q = sub.query(v.size() - 1, nullptr, true);
        if (!q.updatable) {
            if (q.notUpdatable == 4403)
                throw SqlError(4403,
                    "Cannot update the view or function '" + t.info.name
                        + "' because it contains aggregates, or a DISTINCT or GROUP BY clause, or PIVOT or UNPIVOT "
                          "operator.");
            throw SqlError(4405,
                "View or function '" + t.info.name
                    + "' is not updatable because the modification affects multiple base tables.");
        }
        // The base table is the view query's single source.
        const Tokens& vt = v;
        // The base table's name is read from the tokens after the view query's first top-level
        // FROM, as a dotted name. Since the query is updatable, that FROM names exactly one base
        // table.
        std::size_t from = sub.findTop(k + 1, v.size() - 1, {"FROM"});
        std::size_t p = from + 1;
        std::vector<std::string> parts{vt[p].text};
        ++p;
        while (p + 1 < vt.size() && vt[p].isSymbol(".")) {
            if (vt[p + 1].isSymbol(".")) {
                parts.emplace_back();
                ++p;
                continue;
            }
            parts.push_back(vt[p + 1].text);
            p += 2;
        }
        // The base name is resolved as a write target in its turn, so a view over a view ends at
        // the innermost table.
        Target base = writeTarget(parts);
        if (base.baseRef) {
            // A view over a view: write through to the innermost table.
            t.baseRef = base.baseRef;
            t.baseInfo = base.baseInfo;
        } else {
            t.baseRef = base.ref;
            t.baseInfo = base.info;
        }
        t.viewSelect = q.sql;
        // Each view column records the base column it shows, or "" for an expression, which
        // baseColumnOf refuses with 4406.
        for (std::size_t c = 0; c < q.items.size(); ++c)
            t.baseColumns.push_back(q.items[c].column);
        --viewDepth_;
    }

    // The rows of a view that a condition selects, as a subquery of their base table's rowids.
    std::string viewRows(const Target& t, const std::string& where)
    {
        // The view's query is renamed to the view's own column names behind "tsq_rowid" and
        // aliased by the view's name, so the condition can name the view's columns, plain or
        // qualified by the view. Only the base rowids of the matching rows come out.
        std::string cols = "\"tsq_rowid\"";
        for (const ColumnInfo& c : t.info.columns)
            cols += ", " + quoteName(c.name);
        return "(WITH \"tsq_view\"(" + cols + ") AS (" + t.viewSelect + ") SELECT \"tsq_rowid\" FROM \"tsq_view\" AS "
            + quoteName(t.info.name) + (where.empty() ? "" : " WHERE " + where) + ")";
    }

    // A view column's base column, for writing.
    const ColumnInfo& baseColumnOf(const Target& t, const std::string& viewColumn)
    {
        // Finds the view column by name, case-insensitively, and returns the base table's row for
        // the column it shows. When no view column of that name maps to a base column, the error
        // is 207.
        for (std::size_t k = 0; k < t.info.columns.size(); ++k) {
            if (!iequals(t.info.columns[k].name, viewColumn))
                continue;
            if (k >= t.baseColumns.size() || t.baseColumns[k].empty())
                throw SqlError(4406,
                    "Update or insert of view or function '" + t.info.name
                        + "' failed because it contains a derived or constant field.");
            if (const ColumnInfo* c = t.baseInfo.column(t.baseColumns[k]))
                return *c;
        }
        throw SqlError(207, "Invalid column name '" + viewColumn + "'.", "42S22");
    }

    std::string insertStatement(const std::string& with)
    {
        expect("INSERT");
        accept("INTO");
        const std::vector<std::string> parts = dottedName();
        Target t = writeTarget(parts);
        skipTableHints();
        const bool view = t.baseRef.has_value();
        const TableInfo& table = view ? t.baseInfo : t.info;
        const TableRef& ref = view ? *t.baseRef : t.ref;
        // If the table has several identity columns, the last one is used.
        const ColumnInfo* identity = nullptr;
        for (const ColumnInfo& c : table.columns)
            if (c.identity)
                identity = &c;
        // Explicit identity values are allowed only for the table named in the session's
        // IDENTITY_INSERT setting, compared as "schema.name" case-insensitively.
        const bool identityInsert
            = identity && lowerCase(ref.schema + "." + ref.name) == lowerCase(ctx_.identityInsert);
        std::vector<ColumnInfo> targets;
        if (peek().isSymbol("(")) {
            ++i_;
            do {
                if (!peek().isName())
                    fail();
                const std::string name = t_[i_++].text;
                // Through a view, each listed name is a view column mapped to its base column. For
                // a table it is looked up directly, and an unknown name is 207.
                const ColumnInfo* c = view ? &baseColumnOf(t, name) : table.column(name);
                if (!c)
                    throw SqlError(207, "Invalid column name '" + name + "'.", "42S22");
                if (c->identity && !identityInsert)
                    throw SqlError(544,
                        "Cannot insert explicit value for identity column in table '" + table.name
                            + "' when IDENTITY_INSERT is set to OFF.",
                        "23000");
                targets.push_back(*c);
            } while (acceptSymbol(","));
            expectSymbol(")");
        } else {
            // Without a column list, the target columns are every non-identity column, or every
            // view column mapped to its base column. An IDENTITY_INSERT that is ON then raises
            // 8101, as SQL Server does.
            if (identityInsert)
                throw SqlError(8101,
                    "An explicit value for the identity column in table '" + table.name
                        + "' can only be specified when a column list is used and IDENTITY_INSERT is ON.");
            if (view) {
                for (const ColumnInfo& c : t.info.columns)
                    targets.push_back(baseColumnOf(t, c.name));
            } else {
                for (const ColumnInfo& c : table.columns)
                    if (!c.identity)
                        targets.push_back(c);
            }
        }
        if (peek().is("OUTPUT"))
            throw unsupported("INSERT ... OUTPUT");
        std::string source;
        std::vector<ColumnInfo> written = targets;
        if (accept("DEFAULT")) {
            expect("VALUES");
            return with + "INSERT INTO " + ref.sql() + " DEFAULT VALUES";
        }
        if (accept("VALUES")) {
            std::vector<std::vector<Expr>> rows;
            do {
                if (!peek().isSymbol("("))
                    fail();
                std::vector<Expr> row = arguments();
                // Each row must have exactly one value per target column. Fewer values raise 109
                // and more raise 110, each with SQL Server's message.
                if (row.size() != targets.size())
                    throw SqlError(row.size() < targets.size() ? 109 : 110,
                        std::string("There are ") + (row.size() < targets.size() ? "more" : "fewer")
                            + " columns in the INSERT statement than values specified in the VALUES clause. The "
                              "number of values in the VALUES clause must match the number of columns specified in "
                              "the INSERT statement.");
                rows.push_back(std::move(row));
            } while (acceptSymbol(","));
            // DEFAULT in a single row: the column takes its default.
            if (rows.size() == 1) {
                std::vector<Expr> kept;
                written.clear();
                for (std::size_t k = 0; k < targets.size(); ++k)
                    if (!rows[0][k].defaultKeyword) {
                        kept.push_back(rows[0][k]);
                        written.push_back(targets[k]);
                    }
                rows[0] = kept;
                if (kept.empty())
                    return with + "INSERT INTO " + ref.sql() + " DEFAULT VALUES";
            }
            source = "VALUES ";
            for (std::size_t r = 0; r < rows.size(); ++r) {
                source += r ? ", (" : "(";
                for (std::size_t k = 0; k < rows[r].size(); ++k) {
                    if (rows[r][k].defaultKeyword)
                        throw unsupported("DEFAULT in a VALUES list of several rows");
                    // Each value is converted for its column, so literals can fail now and other
                    // values are checked when the statement runs. written follows the dropped
                    // DEFAULTs, so the values and columns stay aligned.
                    source += (k ? ", " : "") + convertFor(rows[r][k], written[k]);
                }
                source += ")";
            }
        } else if (peek().is("SELECT") || peek().is("WITH") || peek().isSymbol("(")) {
            // INSERT ... SELECT passes the target columns down, so each item of the select list is
            // converted for the column at its position.
            Query q = query(end_, &targets, false);
            source = q.sql;
        } else {
            fail();
        }
        std::string cols;
        for (const ColumnInfo& c : written)
            cols += (cols.empty() ? "" : ", ") + quoteName(c.name);
        // The column list is always written out, so the values map to columns by position in the
        // order read.
        return with + "INSERT INTO " + ref.sql() + "(" + cols + ") " + source;
    }

    // ---- UPDATE and DELETE ------------------------------------------------------------------

    // Takes the statement's target out of its FROM list (SQLite's UPDATE FROM must not list it
    // again); inner joins around it become conditions. Returns the target's alias, if any.
    std::string takeTarget(std::vector<FromItem>& items, const std::string& targetName, const Target& t,
        std::vector<std::string>& conditions, bool& found)
    {
        found = false;
        for (std::size_t a = 0; a < items.size(); ++a) {
            FromItem& item = items[a];
            for (std::size_t b = 0; b < item.size(); ++b) {
                const Source& s = item[b].source;
                // A source matches by its alias, or by table when it is the same catalogue table
                // in the same schema and is either unaliased or named as the table. The alias
                // returned is "" when it is just the table's own name, so no AS is written for it.
                const bool byAlias = iequals(s.alias, targetName);
                const bool byTable = s.ref && iequals(s.table, t.info.name) && s.ref->schema == t.ref.schema
                    && (iequals(s.alias, s.table) || iequals(targetName, s.table));
                if (!byAlias && !byTable)
                    continue;
                found = true;
                const std::string alias = iequals(s.alias, t.info.name) ? std::string() : s.alias;
                // The chain the target stands in is broken up: each other source becomes a FROM
                // item of its own, and every ON condition goes to WHERE. For UPDATE o SET ... FROM
                // Orders o JOIN Cust c ON c.id = o.cid, this leaves FROM Cust c with c.id = o.cid
                // as a condition. Outer joins are refused, because as conditions they would lose
                // their outer rows.
                if (item.size() > 1) {
                    for (const Joined& j : item)
                        if (!j.join.empty() && j.join != "JOIN" && j.join != "CROSS JOIN")
                            throw unsupported("an outer join to the table an UPDATE or DELETE changes");
                    // Every source of the chain becomes a FROM item of its own; the ON conditions go to WHERE.
                    std::vector<FromItem> flat;
                    for (std::size_t k = 0; k < item.size(); ++k) {
                        if (!item[k].on.empty())
                            conditions.push_back(item[k].on);
                        if (k == b)
                            continue;
                        Joined j = item[k];
                        j.join.clear();
                        j.on.clear();
                        flat.push_back({j});
                    }
                    items.erase(items.begin() + std::ptrdiff_t(a));
                    items.insert(items.begin() + std::ptrdiff_t(a), flat.begin(), flat.end());
                } else {
                    items.erase(items.begin() + std::ptrdiff_t(a));
                }
                return alias;
            }
        }
        return {};
    }

    std::string updateStatement(const std::string& with)
    {
        expect("UPDATE");
        // UPDATE TOP is refused before anything else is read.
        if (peek().is("TOP"))
            throw unsupported("UPDATE TOP");
        const std::vector<std::string> targetParts = dottedName();
        skipTableHints();
        if (!peek().is("SET"))
            fail();
        const std::size_t setAt = i_;
        const std::size_t fromAt = findTop(setAt, end_, {"FROM"});
        const std::size_t whereAt = findTop(setAt, end_, {"WHERE"});
        const std::size_t optionAt = findTop(setAt, end_, {"OPTION"});
        scopes_.emplace_back();
        struct Pop {
            std::vector<std::vector<Source>>& s;
            ~Pop() { s.pop_back(); }
        } pop{scopes_};
        std::vector<FromItem> items;
        // The FROM list is read first, into this statement's scope, so the target name can be
        // found among its aliases before the SET clause is read.
        if (fromAt < end_) {
            i_ = fromAt + 1;
            const std::size_t fromEnd = std::min(whereAt, optionAt);
            items = within(fromEnd, [&] { return fromItems(); });
            if (i_ != fromEnd)
                fail();
        }
        // The target: an alias of the FROM list, or the table named.
        std::string alias;
        bool inFrom = false;
        std::optional<TableRef> aliased;
        // A one-part target that is an alias in the FROM list, other than a table's own name,
        // means the table behind that alias.
        if (targetParts.size() == 1)
            for (const Source& s : scopes_.back())
                if (iequals(s.alias, targetParts[0]) && s.ref && !iequals(s.alias, s.table))
                    aliased = s.ref;
        Target t = aliased ? writeTarget(*aliased, targetParts.back()) : writeTarget(targetParts);
        std::vector<std::string> conditions;
        // The target is taken out of the FROM list only when there is one; without a FROM list
        // there is nothing to remove.
        if (!items.empty())
            alias = takeTarget(items, targetParts.back(), t, conditions, inFrom);
        const bool view = t.baseRef.has_value();
        // The target joins the scope under the name the statement uses.
        Source self;
        self.alias = alias.empty() ? (view ? t.info.name : t.ref.name) : alias;
        self.table = t.info.name;
        self.ref = t.ref;
        self.columns = t.info.columns;
        self.known = true;
        // The target goes first in the scope, so an unqualified column in SET or WHERE resolves to
        // it before any joined source.
        scopes_.back().insert(scopes_.back().begin(), self);
        // SET assignments; through a view, its column names in the values are the base table's.
        if (view) {
            viewName_ = t.info.name;
            for (std::size_t k = 0; k < t.info.columns.size() && k < t.baseColumns.size(); ++k)
                if (!t.baseColumns[k].empty())
                    viewColumns_[upper(t.info.columns[k].name)] = t.baseColumns[k];
        }
        struct ClearViewColumns {
            std::map<std::string, std::string>& m;
            ~ClearViewColumns() { m.clear(); }
        } clearViewColumns{viewColumns_};
        i_ = setAt + 1;
        const std::size_t setEnd = std::min({fromAt, whereAt, optionAt});
        std::string sets = within(setEnd, [&] {
            std::string out;
            do {
                // SET @v = ... is refused.
                if (peek().text.starts_with("@"))
                    throw unsupported("assigning a variable in an UPDATE");
                std::vector<std::string> col = dottedName();
                // Any qualifier on the assigned column is dropped; only its last part names the
                // column.
                const std::string name = col.back();
                std::string op;
                if (peek().kind == Token::Kind::Symbol
                    && (peek().text == "=" || peek().text == "+=" || peek().text == "-=" || peek().text == "*="
                        || peek().text == "/="))
                    op = t_[i_++].text;
                else
                    fail();
                Expr value = expr(0);
                const ColumnInfo* c = view ? &baseColumnOf(t, name) : t.info.column(name);
                if (!c)
                    throw SqlError(207, "Invalid column name '" + name + "'.", "42S22");
                if (c->identity)
                    throw SqlError(8102, "Cannot update identity column '" + c->name + "'.");
                // A compound assignment is expanded with the column as the left operand, typed
                // from the catalogue: x += 1 becomes x = ("x" + 1) for a number and x = ("x" ||
                // ...) for a text.
                if (op != "=") {
                    Expr current;
                    current.sql = quoteName(c->name);
                    current.type = typeOfDeclared(c->type);
                    current.declared = c->type;
                    value = op == "+=" ? additive(current, "+", value) : additive(current, op.substr(0, 1), value);
                }
                // The value is converted for the column it is stored in, so literals are checked
                // now. Through a view, the column assigned is the base column.
                out += (out.empty() ? "" : ", ") + quoteName(c->name) + " = " + convertFor(value, *c);
            } while (acceptSymbol(","));
            return out;
        });
        if (i_ != setEnd)
            fail();
        // The WHERE of a view update is evaluated by viewRows against the view's own columns, so
        // the mapping is dropped before WHERE is read.
        viewColumns_.clear(); // the condition reads the view's own columns
        std::string where;
        if (whereAt < end_) {
            i_ = whereAt + 1;
            where = within(optionAt, [&] { return expr(0).sql; });
            if (i_ != optionAt)
                fail();
        }
        // The ON conditions from a broken-up join are joined to the WHERE with AND, each new
        // condition wrapping the previous result.
        for (const std::string& c : conditions)
            where = where.empty() ? c : "(" + c + ") AND (" + where + ")";
        if (optionAt < end_) {
            i_ = optionAt;
            optionClause();
        }
        i_ = end_;
        if (view) {
            if (!items.empty())
                throw unsupported("UPDATE of a view with a FROM list");
            // Through a view, the base table is updated for the rowids of the view rows the
            // condition selects.
            return with + "UPDATE " + t.baseRef->sql() + " SET " + sets + " WHERE rowid IN " + viewRows(t, where);
        }
        std::string sql
            = with + "UPDATE " + t.ref.sql() + (alias.empty() ? "" : " AS " + quoteName(alias)) + " SET " + sets;
        if (!items.empty())
            sql += " FROM " + fromSql(items);
        if (!where.empty())
            sql += " WHERE " + where;
        return sql;
    }

    std::string deleteStatement(const std::string& with)
    {
        expect("DELETE");
        if (peek().is("TOP"))
            throw unsupported("DELETE TOP");
        accept("FROM");
        const std::vector<std::string> targetParts = dottedName();
        skipTableHints();
        const std::size_t fromAt = findTop(i_, end_, {"FROM"});
        const std::size_t whereAt = findTop(i_, end_, {"WHERE"});
        const std::size_t optionAt = findTop(i_, end_, {"OPTION"});
        // After the target, only FROM, WHERE, OPTION or the end may follow; any other token is a
        // syntax error there.
        if (i_ != std::min({fromAt, whereAt, optionAt, end_}))
            fail();
        scopes_.emplace_back();
        struct Pop {
            std::vector<std::vector<Source>>& s;
            ~Pop() { s.pop_back(); }
        } pop{scopes_};
        std::vector<FromItem> items;
        if (fromAt < end_) {
            i_ = fromAt + 1;
            const std::size_t fromEnd = std::min(whereAt, optionAt);
            items = within(fromEnd, [&] { return fromItems(); });
            if (i_ != fromEnd)
                fail();
        }
        // DELETE alias FROM T alias ...: the target is the table behind the alias.
        std::string qualifier;
        std::optional<TableRef> aliased;
        // DELETE alias FROM T alias: a one-part target that is an alias in the FROM list means
        // that alias's table, and the alias qualifies the rowid selected. When several sources
        // have that alias, the last one is used.
        if (targetParts.size() == 1)
            for (const Source& s : scopes_.back())
                if (iequals(s.alias, targetParts[0]) && s.ref) {
                    aliased = s.ref;
                    qualifier = s.alias;
                }
        Target t = aliased ? writeTarget(*aliased, targetParts.back()) : writeTarget(targetParts);
        // A target named by table that also stands in the FROM list is qualified by its alias
        // there, so the rowid comes from the right source.
        if (qualifier.empty() && !items.empty()) {
            for (const auto& s : scopes_.back())
                if (s.ref && iequals(s.table, t.info.name) && s.ref->schema == t.ref.schema)
                    qualifier = s.alias;
        }
        const bool view = t.baseRef.has_value();
        // Without a FROM list, the target is the only source, so WHERE columns are typed from it.
        if (items.empty()) {
            Source self;
            self.alias = view ? t.info.name : t.ref.name;
            self.table = t.info.name;
            self.ref = t.ref;
            self.columns = t.info.columns;
            self.known = true;
            scopes_.back().push_back(self);
        }
        std::string where;
        if (whereAt < end_) {
            i_ = whereAt + 1;
            where = within(optionAt, [&] { return expr(0).sql; });
            if (i_ != optionAt)
                fail();
        }
        if (optionAt < end_) {
            i_ = optionAt;
            optionClause();
        }
        i_ = end_;
        if (view) {
            if (!items.empty())
                throw unsupported("DELETE from a view with a FROM list");
            return with + "DELETE FROM " + t.baseRef->sql() + " WHERE rowid IN " + viewRows(t, where);
        }
        // With no FROM list the statement is a plain DELETE with its condition.
        if (items.empty())
            return with + "DELETE FROM " + t.ref.sql() + (where.empty() ? "" : " WHERE " + where);
        // The rows the joined FROM list selects, by rowid.
        std::string from = fromSql(items);
        // A target missing from the FROM list is put in front of it as an extra source under its
        // own name, so its rowid can be selected. Otherwise the rows come from the joined FROM
        // list, as in DELETE FROM "Orders" WHERE rowid IN (SELECT "o".rowid FROM ... WHERE ...).
        if (qualifier.empty()) {
            qualifier = t.ref.name;
            from = t.ref.sql() + ", " + from;
        }
        return with + "DELETE FROM " + t.ref.sql() + " WHERE rowid IN (SELECT " + quoteName(qualifier) + ".rowid FROM "
            + from + (where.empty() ? "" : " WHERE " + where) + ")";
    }

    // The translator holds references: the token vector and the context must outlive it. The
    // context also receives what the translation finds (result columns, parameter types,
    // attachments, catalogue reads).
    const Tokens& t_;
    TranslateContext& ctx_;
    // i_ is the token being read and end_ the end of the current window. Both are moved directly
    // by the statement readers, which jump to clause positions that findTop located.
    std::size_t i_ = 0;
    std::size_t end_ = 0;
    std::vector<std::vector<Source>> scopes_;
    // ctes_ maps each visible CTE, by its upper-cased name, to its columns.
    std::map<std::string, Source> ctes_; // by upper-cased name
    int viewDepth_ = 0;
    // nesting_ counts nested expressions and queries together. queryLevel_ is the depth of the
    // query being read, which the recursion tracking compares against.
    int nesting_ = 0;
    int queryLevel_ = 0;
    // The recursion limit from the statement's OPTION pre-scan; 100 when there is none, 0 for no
    // limit.
    int maxRecursion_ = 100;
    // The recursive CTE being read: its name, the level-carrying CTE that stands for it inside, the
    // query level of its own SELECTs, and the limit.
    struct Recursion {
        std::string name, inner;
        int level = 0;
        int limit = 0;
    } recursion_;
    // Set by primarySource when the recursive member reads its own CTE, and saved and restored
    // around each SELECT by selectCore.
    std::string selfAlias_; // the recursive member's alias of its CTE, in the SELECT being read
    // The view being updated, so that view-qualified SET references map to base columns.
    std::string viewName_;
    std::map<std::string, std::string> viewColumns_; // upper-cased view column -> base column
};

} // namespace

std::string translate(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, TranslateContext& context)
{
    // An empty range is a syntax error near the token at `begin`, or with no text when `begin` is
    // past the tokens.
    if (begin >= end)
        throw errors::syntax(begin < tokens.size() ? tokens[begin].text : std::string());
    // A new translator for each statement, so the scopes, CTEs and recursion state never carry
    // over from one statement to the next.
    Translator t(tokens, context);
    return t.statement(begin, end);
}

} // namespace tsqlite
