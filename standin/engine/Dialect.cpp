/*
 * Runs the T-SQL statements that a plain translation to SQLite cannot carry: table, index, view,
 * procedure and trigger definitions, ALTER, DROP, TRUNCATE, SELECT INTO and explicit transactions.
 * runDialect and runModuleDefinition read the leading keywords and pass the token range to one
 * handler, or return a default-constructed outcome for statements they do not take. Handlers keep
 * SQLite's schema and the SchemaStore's records of table definitions and modules in step, writing
 * both inside a savepoint released only after every step succeeds. Expressions go through
 * translate with the session's context, and schema changes are reported through env.schemaChanged.
 */
#include "Dialect.h"

#include "Error.h"
#include "Schema.h"
#include "Sqlite.h"

#include <algorithm>

namespace tsqlite {

namespace {

using Tokens = std::vector<Token>;

// Where the first of words stands at the statement's own level (outside parentheses); end when nowhere.
std::size_t topLevelKeyword(
    const Tokens& t, std::size_t begin, std::size_t end, std::initializer_list<const char*> words)
{
    // Depth counts open parentheses: in SELECT a, (SELECT x FROM y) INTO t FROM z the inner FROM
    // sits at depth 1 and is skipped, so INTO is found. Whichever listed word comes first wins.
    int depth = 0;
    for (std::size_t k = begin; k < end; ++k) {
        if (t[k].isSymbol("("))
            ++depth;
        else if (t[k].isSymbol(")"))
            --depth;
        else if (depth == 0)
            for (const char* w : words)
                if (t[k].is(w))
                    return k;
    }
    return end;
}

// Reports the token at i, or an empty string when i is past the tokens.
[[noreturn]] void syntaxAt(const Tokens& t, std::size_t i)
{
    throw errors::syntax(i < t.size() ? t[i].text : std::string());
}

// Runs one statement built from a script's text: never more than one.
void exec(sqlite3* db, const std::string& sql)
{
    Stmt(db, sql).run();
}

// Uses the environment's context callback when set; otherwise a fresh context carrying only the
// current database.
TranslateContext contextOf(DialectEnv& env)
{
    if (env.context)
        return env.context();
    TranslateContext ctx;
    ctx.currentDatabase = env.currentDatabase;
    return ctx;
}

// Each call builds a new context, sets the trigger table for trigger bodies and passes the context
// to env.attach after translating. When `out` is given it receives the context, which is how
// SELECT INTO learns the result's column names and types.
std::string translateRange(DialectEnv& env, const Tokens& t, std::size_t begin, std::size_t end,
    TranslateContext* out = nullptr, const std::optional<TableRef>& triggerTable = std::nullopt)
{
    TranslateContext ctx = contextOf(env);
    ctx.triggerTable = triggerTable;
    std::string sql = translate(t, begin, end, ctx);
    if (env.attach)
        env.attach(ctx);
    if (out)
        *out = std::move(ctx);
    return sql;
}

// Notifies the session only when it set a callback.
void changed(DialectEnv& env)
{
    if (env.schemaChanged)
        env.schemaChanged();
}

// A datetime column's default written as a text literal is stored as the datetime it names.
void canonicalDefaults(TableDef& def)
{
    for (ColumnDef& c : def.columns) {
        if (c.defaultSql.empty())
            continue;
        // The base type is the part before '(', uppercased, so datetime2(3) counts as DATETIME2.
        const std::string t = upper(c.type.substr(0, c.type.find('(')));
        if (t != "DATETIME" && t != "SMALLDATETIME" && t != "DATETIME2" && t != "DATE")
            continue;
        std::string v = c.defaultSql;
        // Redundant parentheses are stripped first: (('x')) becomes 'x'.
        while (v.size() >= 2 && v.front() == '(' && v.back() == ')')
            v = v.substr(1, v.size() - 2);
        // Only a single quoted literal with no quote inside qualifies; a literal with an escaped
        // '' or a function call keeps its text. A value that does not parse throws the datetime
        // error now, at definition time.
        if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'' && v.find('\'', 1) == v.size() - 1) {
            const DateTimeValue d = parseDateTime(v.substr(1, v.size() - 2));
            if (d.status != DateTimeValue::Status::Ok)
                throwDateTimeError(d);
            c.defaultSql = quoteString(d.text);
        }
    }
}

// ensure() prepares the schema's own tables before any load or save through the store.
SchemaStore storeFor(DialectEnv& env, const TableRef& ref)
{
    SchemaStore store(env.db, ref.schema);
    store.ensure();
    return store;
}

// The name match ignores case, as SQL Server object names do.
bool tableExists(DialectEnv& env, const TableRef& ref)
{
    Stmt q(env.db,
        "SELECT 1 FROM " + quoteName(ref.schema) + ".sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
    q.bind(1, ref.name);
    return q.step();
}

// Returns "table", "view" or an empty string when no such object exists.
std::string viewOrTableKind(DialectEnv& env, const TableRef& ref)
{
    Stmt q(env.db,
        "SELECT type FROM " + quoteName(ref.schema)
            + ".sqlite_master WHERE type IN ('table','view') AND name=? COLLATE NOCASE");
    q.bind(1, ref.name);
    return q.step() ? q.text(0) : std::string();
}

// The index just past the group that opens at `open` with "(".
std::size_t pastGroup(const Tokens& t, std::size_t open, std::size_t end)
{
    // Example: for ( ( 0 ) ) starting at `open`, the depth rises to 2, falls back to 0 at the last
    // ")", and open + 5 is returned. An unclosed group is a syntax error at end.
    int depth = 0;
    for (std::size_t i = open; i < end; ++i) {
        if (t[i].isSymbol("("))
            ++depth;
        else if (t[i].isSymbol(")") && --depth == 0)
            return i + 1;
    }
    syntaxAt(t, end);
}

// The table definition, also for tables made outside the dialect (plain SQLite).
TableDef definitionOf(DialectEnv& env, const TableRef& ref)
{
    SchemaStore store = storeFor(env, ref);
    if (auto def = store.load(ref.name))
        return *def;
    // Without a stored definition the columns come from SQLite's table_info: notnull 0 makes a
    // column nullable and dflt_value is kept as its default text.
    TableDef def;
    def.name = ref.name;
    Stmt q(env.db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?, ?)");
    q.bind(1, ref.name).bind(2, ref.schema);
    while (q.step()) {
        ColumnDef c;
        c.name = q.text(0);
        c.type = q.text(1);
        c.nullable = q.integer(2) == 0;
        c.defaultSql = q.text(3);
        def.columns.push_back(c);
    }
    // No columns means no such table in that schema.
    if (def.columns.empty())
        throw errors::invalidObject(ref.name);
    return def;
}

// ---- CREATE / ALTER / DROP TABLE ------------------------------------------------

DialectOutcome createTable(DialectEnv& env, const Tokens& t, std::size_t i, std::size_t end)
{
    // The name is read from a copy of the index so parseCreateTable still starts at the name.
    std::size_t nameAt = i;
    const TableRef ref = readTableName(t, nameAt, end, env);
    if (!viewOrTableKind(env, ref).empty())
        throw SqlError(2714, "There is already an object named '" + ref.name + "' in the database.", "42S01");
    TableDef def
        = parseCreateTable(t, i, end, [&](std::size_t a, std::size_t b) { return translateRange(env, t, a, b); });
    def.name = ref.name;
    // SQL Server's limit: a table has at most 1024 columns.
    if (def.columns.size() > 1024)
        throw SqlError(
            1702, "CREATE TABLE failed because table '" + ref.name + "' exceeds the maximum number of columns.");
    // Only a step of 1 is accepted, as identity is carried on SQLite's counter.
    for (const ColumnDef& c : def.columns)
        if (c.identity && c.step != 1)
            throw SqlError(50000, "tsqlite: identity columns step by 1 only ('" + c.name + "').", "HYC00");
    canonicalDefaults(def);
    SchemaStore store = storeFor(env, ref);
    Savepoint step(env.db, "tsqlite_statement");
    store.create(def);
    // In tempdb a GT module row ties the table to the creating session's spid, which
    // dropGlobalTemporaryTables uses to find it.
    if (ref.schema == "tempdb")
        store.saveModule(ref.name, "GT", std::to_string(env.spid), {});
    step.release();
    changed(env);
    return {true, false, 0, {}};
}

// The constant inside DEFAULT ((0)) or (('N')): SQLite adds columns only with a plain constant.
std::string plainConstant(const std::string& sql)
{
    // Trims spaces and strips one pair of outer parentheses per pass: "((0))" becomes "(0)", then
    // "0", which is returned. A number (digits, '.', '+', '-' and spaces only), a quoted string
    // without inner quotes or NULL is returned; anything else, such as getdate(), gives an empty
    // string.
    std::string s = sql;
    for (;;) {
        const auto a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
        if (a == std::string::npos)
            return s;
        s = s.substr(a, b - a + 1);
        if (s.size() >= 2 && s.front() == '(' && s.back() == ')')
            s = s.substr(1, s.size() - 2);
        else
            break;
    }
    const bool number = !s.empty() && s.find_first_not_of("0123456789.-+ ") == std::string::npos;
    const bool string = s.size() >= 2 && s.front() == '\'' && s.back() == '\'' && s.find('\'', 1) == s.size() - 1;
    return number || string || s == "NULL" ? s : std::string();
}

DialectOutcome alterTable(DialectEnv& env, const Tokens& t, std::size_t i, std::size_t end)
{
    // Handles ENABLE/DISABLE TRIGGER, ADD, DROP and ALTER COLUMN. `before` is kept intact so a
    // rebuild can map the old definition to the new one.
    const TableRef ref = readTableName(t, i, end, env);
    if (!tableExists(env, ref))
        throw SqlError(4902,
            "Cannot find the object \"" + ref.name + "\" because it does not exist or you do not have permissions.");
    SchemaStore store = storeFor(env, ref);
    const TableDef before = definitionOf(env, ref);
    TableDef def = before;
    const auto translateExpr = [&](std::size_t a, std::size_t b) { return translateRange(env, t, a, b); };
    // The one token after TRIGGER (ALL or a name) must be the last; the switch is applied to the
    // table's triggers through setTriggersEnabled.
    if (i + 1 < end && (t[i].is("DISABLE") || t[i].is("ENABLE")) && t[i + 1].is("TRIGGER")) {
        const bool enable = t[i].is("ENABLE");
        i += 2;
        if (i >= end)
            syntaxAt(t, i);
        ++i; // ALL or a trigger name
        if (i != end)
            syntaxAt(t, i);
        store.setTriggersEnabled(ref.name, enable);
        return {true, false, 0, {}};
    }
    // The two tokens WITH CHECK or WITH NOCHECK are skipped without effect.
    if (i < end && t[i].is("WITH")) // WITH CHECK / NOCHECK ADD CONSTRAINT
        i += 2;
    if (i < end && t[i].is("ADD")) {
        ++i;
        bool rebuild = false;
        std::vector<ColumnDef> added;
        // Each comma-separated item is a named constraint, a named DEFAULT ... FOR column, or a
        // new column; `added` keeps only the new columns.
        do {
            if (i < end && t[i].is("CONSTRAINT")) {
                ++i;
                if (i >= end || !t[i].isName())
                    syntaxAt(t, i);
                const std::string name = t[i++].text;
                if (i < end && t[i].is("DEFAULT")) {
                    ++i;
                    // The default is a parenthesised group or a single token, translated before
                    // FOR is checked.
                    const std::size_t close = t[i].isSymbol("(") ? pastGroup(t, i, end) : i + 1;
                    const std::string expr = translateExpr(i, close);
                    i = close;
                    if (i + 1 >= end || !t[i].is("FOR"))
                        syntaxAt(t, i);
                    ColumnDef* c = def.column(t[i + 1].text);
                    if (!c)
                        throw SqlError(1752,
                            "Column '" + t[i + 1].text + "' in table '" + ref.name
                                + "' is invalid for creating a default constraint.");
                    if (!c->defaultSql.empty())
                        throw SqlError(1781, "Column already has a DEFAULT bound to it.");
                    c->defaultSql = expr;
                    c->defaultName = name;
                    i += 2;
                } else {
                    ConstraintDef k = parseConstraint(t, i, end, name, translateExpr);
                    for (const std::string& col : k.columns)
                        if (!def.column(col))
                            throw SqlError(
                                1911, "Column name '" + col + "' does not exist in the target table or view.");
                    def.constraints.push_back(k);
                }
                rebuild = true;
            } else {
                ColumnDef c = parseColumn(t, i, end, ref.name, translateExpr, def.constraints);
                if (def.column(c.name))
                    throw SqlError(2705,
                        "Column names in each table must be unique. Column name '" + c.name + "' in table '" + ref.name
                            + "' is specified more than once.");
                if (c.identity)
                    rebuild = true;
                def.columns.push_back(c);
                added.push_back(c);
            }
        } while (i < end && t[i].isSymbol(",") && ++i);
        if (i != end)
            syntaxAt(t, i);
        // Defaults are made canonical on `def`, then each added column is copied back from it so
        // the checks below see the canonical text.
        canonicalDefaults(def);
        for (ColumnDef& c : added)
            c = *def.column(c.name);
        // Any new constraint or DEFAULT ... FOR forces a rebuild, as SQLite's ADD COLUMN cannot
        // add them.
        if (def.constraints.size() != before.constraints.size())
            rebuild = true;
        for (const ColumnDef& c : added) {
            // A NOT NULL column without default is refused on a table with rows (4901); on an
            // empty table it goes through a rebuild.
            if (!c.nullable && c.defaultSql.empty()) {
                Stmt q(env.db, "SELECT 1 FROM " + ref.qualified() + " LIMIT 1");
                if (q.step())
                    throw SqlError(4901,
                        "ALTER TABLE only allows columns to be added that can contain nulls, or "
                        "have a DEFAULT definition specified, or the column being added is an "
                        "identity or timestamp column, or alternatively if none of the previous "
                        "conditions are satisfied the table must be empty to allow addition of "
                        "this column. Column '"
                            + c.name + "' cannot be added to non-empty table '" + ref.name
                            + "' because it does not satisfy these conditions.");
                rebuild = true;
            }
            // A default that is not a plain constant, such as getdate(), also needs a rebuild,
            // since SQLite adds columns only with a constant default.
            if (!c.defaultSql.empty() && plainConstant(c.defaultSql).empty())
                rebuild = true;
        }
        // Otherwise each column is added in place with its plain default, and the stored
        // definition is saved in the same savepoint.
        if (rebuild) {
            store.rebuild(def, before);
        } else {
            Savepoint step(env.db, "tsqlite_statement");
            for (const ColumnDef& c : added) {
                ColumnDef plain = c;
                plain.defaultSql = plainConstant(c.defaultSql);
                exec(env.db, "ALTER TABLE " + ref.qualified() + " ADD COLUMN " + sqliteColumn(plain, false, true));
            }
            store.save(def);
            step.release();
        }
        return {true, false, 0, {}};
    }
    if (i < end && t[i].is("DROP")) {
        ++i;
        if (i < end && t[i].is("CONSTRAINT")) {
            ++i;
            if (i >= end)
                syntaxAt(t, i);
            const std::string name = t[i++].text;
            bool found = false;
            // A name can match both a column's default and constraints; every match is removed,
            // and only no match at all is error 3728.
            for (ColumnDef& c : def.columns)
                if (iequals(c.defaultName, name) && !c.defaultSql.empty()) {
                    c.defaultSql.clear();
                    c.defaultName.clear();
                    found = true;
                }
            const auto k = std::remove_if(def.constraints.begin(), def.constraints.end(),
                [&](const ConstraintDef& c) { return iequals(c.name, name); });
            found = found || k != def.constraints.end();
            def.constraints.erase(k, def.constraints.end());
            if (!found)
                throw SqlError(3728, "'" + name + "' is not a constraint.");
            if (i != end)
                syntaxAt(t, i);
            store.rebuild(def, before);
            return {true, false, 0, {}};
        }
        if (i < end && t[i].is("COLUMN"))
            ++i;
        std::vector<std::string> names;
        do {
            if (i >= end || !t[i].isName())
                syntaxAt(t, i);
            names.push_back(t[i++].text);
        } while (i < end && t[i].isSymbol(",") && ++i);
        if (i != end)
            syntaxAt(t, i);
        // Every name is checked before any column is dropped, so one failing name drops nothing.
        for (const std::string& n : names) {
            const ColumnDef* c = def.column(n);
            if (!c)
                throw SqlError(4924,
                    "ALTER TABLE DROP COLUMN failed because column '" + n + "' does not exist in table '" + ref.name
                        + "'.");
            if (!c->defaultSql.empty())
                throw SqlError(5074, "The object '" + c->defaultName + "' is dependent on column '" + c->name + "'.");
            for (const ConstraintDef& k : def.constraints)
                for (const std::string& col : k.columns)
                    if (iequals(col, n))
                        throw SqlError(5074, "The object '" + k.name + "' is dependent on column '" + n + "'.");
            // An index made by CREATE INDEX (named "table.index" here) holds its columns too.
            Stmt q(env.db,
                "SELECT il.name FROM pragma_index_list(?1, ?2) il, pragma_index_info(il.name, ?2) ii "
                "WHERE il.origin = 'c' AND ii.name = ?3 COLLATE NOCASE");
            q.bind(1, ref.name).bind(2, ref.schema).bind(3, n);
            // Indexes are stored as "table.index"; the prefix is stripped for the message, so T.ix
            // on table T is reported as 'ix'.
            if (q.step()) {
                const std::string index = q.text(0);
                const bool prefixed = index.size() > ref.name.size() && index[ref.name.size()] == '.';
                throw SqlError(5074,
                    "The index '" + (prefixed ? index.substr(ref.name.size() + 1) : index)
                        + "' is dependent on column '" + n + "'.");
            }
        }
        Savepoint step(env.db, "tsqlite_statement");
        for (const std::string& n : names) {
            // The stored spelling of the name is used in the SQLite statement, whatever case the
            // request used.
            const std::string name = def.column(n)->name;
            def.columns.erase(std::find_if(
                def.columns.begin(), def.columns.end(), [&](const ColumnDef& c) { return iequals(c.name, n); }));
            exec(env.db, "ALTER TABLE " + ref.qualified() + " DROP COLUMN " + quoteName(name));
        }
        store.save(def);
        step.release();
        return {true, false, 0, {}};
    }
    // Only the parsed type and nullability are applied; the rest of the parsed column, and any
    // constraints parsing collected, are set aside.
    if (i < end && t[i].is("ALTER") && i + 1 < end && t[i + 1].is("COLUMN")) {
        i += 2;
        std::vector<ConstraintDef> ignored;
        ColumnDef changed = parseColumn(
            t, i, end, ref.name, [&](std::size_t a, std::size_t b) { return translateRange(env, t, a, b); }, ignored);
        ColumnDef* c = def.column(changed.name);
        if (!c)
            throw SqlError(4924,
                "ALTER TABLE ALTER COLUMN failed because column '" + changed.name + "' does not exist in table '"
                    + ref.name + "'.");
        c->type = changed.type;
        c->nullable = changed.nullable;
        store.rebuild(def, before);
        return {true, false, 0, {}};
    }
    syntaxAt(t, i);
}

DialectOutcome dropObject(DialectEnv& env, const Tokens& t, std::size_t i, std::size_t end, const std::string& kind)
{
    // IF EXISTS makes a missing object a skip rather than error 3701.
    bool ifExists = false;
    if (i + 1 < end && t[i].is("IF") && t[i + 1].is("EXISTS")) {
        ifExists = true;
        i += 2;
    }
    do {
        const TableRef ref = readTableName(t, i, end, env);
        SchemaStore store = storeFor(env, ref);
        if (kind == "TABLE" || kind == "VIEW") {
            const std::string actual = viewOrTableKind(env, ref);
            if (actual != (kind == "TABLE" ? "table" : "view")) {
                // continue in a do-while goes to the loop condition, so the next comma-separated
                // name is still read.
                if (ifExists)
                    continue;
                throw SqlError(3701,
                    "Cannot drop the " + std::string(kind == "TABLE" ? "table" : "view") + " '" + ref.name
                        + "', because it does not exist or you do not have permission.");
            }
            // A table referenced by any foreign key is refused.
            if (kind == "TABLE") {
                const auto refs = store.referencing(ref.name);
                if (!refs.empty())
                    throw SqlError(3726,
                        "Could not drop object '" + ref.name
                            + "' because it is referenced by a FOREIGN KEY constraint.");
            }
            Savepoint step(env.db, "tsqlite_statement");
            exec(env.db, "DROP " + kind + " " + ref.qualified());
            store.remove(ref.name);
            store.dropModule(ref.name);
            step.release();
        } else {
            // Non-table objects exist only as module records: TR for triggers, P for procedures.
            const char* code = kind == "TRIGGER" ? "TR" : "P";
            if (!store.moduleText(ref.name, code)) {
                if (ifExists)
                    continue;
                throw SqlError(3701,
                    "Cannot drop the " + upper(kind) + " '" + ref.name
                        + "', because it does not exist or you do not have permission.");
            }
            Savepoint step(env.db, "tsqlite_statement");
            store.dropModule(ref.name);
            // A trigger is carried by up to three SQLite triggers named name__ins, name__upd and
            // name__del, as createTrigger makes them; IF EXISTS covers the events it did not use.
            if (kind == "TRIGGER")
                for (const char* op : {"ins", "upd", "del"})
                    exec(env.db,
                        "DROP TRIGGER IF EXISTS " + quoteName(ref.schema) + "." + quoteName(ref.name + "__" + op));
            step.release();
        }
    } while (i < end && t[i].isSymbol(",") && ++i);
    if (i != end)
        syntaxAt(t, i);
    return {true, false, 0, {}};
}

DialectOutcome truncateTable(DialectEnv& env, const Tokens& t, std::size_t i, std::size_t end)
{
    const TableRef ref = readTableName(t, i, end, env);
    if (i != end)
        syntaxAt(t, i);
    // Existence and foreign-key references are checked before the savepoint opens.
    if (!tableExists(env, ref))
        throw SqlError(4701,
            "Cannot find the object \"" + ref.name + "\" because it does not exist or you do not have permissions.");
    SchemaStore store = storeFor(env, ref);
    if (!store.referencing(ref.name).empty())
        throw SqlError(4712,
            "Cannot truncate table '" + ref.name + "' because it is being referenced by a FOREIGN KEY constraint.");
    // TRUNCATE removes the rows without firing DELETE triggers: they are switched off around the
    // deletion and back to what they were, all or nothing.
    Savepoint step(env.db, "tsqlite_truncate");
    // Each trigger's enabled flag is saved so the loop below puts it back exactly, not just
    // switched on.
    std::vector<std::pair<std::string, std::int64_t>> triggers;
    {
        Stmt q(env.db,
            "SELECT name, enabled FROM " + quoteName(ref.schema)
                + ".tsqlite_modules WHERE kind='TR' AND table_name=? COLLATE NOCASE");
        q.bind(1, ref.name);
        while (q.step())
            triggers.emplace_back(q.text(0), q.integer(1));
    }
    store.setTriggersEnabled(ref.name, false);
    exec(env.db, "DELETE FROM " + ref.qualified());
    for (const auto& [name, enabled] : triggers)
        Stmt(env.db, "UPDATE " + quoteName(ref.schema) + ".tsqlite_modules SET enabled=? WHERE name=?")
            .bind(1, enabled)
            .bind(2, name)
            .run();
    // The identity counter restarts at its seed.
    const TableDef def = definitionOf(env, ref);
    if (const ColumnDef* id = def.identity()) {
        Stmt(env.db, "DELETE FROM " + quoteName(ref.schema) + ".sqlite_sequence WHERE name=? COLLATE NOCASE")
            .bind(1, ref.name)
            .run();
        // Without a sqlite_sequence row AUTOINCREMENT starts at 1, so only another seed needs a
        // row: seed 100 stores 99, and the next row gets 100.
        if (id->seed != 1)
            Stmt(env.db, "INSERT INTO " + quoteName(ref.schema) + ".sqlite_sequence(name, seq) VALUES(?, ?)")
                .bind(1, def.name)
                .bind(2, id->seed - 1)
                .run();
    }
    step.release();
    return {true, false, 0, {}};
}

DialectOutcome createIndex(DialectEnv& env, const Tokens& t, std::size_t i, std::size_t end)
{
    bool unique = false;
    // UNIQUE, CLUSTERED and NONCLUSTERED may come in any order; only UNIQUE has an effect.
    while (i < end && (t[i].is("UNIQUE") || t[i].is("CLUSTERED") || t[i].is("NONCLUSTERED"))) {
        unique = unique || t[i].is("UNIQUE");
        ++i;
    }
    if (i >= end || !t[i].is("INDEX"))
        syntaxAt(t, i);
    ++i;
    if (i >= end || !t[i].isName())
        syntaxAt(t, i);
    const std::string name = t[i++].text;
    if (i >= end || !t[i].is("ON"))
        syntaxAt(t, i);
    ++i;
    const TableRef ref = readTableName(t, i, end, env);
    if (!tableExists(env, ref))
        throw errors::invalidObject(ref.name);
    std::string cols;
    if (i >= end || !t[i].isSymbol("("))
        syntaxAt(t, i);
    ++i;
    for (;;) {
        if (i >= end || !t[i].isName())
            syntaxAt(t, i);
        // Columns must be plain names, each with an optional ASC or DESC kept in the SQLite index.
        cols += (cols.empty() ? "" : ",") + quoteName(t[i++].text);
        if (i < end && (t[i].is("ASC") || t[i].is("DESC")))
            cols += " " + upper(t[i++].text);
        if (i < end && t[i].isSymbol(",")) {
            ++i;
            continue;
        }
        if (i >= end || !t[i].isSymbol(")"))
            syntaxAt(t, i);
        ++i;
        break;
    }
    // INCLUDE (...), WHERE, WITH (...), ON [PRIMARY]: storage details.
    while (i < end) {
        // INCLUDE and WITH groups and an ON filegroup are skipped; any other trailing token is a
        // syntax error.
        if ((t[i].is("INCLUDE") || t[i].is("WITH")) && i + 1 < end && t[i + 1].isSymbol("("))
            i = pastGroup(t, i + 1, end);
        else if (t[i].is("ON") && i + 1 < end)
            i += 2;
        else
            syntaxAt(t, i);
    }
    // Index names belong to their table in SQL Server, to the schema in SQLite.
    exec(env.db,
        std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + quoteName(ref.schema) + "."
            + quoteName(ref.name + "." + name) + " ON " + quoteName(ref.name) + "(" + cols + ")");
    return {true, false, 0, {}};
}

// ---- views, procedures, triggers --------------------------------------------------

std::string sourceText(const std::string& batch, const Tokens& t, std::size_t begin, std::size_t end)
{
    // The text runs from the first token's offset to the end of the last token, so comments and
    // layout between them are kept as written; an empty range gives an empty string.
    const std::size_t from = t[begin].offset;
    const std::size_t to = end > begin ? t[end - 1].offset + t[end - 1].length : from;
    return batch.substr(from, to - from);
}

DialectOutcome createView(DialectEnv& env, const Tokens& t, std::size_t i, std::size_t end, const std::string& text)
{
    const TableRef ref = readTableName(t, i, end, env);
    if (!viewOrTableKind(env, ref).empty())
        throw SqlError(2714, "There is already an object named '" + ref.name + "' in the database.", "42S01");
    // The view's own column names, when it gives them.
    std::string columns;
    // Each name in the list is quoted into a SQLite column list; commas are skipped and any other
    // token is a syntax error.
    if (i < end && t[i].isSymbol("(")) {
        const std::size_t close = pastGroup(t, i, end) - 1;
        for (std::size_t k = i + 1; k < close; ++k) {
            if (t[k].isSymbol(","))
                continue;
            if (!t[k].isName())
                syntaxAt(t, k);
            columns += (columns.empty() ? "(" : ", ") + quoteName(t[k].text);
        }
        columns += ")";
        i = close + 1;
    }
    if (i >= end || !t[i].is("AS"))
        syntaxAt(t, i);
    ++i;
    const std::string select = translateRange(env, t, i, end);
    SchemaStore store = storeFor(env, ref);
    Savepoint step(env.db, "tsqlite_statement");
    exec(env.db, "CREATE VIEW " + ref.qualified() + columns + " AS " + select);
    store.saveModule(ref.name, "V", ref.name, text);
    step.release();
    return {true, false, 0, {}};
}

DialectOutcome createProcedure(
    DialectEnv& env, const Tokens& t, std::size_t i, std::size_t end, const std::string& text)
{
    const TableRef ref = readTableName(t, i, end, env);
    SchemaStore store = storeFor(env, ref);
    if (store.moduleText(ref.name, "P"))
        throw SqlError(2714, "There is already an object named '" + ref.name + "' in the database.", "42S01");
    // The only check on the body is that AS appears somewhere after the name.
    bool hasAs = false;
    for (std::size_t k = i; k < end && !hasAs; ++k)
        hasAs = t[k].is("AS");
    if (!hasAs)
        syntaxAt(t, end);
    // No SQLite object is made: the procedure exists only as its source text in the P module
    // record.
    store.saveModule(ref.name, "P", {}, text);
    return {true, false, 0, {}};
}

// Trigger bodies run as SQLite row triggers: their statements name the rows
// as inserted.col / deleted.col, and "FROM inserted" / "FROM deleted" go.
DialectOutcome createTrigger(DialectEnv& env, const Tokens& t, std::size_t i, std::size_t end, const std::string& text)
{
    const TableRef trigger = readTableName(t, i, end, env);
    if (i >= end || !t[i].is("ON"))
        syntaxAt(t, i);
    ++i;
    const TableRef table = readTableName(t, i, end, env);
    if (!tableExists(env, table))
        throw errors::invalidObject(table.name);
    // AFTER and FOR are treated alike; INSTEAD OF fails here as a syntax error.
    if (i >= end || !(t[i].is("AFTER") || t[i].is("FOR")))
        syntaxAt(t, i);
    ++i;
    std::vector<std::string> events;
    while (i < end && (t[i].is("INSERT") || t[i].is("UPDATE") || t[i].is("DELETE"))) {
        events.push_back(upper(t[i].text));
        ++i;
        if (i < end && t[i].isSymbol(","))
            ++i;
    }
    if (events.empty() || i >= end || !t[i].is("AS"))
        syntaxAt(t, i);
    ++i;
    // An outer BEGIN ... END is dropped, so the statements inside are split directly.
    std::size_t bodyEnd = end;
    if (i < end && t[i].is("BEGIN")) {
        ++i;
        if (bodyEnd > i && t[bodyEnd - 1].is("END"))
            --bodyEnd;
    }
    // Rewrite the pseudo-tables, then split the body into its statements at ";" or statement starts.
    Tokens body;
    for (std::size_t k = i; k < bodyEnd; ++k) {
        // "FROM inserted" or "FROM deleted" is removed unless a comma follows, because NEW and OLD
        // stand for the current row without a FROM.
        if (t[k].is("FROM") && k + 1 < bodyEnd && (t[k + 1].is("inserted") || t[k + 1].is("deleted"))
            && (k + 2 >= bodyEnd || !t[k + 2].isSymbol(","))) {
            k += 1;
            continue;
        }
        Token tok = t[k];
        // inserted.col becomes NEW.col and deleted.col OLD.col; a bare inserted or deleted
        // anywhere else is refused.
        if ((tok.is("inserted") || tok.is("deleted")) && k + 1 < bodyEnd && t[k + 1].isSymbol(".")) {
            tok.text = tok.is("inserted") ? "NEW" : "OLD";
            tok.kind = Token::Kind::Identifier;
        } else if (tok.is("inserted") || tok.is("deleted")) {
            throw SqlError(50000, "tsqlite: a trigger body names inserted/deleted rows as inserted.column only.");
        }
        body.push_back(tok);
    }
    // A default token appended as end marker makes the last statement end at a boundary.
    Token endToken;
    body.push_back(endToken);
    std::string statements;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= body.size() - 1; ++k) {
        // A statement ends at ";", at the end marker, or where INSERT, UPDATE, DELETE or SET
        // starts a new line.
        const bool boundary = k == body.size() - 1 || body[k].isSymbol(";")
            || (k > start && body[k].lineStart
                && (body[k].is("INSERT") || body[k].is("UPDATE") || body[k].is("DELETE") || body[k].is("SET")));
        if (!boundary)
            continue;
        // Statements starting with SET are left out of the trigger; each other statement is
        // translated with the trigger's table as context.
        if (k > start && !body[start].is("SET")) { // SET NOCOUNT ON and the like
            for (std::size_t j = start; j < k; ++j)
                if (body[j].isSymbol(";"))
                    throw errors::syntax(";");
            statements += translateRange(env, body, start, k, nullptr, table) + "; ";
        }
        start = body[k].isSymbol(";") ? k + 1 : k;
    }
    SchemaStore store = storeFor(env, trigger);
    Savepoint step(env.db, "tsqlite_statement");
    store.saveModule(trigger.name, "TR", table.name, text);
    // One SQLite row trigger per event; its WHEN reads the enabled flag from tsqlite_modules on
    // each firing, so disabling takes effect without recreating it.
    for (const std::string& e : events) {
        const std::string suffix = e == "INSERT" ? "ins" : e == "UPDATE" ? "upd" : "del";
        exec(env.db,
            "CREATE TRIGGER " + quoteName(table.schema) + "." + quoteName(trigger.name + "__" + suffix) + " AFTER " + e
                + " ON " + quoteName(table.name)
                + " FOR EACH ROW WHEN (SELECT enabled FROM tsqlite_modules WHERE name = " + quoteString(trigger.name)
                + ") BEGIN " + statements + "END");
    }
    step.release();
    return {true, false, 0, {}};
}

// ---- DML --------------------------------------------------------------------

// SELECT ... INTO T FROM ...: T is made with the columns of the result.
DialectOutcome selectInto(DialectEnv& env, const Tokens& t, std::size_t begin, std::size_t end, std::size_t into)
{
    std::size_t i = into + 1;
    const TableRef ref = readTableName(t, i, end, env);
    if (!viewOrTableKind(env, ref).empty())
        throw SqlError(2714, "There is already an object named '" + ref.name + "' in the database.", "42S01");
    // The query without "INTO name".
    Tokens query(t.begin() + std::ptrdiff_t(begin), t.begin() + std::ptrdiff_t(into));
    // The query keeps the tokens before INTO and after the table name.
    query.insert(query.end(), t.begin() + std::ptrdiff_t(i), t.begin() + std::ptrdiff_t(end));
    // A default token is appended as end marker, and the translated range stops before it.
    query.push_back(Token{});
    TranslateContext ctx;
    const std::string select = translateRange(env, query, 0, query.size() - 1, &ctx);
    TableDef def;
    def.name = ref.name;
    {
        // The statement is only prepared, not run, to read its result columns.
        Stmt probe(env.db, select);
        const int n = sqlite3_column_count(probe.get());
        for (int c = 0; c < n; ++c) {
            ColumnDef col;
            // Names and types from the translation context are used when it knew the columns;
            // otherwise SQLite's result column name and declared type are used.
            const bool known = ctx.columnsKnown && std::size_t(c) < ctx.columns.size();
            col.name = known ? ctx.columns[std::size_t(c)].name : sqlite3_column_name(probe.get(), c);
            if (col.name.empty())
                throw SqlError(1038,
                    "An object or column name is missing or empty. For SELECT INTO statements, verify each column "
                    "has a name.");
            const char* decl = sqlite3_column_decltype(probe.get(), c);
            std::string type = decl ? decl : "";
            if (type.empty() && known)
                type = ctx.columns[std::size_t(c)].type;
            for (char& ch : type)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            // Example: a declared INTEGER becomes int, and a column with no type from either
            // source becomes nvarchar(4000).
            col.type = type.empty() || type == "integer" ? (type.empty() ? "nvarchar(4000)" : "int") : type;
            if (def.column(col.name))
                throw SqlError(2705,
                    "Column names in each table must be unique. Column name '" + col.name + "' in table '" + ref.name
                        + "' is specified more than once.");
            def.columns.push_back(col);
        }
    }
    // The new table and its rows come together: a row that fails leaves no table, as on SQL Server.
    SchemaStore store = storeFor(env, ref);
    Savepoint step(env.db, "tsqlite_statement");
    store.create(def);
    if (ref.schema == "tempdb")
        store.saveModule(ref.name, "GT", std::to_string(env.spid), {});
    exec(env.db, "INSERT INTO " + ref.qualified() + " " + select);
    // sqlite3_changes reports the rows the INSERT just made, returned as the statement's row
    // count.
    const std::int64_t count = sqlite3_changes(env.db);
    step.release();
    return {true, true, count, {}};
}

} // namespace

TableRef readTableName(const Tokens& t, std::size_t& i, std::size_t end, DialectEnv& env)
{
    // Parts are the dotted names in order; an empty part stands for an omitted name, as in
    // db..table.
    std::vector<std::string> parts;
    if (i >= end || !t[i].isName())
        syntaxAt(t, i);
    parts.push_back(t[i++].text);
    while (i < end && t[i].isSymbol(".")) {
        ++i;
        if (i < end && t[i].isSymbol(".")) {
            parts.emplace_back();
            continue;
        }
        if (i >= end || !t[i].isName())
            syntaxAt(t, i);
        parts.push_back(t[i++].text);
    }
    TranslateContext ctx = contextOf(env);
    TableRef ref = resolveTableName(parts, ctx);
    // A name that resolves to a system catalogue is refused.
    if (ref.catalog)
        throw SqlError(259, "Ad hoc updates to system catalogs are not allowed.");
    if (!ctx.attachments.empty() && env.attach)
        env.attach(ctx);
    return ref;
}

DialectOutcome runDialect(DialectEnv& env, const Tokens& t, std::size_t begin, std::size_t end)
{
    // The destructor notifies the session on every exit, including exceptions and statements not
    // taken, for CREATE, ALTER, DROP and SELECT.
    struct Notify {
        DialectEnv& env;
        bool ddl;
        ~Notify()
        {
            if (ddl)
                changed(env);
        }
    } notify{env, t[begin].is("CREATE") || t[begin].is("ALTER") || t[begin].is("DROP") || t[begin].is("SELECT")};
    const Token& first = t[begin];
    // Lookahead clamps to `end`, so a short statement reads t[end] instead of running past it; a
    // token must therefore exist at `end`.
    const auto at = [&](std::size_t k) -> const Token& { return t[std::min(begin + k, end)]; };
    if (first.is("CREATE")) {
        std::size_t k = begin + 1;
        // CREATE OR ALTER is routed like CREATE, so an existing table still fails with 2714.
        if (at(1).is("OR") && at(2).is("ALTER"))
            k += 2;
        const Token& what = t[std::min(k, end)];
        if (what.is("TABLE"))
            return createTable(env, t, k + 1, end);
        if (what.is("INDEX") || what.is("UNIQUE") || what.is("CLUSTERED") || what.is("NONCLUSTERED"))
            return createIndex(env, t, k, end);
        return {};
    }
    if (first.is("ALTER") && at(1).is("TABLE"))
        return alterTable(env, t, begin + 2, end);
    if (first.is("DROP")
        && (at(1).is("TABLE") || at(1).is("VIEW") || at(1).is("PROCEDURE") || at(1).is("PROC") || at(1).is("TRIGGER")))
        return dropObject(env, t, begin + 2, end, at(1).is("PROC") ? std::string("PROCEDURE") : upper(at(1).text));
    if (first.is("TRUNCATE") && at(1).is("TABLE"))
        return truncateTable(env, t, begin + 2, end);
    if (first.is("SELECT")) {
        // Only an INTO before the first top-level FROM makes a SELECT INTO.
        const std::size_t k = topLevelKeyword(t, begin, end, {"FROM", "INTO"});
        if (k < end && t[k].is("INTO"))
            return selectInto(env, t, begin, end, k);
        return {};
    }
    if (first.is("BEGIN") && (at(1).is("TRAN") || at(1).is("TRANSACTION"))) {
        exec(env.db, "BEGIN");
        return {true, false, 0, {}};
    }
    if (first.is("COMMIT") || first.is("ROLLBACK")) {
        const bool commit = first.is("COMMIT");
        // In autocommit mode no transaction is open, so COMMIT is 3902 and ROLLBACK 3903.
        if (sqlite3_get_autocommit(env.db))
            throw SqlError(commit ? 3902 : 3903,
                commit ? "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."
                       : "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.",
                "25000");
        exec(env.db, commit ? "COMMIT" : "ROLLBACK");
        return {true, false, 0, {}};
    }
    return {};
}

// Separate entry for modules: their text is kept as written.
DialectOutcome runModuleDefinition(
    DialectEnv& env, const Tokens& t, std::size_t begin, std::size_t end, const std::string& batch)
{
    // OR ALTER is skipped to reach the object kind.
    std::size_t k = begin + 1;
    if (t[k].is("OR") && k + 1 < end && t[k + 1].is("ALTER"))
        k += 2;
    const std::string text = sourceText(batch, t, begin, end);
    // The session is notified on every exit, including failures and kinds not taken.
    struct Notify {
        DialectEnv& env;
        ~Notify() { changed(env); }
    } notify{env};
    if (t[k].is("VIEW"))
        return createView(env, t, k + 1, end, text);
    if (t[k].is("PROCEDURE") || t[k].is("PROC"))
        return createProcedure(env, t, k + 1, end, text);
    if (t[k].is("TRIGGER"))
        return createTrigger(env, t, k + 1, end, text);
    return {};
}

// Removes every global temporary table that the GT module rows tie to this spid, from tempdb's
// main schema.
void dropGlobalTemporaryTables(sqlite3* tempdb, std::int64_t spid)
{
    std::vector<std::string> names;
    {
        // The spid is matched as text, the form createTable and selectInto store it in.
        Stmt q(tempdb, "SELECT name FROM tsqlite_modules WHERE kind='GT' AND table_name=?");
        q.bind(1, std::to_string(spid));
        while (q.step())
            names.push_back(q.text(0));
    }
    SchemaStore store(tempdb, "main");
    for (const std::string& n : names) {
        try {
            Savepoint step(tempdb, "tsqlite_statement");
            // The DROP's own result is not checked; only errors raised by the store's steps are
            // caught below.
            sqlite3_exec(tempdb, ("DROP TABLE IF EXISTS " + quoteName(n)).c_str(), nullptr, nullptr, nullptr);
            store.remove(n);
            store.dropModule(n);
            step.release();
        } catch (const SqlError&) {
            // One that cannot go now (another session's lock) stays whole, definition and all;
            // the others still go.
        }
    }
}

} // namespace tsqlite
