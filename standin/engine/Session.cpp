/*
 * Runs client sessions of an engine that accepts T-SQL and stores each database as an SQLite file.
 * Session::open records the session in the catalogue and opens a data connection to the current
 * database, with master and msdb attached and the server's functions registered. A batch is
 * tokenised and split into statements once (Prepared), then BatchImpl runs them one by one through
 * nextResult: server statements (USE, database lifecycle, BACKUP/RESTORE, variables, procedures,
 * IF) are handled here, and the rest go through the dialect or the translator to SQLite.
 * Translations are kept with the Prepared batch and reused while a key of connection serial,
 * setting epochs and schema cookies stays the same. The ODBC catalogue functions at the end read
 * the same connection and metadata tables.
 */
#include "Session.h"

#include "Backup.h"
#include "Dialect.h"
#include "Functions.h"
#include "Instance.h"
#include "Lexer.h"
#include "Schema.h"
#include "Sqlite.h"
#include "Translate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tsqlite {

std::string Cell::toString() const
{
    // NULL becomes the text "NULL"; text and blob cells both return their bytes through the
    // default branch.
    switch (kind) {
    case Kind::Null:
        return "NULL";
    case Kind::Integer:
        return std::to_string(integer);
    case Kind::Real: {
        char buf[64];
        // %.15g keeps at most 15 significant digits and switches to exponent form for large or
        // small values: 0.1 gives "0.1", 1e20 gives "1e+20".
        std::snprintf(buf, sizeof buf, "%.15g", real);
        return buf;
    }
    default:
        return text;
    }
}

// Maps a declared type to a result column type by prefix on the upper-cased text, so "INTEGER"
// falls under INT and "DATETIME2" under DATETIME; a type matching no prefix keeps Column's default
// type.
Column describeDeclared(const std::string& name, const std::string& declared)
{
    Column col;
    col.name = name;
    const std::string d = upper(declared);
    // The length after the first parenthesis: "NVARCHAR(50)" gives 50, while "NVARCHAR(MAX)" or a
    // type without parentheses gives 0, as atoi stops at the first non-digit.
    const auto size = [&d]() {
        const auto a = d.find('(');
        return a == std::string::npos ? 0 : std::atoi(d.c_str() + a + 1);
    };
    if (d.starts_with("BIGINT"))
        col.type = ColumnType::BigInt;
    else if (d.starts_with("INT"))
        col.type = ColumnType::Int;
    else if (d.starts_with("SMALLINT"))
        col.type = ColumnType::SmallInt;
    else if (d.starts_with("TINYINT"))
        col.type = ColumnType::TinyInt;
    else if (d.starts_with("BIT"))
        col.type = ColumnType::Bit;
    else if (d.starts_with("DATETIME") || d.starts_with("SMALLDATETIME") || d.starts_with("DATE"))
        col.type = ColumnType::DateTime;
    else if (d.starts_with("NVARCHAR") || d.starts_with("NCHAR") || d.starts_with("NTEXT") || d.starts_with("SYSNAME"))
        col.type = ColumnType::NVarChar, col.size = size();
    else if (d.starts_with("VARCHAR") || d.starts_with("TEXT"))
        col.type = ColumnType::VarChar, col.size = size();
    else if (d.starts_with("CHAR"))
        col.type = ColumnType::Char, col.size = size();
    else if (d.starts_with("FLOAT") || d.starts_with("REAL"))
        col.type = ColumnType::Float;
    else if (d.starts_with("NUMERIC") || d.starts_with("DECIMAL") || d.starts_with("MONEY")
        || d.starts_with("SMALLMONEY")) {
        col.type = ColumnType::Decimal;
        // MONEY and SMALLMONEY (both contain "MONEY") start at precision 19, scale 4; NUMERIC and
        // DECIMAL start at 18, 0, and the parenthesised values replace these when present.
        col.precision = d.find("MONEY") != std::string::npos ? 19 : 18;
        col.scale = d.find("MONEY") != std::string::npos ? 4 : 0;
        const auto a = d.find('(');
        if (a != std::string::npos) {
            int p = 18, sc = 0;
            // A space in a scanf format matches any run of white space, including none, so the
            // first pattern reads both "(18, 2)" and "(18,2)". When only a precision is written,
            // as "(10)", sc keeps 0 and the scale becomes 0.
            if (std::sscanf(d.c_str() + a, "(%d , %d", &p, &sc) >= 1
                || std::sscanf(d.c_str() + a, "(%d,%d", &p, &sc) >= 1) {
                col.precision = p;
                col.scale = sc;
            }
        }
    } else if (d.starts_with("VARBINARY") || d.starts_with("BINARY") || d.starts_with("IMAGE") || d.starts_with("BLOB"))
        col.type = ColumnType::Binary;
    return col;
}

// A stored batch error is thrown first, so a caller never reads partial results of a failed batch
// as if it had succeeded.
const ResultSet& Outcome::table(std::size_t index) const
{
    if (error)
        throw *error;
    std::size_t seen = 0;
    // Only row-returning items count: index 0 is the first result set even when counts or messages
    // come before it.
    for (const Item& item : items)
        if (item.kind == Batch::Kind::Rows && seen++ == index)
            return item.rows;
    // Asking past the last result set is an error rather than an empty set.
    throw SqlError(50000, "the batch returned no result set number " + std::to_string(index), "HY000");
}


// ---------------------------------------------------------------------------

// Every data connection any session opens gets its own number, so that what was
// prepared on one is never taken for another's.
std::atomic<std::uint64_t> connectionSerial{0};

// The per-session state behind Session: the instance, the catalogue, the one data connection and
// the caches built on it. BatchImpl, the registered SQL functions and the ODBC catalogue calls all
// work through it.
struct Session::Impl {
    // Declared before catalog, which is built from it: members are constructed in declaration
    // order, so this order must stay.
    Instance instance;
    Catalog catalog;
    // The session's number in the catalogue, assigned by Session::open; every catalogue call about
    // this session passes it.
    std::int64_t spid = 0;
    std::string login;
    std::string host;
    std::string program;
    // The database the session is in; 1 is where a session starts and where it falls back when its
    // database goes offline.
    std::int64_t databaseId = 1;
    std::string currentName; // the current database's name, as last read from the catalogue
    Watcher watcher; // stops the data connection's statements on a time-out or cancel
    // Opened lazily by ensureAlive and closed by closeData whenever the session changes database
    // or the database's generation changes.
    Db data; // the current database's file, with master and msdb attached
    // -1 until a connection is opened; compared with the catalogue's generation so that a restored
    // or restarted database is reopened.
    std::int64_t dataGeneration = -1;
    std::int64_t dataDatabaseId = 0;
    // This connection's number from connectionSerial; it is the first element of every translation
    // key.
    std::uint64_t dataSerial = 0;
    // The catalogue version last fully checked; ensureAlive skips the catalogue reads while
    // catalog.version() still equals it and the connection is open.
    std::pair<std::int64_t, std::int64_t> catalogSeen{-2, -2};

    // Session settings: SET DATEFORMAT, SET IDENTITY_INSERT. A change makes earlier translations stale.
    FunctionSettings settings;
    // While true, runStatement skips every statement except SET PARSEONLY itself.
    bool parseOnly = false; // SET PARSEONLY
    // Empty when IDENTITY_INSERT is off everywhere; at most one table at a time holds it.
    std::string identityInsert; // "schema.table", lower case
    // Bumped by SET DATEFORMAT and SET IDENTITY_INSERT; it is part of the translation key, so kept
    // translations made under the old settings are not reused.
    std::uint64_t optionsEpoch = 0;
    // Bumped through the dialect's schemaChanged callback; invalidates both the table cache and
    // kept translations even when SQLite's schema cookie has not moved.
    std::uint64_t schemaEpoch = 0; // bumped by this session's own table definitions

    // Other databases attached to the data connection, by upper-cased name. They stay attached
    // between statements (a statement can be running on the connection while another one needs
    // them) and are checked against the catalogue before each use.
    struct Attachment {
        // The database name as the statement spelled it, also used as the schema name in ATTACH
        // and DETACH.
        std::string name;
        // The catalogue id and generation at attach time; a change in either means a different
        // database now has this name.
        std::int64_t id = 0, generation = 0;
        // The data file attached; a moved file makes attach() detach and attach again.
        std::string path;
        // Catalogue version when this attachment was last verified; equal to the current version
        // means no new check is needed.
        std::pair<std::int64_t, std::int64_t> checked{-2, -2};
    };
    // Keyed by upper-cased name so "Sales" and "SALES" share one attachment.
    std::map<std::string, Attachment> attached;
    std::map<std::string, std::unique_ptr<Stmt>> schemaVersionQueries;
    // A cached table lookup: valid only while both the schema cookie (version) and schemaEpoch
    // match; a missing table is cached as an empty info too.
    struct CachedTable {
        std::int64_t version = 0;
        std::uint64_t epoch = 0;
        std::optional<TableInfo> info;
    };
    std::map<std::string, CachedTable> tables; // "SCHEMA.TABLE", upper case

    // Building the instance from the folder first lets the catalogue open through it.
    explicit Impl(const std::string& dir)
        : instance(dir)
        , catalog(instance)
    {
    }

    const std::string& databaseName() const { return currentName; }

    // Before each statement: the server must be up, the session not killed, and its database
    // still there and online. The catalogue is read again only when it changed.
    void ensureAlive()
    {
        // A stopped server breaks the connection before anything else is checked.
        if (!instance.running())
            throw errors::connectionBroken();
        // At most two rounds: the second follows a fall-back to database 1 when the current
        // database was found offline.
        for (int round = 0; round < 2; ++round) {
            const auto version = catalog.version();
            // Fast path: an unchanged catalogue and an open connection need no reads at all.
            if (version == catalogSeen && data)
                return;
            // A session row that is gone or marked killed (ALTER DATABASE ... WITH ROLLBACK
            // IMMEDIATE marks others) ends the connection.
            const auto self = catalog.session(spid);
            if (!self || self->killed)
                throw errors::connectionBroken();
            const auto db = catalog.database(databaseId);
            if (!db)
                throw errors::connectionBroken();
            // Refreshed every time, so a rename by another session shows in db_name() and the
            // translation context.
            currentName = db->name;
            if (db->state != "ONLINE") {
                // A database taken offline under this session: it carries on in master.
                useDatabase(1);
                continue;
            }
            // Reopens when there is no connection, it belongs to another database, or the database
            // was restored or restarted since (generation changed).
            if (!data || dataDatabaseId != databaseId || dataGeneration != db->generation)
                openData(*db);
            // Recorded only after every check passed, so a failed check is repeated on the next
            // statement.
            catalogSeen = version;
            return;
        }
    }

    void closeData()
    {
        attached.clear();
        tables.clear();
        schemaVersionQueries.clear();
        data.close();
        dataDatabaseId = 0;
    }

    // Opens the database's data file, attaches the system databases, creates the session's
    // temporary catalogue views and registers the SQL functions. The new connection is kept in a
    // local until every step succeeded; since closeData ran first, a failure leaves the session
    // with no connection and the next statement tries again.
    void openData(const DatabaseInfo& db)
    {
        closeData();
        std::string path;
        // The path of the catalogue's ROWS file; if several are listed the last one wins, and none
        // leaves the path empty, which fails the existence check.
        for (const FileInfo& f : catalog.files(db.id))
            if (f.type == "ROWS")
                path = f.openPath;
        if (!fs::exists(path))
            throw errors::cannotOpenFile(path);
        Db conn(path);
        // A double-quoted name is always a name (SQLite would otherwise take an unknown one as text).
        sqlite3_db_config(conn.get(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(conn.get(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        // Foreign keys are off by default in SQLite and must be turned on per connection;
        // journal_mode DELETE leaves a "-journal" file only during a write, which DROP DATABASE
        // removes with the data file.
        conn.exec("PRAGMA journal_mode=DELETE; PRAGMA foreign_keys=ON;");
        // The catalogue tables live in database 1's file: any other database reaches them through
        // the tsq_master schema.
        if (db.id != 1)
            Stmt(conn.get(), "ATTACH DATABASE ? AS tsq_master").bind(1, instance.masterPath()).run();
        else
            conn.exec("ATTACH DATABASE 'file::memory:' AS tsq_unused"); // keep schema numbering alike
        // Database 4 is opened as main; every other database sees it as the msdb schema.
        if (db.id != 4)
            Stmt(conn.get(), "ATTACH DATABASE ? AS msdb").bind(1, instance.msdbPath()).run();
        // The schema holding tsqlite_databases and tsqlite_files: main on database 1, tsq_master
        // elsewhere.
        const std::string m = db.id == 1 ? "main" : "tsq_master";
        // TEMP views exist only on this connection and are rebuilt on each open, so they always
        // read the catalogue schema chosen above.
        conn.exec("CREATE TEMP VIEW sys_databases AS SELECT name, database_id, state AS state_desc, "
                  "user_access AS user_access_desc, create_date FROM "
            + m
            + ".tsqlite_databases ORDER BY database_id;"
              "CREATE TEMP VIEW sys_master_files AS SELECT f.database_id, f.file_id, f.type_desc, f.name, "
              "f.physical_name, d.state AS state_desc FROM "
            + m + ".tsqlite_files f JOIN " + m
            + ".tsqlite_databases d ON d.database_id = f.database_id;"
              "CREATE TEMP VIEW sys_sysdatabases AS SELECT d.name, d.database_id AS dbid, f.physical_name AS "
              "filename FROM "
            + m + ".tsqlite_databases d JOIN " + m
            + ".tsqlite_files f ON "
              "f.database_id = d.database_id AND f.file_id = 1 ORDER BY d.database_id;");
        // The T-SQL functions read the session's settings through this pointer, so a later SET
        // DATEFORMAT reaches them without registering again; settings outlives the connection
        // because both belong to Impl.
        registerTsqlFunctions(conn.get(), &settings);
        registerFunctions(conn.get());
        // Lets the watcher interrupt statements of this connection on a time-out or cancel.
        watcher.attach(conn.get());
        // Makes sure the metadata tables exist before lookups or the views below read
        // tsqlite_columns.
        SchemaStore(conn.get(), "main").ensure();
        // INFORMATION_SCHEMA views over main only, hiding SQLite's and the engine's own tables. A
        // column counts as not nullable when NOT NULL or part of the primary key, and DATA_TYPE
        // prefers the declared T-SQL type from tsqlite_columns over SQLite's type.
        conn.exec("CREATE TEMP VIEW INFORMATION_SCHEMA_TABLES AS SELECT db_name() COLLATE TSQL AS TABLE_CATALOG, "
                  "'dbo' AS TABLE_SCHEMA, name COLLATE TSQL AS TABLE_NAME, CASE type WHEN 'table' THEN 'BASE TABLE' "
                  "ELSE 'VIEW' END AS TABLE_TYPE FROM main.sqlite_master WHERE type IN ('table','view') AND name NOT "
                  "LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'tsqlite\\_%' ESCAPE '\\';"
                  "CREATE TEMP VIEW INFORMATION_SCHEMA_COLUMNS AS SELECT db_name() COLLATE TSQL AS TABLE_CATALOG, "
                  "'dbo' AS TABLE_SCHEMA, m.name COLLATE TSQL AS TABLE_NAME, p.name COLLATE TSQL AS COLUMN_NAME, "
                  "p.cid + 1 AS ORDINAL_POSITION, p.dflt_value AS COLUMN_DEFAULT, CASE WHEN p.\"notnull\" = 0 AND "
                  "p.pk = 0 THEN 'YES' ELSE 'NO' END AS IS_NULLABLE, tsql_datatype(coalesce(c.type, p.type)) AS "
                  "DATA_TYPE FROM main.sqlite_master m JOIN pragma_table_info(m.name, 'main') p LEFT JOIN "
                  "main.tsqlite_columns c ON c.table_name = m.name AND c.name = p.name COLLATE NOCASE WHERE m.type IN "
                  "('table','view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND m.name NOT LIKE 'tsqlite\\_%' "
                  "ESCAPE '\\';");
        data = std::move(conn);
        dataGeneration = db.generation;
        dataDatabaseId = db.id;
        // A fresh serial for each connection: translations kept under an older connection's serial
        // never match the key again.
        dataSerial = ++connectionSerial;
    }

    // Records the new database in the catalogue and drops the connection; the next ensureAlive
    // opens the new database's file.
    void useDatabase(std::int64_t id)
    {
        databaseId = id;
        catalog.setSessionDatabase(spid, id);
        closeData();
        if (const auto db = catalog.database(id))
            currentName = db->name;
    }

    // Whether a statement is running on the data connection (it then cannot detach anything).
    bool busy() const
    {
        // sqlite3_next_stmt walks every prepared statement of the connection, and
        // sqlite3_stmt_busy is true for one that was stepped and not yet reset or run to
        // completion.
        for (sqlite3_stmt* p = sqlite3_next_stmt(data.get(), nullptr); p; p = sqlite3_next_stmt(data.get(), p))
            if (sqlite3_stmt_busy(p))
                return true;
        return false;
    }

    // Detaches a database when nothing runs on the connection; false when it cannot be now.
    bool detachOne(const std::string& key)
    {
        const auto it = attached.find(key);
        if (it == attached.end())
            return true;
        // DETACH fails while a statement runs or a transaction is open, so the method declines
        // instead of trying.
        if (!data || busy() || !sqlite3_get_autocommit(data.get()))
            return false;
        schemaVersionQueries.erase(upper(it->second.name));
        const std::string sql = "DETACH DATABASE " + quoteName(it->second.name);
        if (sqlite3_exec(data.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        attached.erase(it);
        return true;
    }

    // Lets go of the other databases this session holds attached (before a database's files are
    // changed). Those that a running statement uses stay.
    void releaseAttachments()
    {
        std::vector<std::string> keys;
        for (const auto& [key, a] : attached)
            keys.push_back(key);
        for (const std::string& k : keys)
            detachOne(k);
    }

    // Attaches database `name` for a statement that names it (DB.dbo.T), or checks that the one
    // attached is still that database (not renamed, dropped, moved or restarted since).
    void attach(const std::string& name)
    {
        // Attaching needs a connection; this opens it when a lookup comes before any statement.
        if (!data)
            ensureAlive();
        const std::string key = upper(name);
        const auto version = catalog.version();
        auto it = attached.find(key);
        // Already verified under the current catalogue version: nothing to read.
        if (it != attached.end() && it->second.checked == version)
            return;
        const auto db = catalog.database(name);
        if (!db)
            throw errors::databaseMissing(name);
        if (db->state != "ONLINE")
            throw SqlError(942, "Database '" + db->name + "' cannot be opened because it is offline.", "42000", 14);
        std::string path;
        for (const FileInfo& f : catalog.files(db->id))
            if (f.type == "ROWS")
                path = f.openPath;
        // The same database under the same name and file only needs its check refreshed; anything
        // else replaces the attachment, which fails with 5030 while a statement or transaction
        // holds the connection.
        if (it != attached.end()) {
            if (it->second.id == db->id && it->second.generation == db->generation && it->second.path == path) {
                it->second.checked = version;
                return;
            }
            if (!detachOne(key))
                throw SqlError(5030, "The database could not be exclusively locked to perform the operation.");
        }
        // SQLite cannot ATTACH inside a transaction, so a database first named after BEGIN
        // TRANSACTION cannot be reached.
        if (!sqlite3_get_autocommit(data.get()))
            throw SqlError(3910,
                "Transaction context in use by another session: the database '" + name
                    + "' must be named once before BEGIN TRANSACTION on this connection.",
                "25000");
        // The file is bound as a parameter and the schema name quoted, so neither path nor name
        // needs escaping by hand.
        const auto attachNow = [&] {
            Stmt q(data.get(), "ATTACH DATABASE ? AS " + quoteName(name));
            q.bind(1, path);
            q.run();
        };
        try {
            attachNow();
        } catch (const SqlError&) {
            // Too many databases attached: let go of the idle ones and try once more.
            releaseAttachments();
            // A second failure, for example when every attachment is in use, is not caught and
            // fails the statement.
            attachNow();
        }
        // Recorded with the version read before the checks, so a catalogue change during them is
        // seen on the next use.
        attached[key] = {name, db->id, db->generation, path, version};
        // Attached databases get their own metadata tables, as lookups and rebuilds read them
        // under that schema name.
        SchemaStore(data.get(), name).ensure();
    }

    void attachAll(const std::set<std::string>& names)
    {
        for (const std::string& n : names)
            attach(n);
    }

    // The schema cookie of an attached schema: it changes with every table definition.
    std::int64_t schemaVersion(const std::string& schema)
    {
        // Prepared once per schema and reused, as the key function asks for several schemas before
        // every kept statement runs.
        auto& q = schemaVersionQueries[upper(schema)];
        if (!q)
            q = std::make_unique<Stmt>(data.get(), "PRAGMA " + quoteName(schema) + ".schema_version");
        // Reset before and after the step: a statement left mid-step would make busy() report the
        // connection busy and block detaching.
        sqlite3_reset(q->get());
        const std::int64_t v = q->step() ? q->integer(0) : -1;
        sqlite3_reset(q->get());
        return v;
    }

    // A table or view as the translator sees it, cached until its schema changes.
    std::optional<TableInfo> lookupTable(const std::string& schema, const std::string& name)
    {
        // main, temp and msdb are always on the connection; any other schema is a database name
        // that must be attached or rechecked first.
        if (schema != "main" && schema != "temp" && schema != "msdb")
            attach(schema);
        const std::string key = upper(schema) + "." + upper(name);
        const std::int64_t version = schemaVersion(schema);
        auto it = tables.find(key);
        // Both the schema cookie and this session's epoch must match; a table created or altered
        // since makes either differ and forces a reload.
        if (it != tables.end() && it->second.version == version && it->second.epoch == schemaEpoch)
            return it->second.info;
        std::optional<TableInfo> info = loadTable(schema, name);
        // The result is cached even when empty, so repeated lookups of a missing table cost no
        // query until the schema changes.
        tables[key] = {version, schemaEpoch, info};
        return info;
    }

    // Reads a table or view's columns: from the stored T-SQL definition when the schema has one
    // for the table, else from SQLite's own column list. The name match ignores case and the
    // stored spelling is returned.
    std::optional<TableInfo> loadTable(const std::string& schema, const std::string& name)
    {
        sqlite3* db = data.get();
        const std::string s = quoteName(schema) + ".";
        TableInfo info;
        {
            Stmt q(db,
                "SELECT type, name FROM " + s
                    + "sqlite_master WHERE type IN ('table','view') AND name=? COLLATE NOCASE");
            q.bind(1, name);
            if (!q.step())
                return std::nullopt;
            info.view = q.text(0) == "view";
            info.name = q.text(1);
        }
        // Whether this schema has the engine's metadata tables at all; a file without them is read
        // through SQLite alone.
        bool metadata = false;
        {
            Stmt q(db, "SELECT 1 FROM " + s + "sqlite_master WHERE name='tsqlite_columns'");
            metadata = q.step();
        }
        if (metadata && !info.view) {
            // A table with a stored definition reports its declared types, identity and
            // nullability as T-SQL declared them.
            if (const auto def = SchemaStore(db, schema).load(info.name)) {
                for (const ColumnDef& c : def->columns)
                    info.columns.push_back({c.name, c.type, c.identity, c.nullable});
                return info;
            }
        }
        // Fallback: SQLite's declared types, lower-cased to match stored definitions; such columns
        // are never identity, and nullable follows the NOT NULL flag.
        Stmt q(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?, ?)");
        q.bind(1, info.name).bind(2, schema);
        while (q.step()) {
            std::string type = q.text(1);
            for (char& c : type)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            info.columns.push_back({q.text(0), type, false, q.integer(2) == 0});
        }
        // A view keeps its T-SQL text in tsqlite_modules with kind 'V', so the translator can read
        // the view's definition.
        if (info.view && metadata) {
            Stmt v(db, "SELECT body FROM " + s + "tsqlite_modules WHERE name=? AND kind='V'");
            v.bind(1, info.name);
            if (v.step())
                info.viewText = v.text(0);
        }
        return info;
    }

    // What a translation for this session knows: its database, catalogue and settings.
    TranslateContext context()
    {
        TranslateContext ctx;
        ctx.currentDatabase = currentName;
        // The lambda captures this, so a context must not be used after its session is gone.
        ctx.lookup = [this](const std::string& schema, const std::string& name) { return lookupTable(schema, name); };
        ctx.identityInsert = identityInsert;
        ctx.dateOrder = settings.dateOrder;
        return ctx;
    }

    void registerFunctions(sqlite3* db);

    // OBJECT_ID('name'), 'db..name', 'tempdb..##name', '#name': the object's
    // id, or nothing when there is no such table, view or procedure.
    std::optional<std::int64_t> objectId(const std::string& text)
    {
        // Splits on dots outside brackets and drops the brackets: "db..[a.b]" gives "db", "",
        // "a.b". The database is the third part from the end, so "dbo.name" and "name" name none.
        std::vector<std::string> parts(1);
        bool bracket = false;
        for (char c : text) {
            if (c == '[' && !bracket)
                bracket = true;
            else if (c == ']' && bracket)
                bracket = false;
            else if (c == '.' && !bracket)
                parts.emplace_back();
            else
                parts.back() += c;
        }
        const std::string name = parts.back();
        const std::string database = parts.size() >= 3 ? parts[parts.size() - 3] : std::string();
        // Tables and views get 1000 plus their sqlite_master rowid, procedures and triggers 100000
        // plus their tsqlite_modules rowid; temp holds no modules and is not searched for them.
        const auto lookup = [&](sqlite3* db, const std::string& schema) -> std::optional<std::int64_t> {
            Stmt q(db,
                "SELECT rowid FROM " + quoteName(schema)
                    + ".sqlite_master WHERE type IN ('table','view') AND name=? COLLATE NOCASE");
            q.bind(1, name);
            if (q.step())
                return 1000 + q.integer(0);
            if (schema == "temp")
                return std::nullopt;
            Stmt m(
                db, "SELECT rowid FROM " + quoteName(schema) + ".tsqlite_modules WHERE name=? AND kind IN ('P','TR')");
            m.bind(1, name);
            if (m.step())
                return 100000 + m.integer(0);
            return std::nullopt;
        };
        // "#name" is a local temporary table on this connection; "##name" is global and falls to
        // the tempdb file below.
        if (name.starts_with("#") && !name.starts_with("##"))
            return lookup(data.get(), "temp");
        std::string path;
        if (name.starts_with("##") || iequals(database, "tempdb")) {
            // The tempdb file is opened through its own connection rather than attached.
            path = instance.dataDir() + "/tempdb.mdf";
        } else if (!database.empty() && !iequals(database, databaseName())) {
            const auto db = catalog.database(database);
            if (!db)
                return std::nullopt;
            for (const FileInfo& f : catalog.files(db->id))
                if (f.type == "ROWS")
                    path = f.openPath;
        } else {
            // No database part, or the current one: the connection's main schema.
            return lookup(data.get(), "main");
        }
        // Another database is read through a short-lived connection of its own, so the data
        // connection's attachments are not touched.
        Db other(path);
        SchemaStore(other.get(), "main").ensure();
        return lookup(other.get(), "main");
    }

    // Records the session's last batch for sp_who2, at most once a second:
    // each record is a write to the catalogue.
    void touch(const std::string& command)
    {
        // A steady clock cannot go back with the wall clock; lastTouch starts at the clock's
        // epoch, so the first batch is always recorded.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastTouch < std::chrono::seconds(1))
            return;
        lastTouch = now;
        catalog.touchSession(spid, command);
    }
    // Read and written only by touch; the second-long window is counted from the last recorded
    // batch.
    std::chrono::steady_clock::time_point lastTouch{};
};

namespace {

// Every function is registered with the Impl as user data, so each call finds its session here.
Session::Impl* implOf(sqlite3_context* ctx)
{
    return static_cast<Session::Impl*>(sqlite3_user_data(ctx));
}

void resultText(sqlite3_context* ctx, const std::string& s)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, since the string may be a temporary that dies
    // when this returns.
    sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
}

std::string argText(sqlite3_value* v)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    // A NULL argument reads as an empty string.
    return p ? std::string(p) : std::string();
}

} // namespace

// Registers the server functions on a new data connection with the Impl as their user data; the
// Impl owns the connection, so it outlives every call. None is marked deterministic, so SQLite
// calls getdate and the rest again each time instead of folding them to one value.
void Session::Impl::registerFunctions(sqlite3* db)
{
    const int flags = SQLITE_UTF8;
    sqlite3_create_function_v2(
        db, "serverproperty", 1, flags, this,
        [](sqlite3_context* ctx, int, sqlite3_value** argv) {
            Impl* s = implOf(ctx);
            const std::string p = upper(argText(argv[0]));
            // Property names are compared upper-cased; an unknown one returns NULL.
            if (p == "SERVERNAME")
                resultText(ctx, s->instance.serverName());
            else if (p == "MACHINENAME")
                resultText(ctx, s->instance.machineName());
            else if (p == "PRODUCTVERSION")
                resultText(ctx, "15.0.2000.5");
            else if (p == "EDITION")
                resultText(ctx, "tsqlite (SQL Server stand-in)");
            else if (p == "INSTANCENAME") {
                // The instance name is what follows the backslash of the server name: "HOST\SQL1"
                // gives "SQL1", a name without a backslash gives NULL.
                const std::string n = s->instance.serverName();
                const auto slash = n.find('\\');
                if (slash == std::string::npos)
                    sqlite3_result_null(ctx);
                else
                    resultText(ctx, n.substr(slash + 1));
            } else
                sqlite3_result_null(ctx);
        },
        nullptr, nullptr, nullptr);
    // One callback serves both arities: no argument reads the session's database, one argument
    // looks the database up by id; an unknown id gives NULL.
    const auto dbName = [](sqlite3_context* ctx, int argc, sqlite3_value** argv) {
        Impl* s = implOf(ctx);
        const auto info = argc == 0 ? s->catalog.database(s->databaseId)
                                    : s->catalog.database(std::int64_t(sqlite3_value_int64(argv[0])));
        if (info)
            resultText(ctx, info->name);
        else
            sqlite3_result_null(ctx);
    };
    // Registered once per argument count, as SQLite tells functions apart by name and number of
    // arguments.
    sqlite3_create_function_v2(db, "db_name", 0, flags, this, dbName, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "db_name", 1, flags, this, dbName, nullptr, nullptr, nullptr);
    // With no argument the session's database id; with a name, that database's id or NULL when
    // none has it.
    const auto dbId = [](sqlite3_context* ctx, int argc, sqlite3_value** argv) {
        Impl* s = implOf(ctx);
        if (argc == 0) {
            sqlite3_result_int64(ctx, s->databaseId);
            return;
        }
        const auto info = s->catalog.database(argText(argv[0]));
        if (info)
            sqlite3_result_int64(ctx, info->id);
        else
            sqlite3_result_null(ctx);
    };
    sqlite3_create_function_v2(db, "db_id", 0, flags, this, dbId, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "db_id", 1, flags, this, dbId, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(
        db, "getdate", 0, flags, this, [](sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, nowText()); },
        nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(
        db, "object_id", 1, flags, this,
        [](sqlite3_context* ctx, int, sqlite3_value** argv) {
            Impl* s = implOf(ctx);
            const auto id = s->objectId(argText(argv[0]));
            if (id)
                sqlite3_result_int64(ctx, *id);
            else
                sqlite3_result_null(ctx);
        },
        nullptr, nullptr, nullptr);
}

// ---- statements -------------------------------------------------------------

using Tokens = std::vector<Token>;

// One statement of a batch: its token range.
struct Statement {
    // A half-open range [begin, end) into the batch's token vector.
    std::size_t begin = 0, end = 0;
};

// The host name sp_who2 shows for a session that has none, as SQL Server shows it.
constexpr const char* kBlankHost = "  .";

namespace {

// Words that can start a statement when looking for where the previous one ends; any identifier
// longer than three characters beginning with "sp_" counts, so "sp_who2" on its own line starts a
// statement.
bool statementKeyword(const Token& t)
{
    static const char* const words[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "USE",
        "EXEC", "EXECUTE", "BACKUP", "RESTORE", "SET", "IF", "BEGIN", "COMMIT", "ROLLBACK", "TRUNCATE", "DECLARE",
        "PRINT", "GRANT", "WITH", "ENABLE", "DISABLE"};
    for (const char* w : words)
        if (t.is(w))
            return true;
    return t.kind == Token::Kind::Identifier && t.text.size() > 3 && iequals(t.text.substr(0, 3), "sp_");
}

// Statements of a batch: split at semicolons outside parentheses, and where a
// statement keyword starts a line and cannot continue the statement before it
// (as scripts that SQL Server generates put them, one after another).
std::vector<Statement> splitStatements(const Tokens& t)
{
    // Each range runs from its first token up to, not including, the semicolon or the keyword that
    // starts the next statement.
    std::vector<Statement> out;
    std::size_t start = 0;
    int depth = 0;
    bool awaitingSource = false; // INSERT before its VALUES/SELECT/EXEC
    bool awaitingVerb = false; // WITH cte AS (...) before its statement; IF before its statement
    bool body = false; // CREATE PROCEDURE/VIEW/TRIGGER/FUNCTION: the rest of the batch
    // Resets the per-statement state at token i; a module definition sets body so that the rest of
    // the batch stays one statement.
    const auto begin = [&](std::size_t i) {
        start = i;
        awaitingSource = t[i].is("INSERT");
        awaitingVerb = t[i].is("WITH") || t[i].is("IF");
        body = t[i].is("CREATE") && i + 1 < t.size()
            && (t[i + 1].is("PROCEDURE") || t[i + 1].is("PROC") || t[i + 1].is("VIEW") || t[i + 1].is("TRIGGER")
                || t[i + 1].is("FUNCTION"));
    };
    begin(0);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        // The end token closes the last statement; an empty tail (a trailing semicolon) adds
        // nothing.
        if (tok.kind == Token::Kind::End) {
            if (i > start)
                out.push_back({start, i});
            break;
        }
        if (tok.isSymbol("(")) {
            ++depth;
            continue;
        }
        if (tok.isSymbol(")")) {
            --depth;
            continue;
        }
        // Semicolons split only outside parentheses and outside module bodies, whose own
        // statements hold semicolons.
        if (depth == 0 && !body && tok.isSymbol(";")) {
            if (i > start)
                out.push_back({start, i});
            begin(i + 1);
            continue;
        }
        // INSERT ... VALUES (...) has its source: a SELECT after it starts the next statement.
        if (depth == 0 && tok.is("VALUES"))
            awaitingSource = false;
        // Only a statement keyword at depth 0, past the statement's first token, outside a module
        // body, can start a new statement.
        if (depth != 0 || i == start || body || !statementKeyword(tok))
            continue;
        const Token& prev = t[i - 1];
        bool continues = false;
        // SELECT continues INSERT without a source yet, the statement after WITH or IF, a set
        // operation, or AS: "INSERT INTO t" then "SELECT * FROM s" on the next line is one
        // statement, while after "VALUES (1)" a line-starting SELECT is a new one.
        if (tok.is("SELECT"))
            continues = awaitingSource || awaitingVerb || prev.is("UNION") || prev.is("ALL") || prev.is("EXCEPT")
                || prev.is("INTERSECT") || prev.is("AS");
        else if (tok.is("EXEC") || tok.is("EXECUTE"))
            continues = awaitingSource || awaitingVerb;
        else if (tok.is("SET"))
            continues = t[start].is("UPDATE") || (awaitingVerb && t[start].is("WITH"));
        else
            continues = awaitingVerb;
        // Once SELECT or EXEC has been seen, an INSERT has its source and a later SELECT starts a
        // new statement.
        if (tok.is("SELECT") || tok.is("EXEC") || tok.is("EXECUTE"))
            awaitingSource = false;
        if (continues) {
            // The statement after WITH or IF has been found; the next keyword at a line start ends
            // this one.
            awaitingVerb = false;
            continue;
        }
        // SET @x = ... and DECLARE end where the next statement starts, also on one line.
        const bool assignment = t[start].is("SET") || t[start].is("DECLARE");
        // Statements normally split only where a keyword begins a line, but SET and DECLARE end at
        // any statement keyword: "DECLARE @a int SELECT @a" becomes two statements.
        if (!tok.lineStart && !assignment)
            continue;
        out.push_back({start, i});
        begin(i);
    }
    return out;
}

// A reader over one statement's tokens for the server statements' grammar.
class Parser {
public:
    // Reads tokens of one statement in [begin, end); each accept or expect moves past a token, and
    // a mismatch throws a syntax error naming the token found.
    Parser(const Tokens& t, Statement s)
        : t_(t)
        , i_(s.begin)
        , end_(s.end)
    {
    }

    const Token& peek(std::size_t ahead = 0) const
    {
        // Past the statement's end this returns the token just after it, or the last token, so a
        // lookahead never reads outside the vector.
        return i_ + ahead < end_ ? t_[i_ + ahead] : t_[end_ < t_.size() ? end_ : t_.size() - 1];
    }
    bool atEnd() const { return i_ >= end_; }
    bool accept(std::string_view word)
    {
        if (!atEnd() && peek().is(word)) {
            ++i_;
            return true;
        }
        return false;
    }
    bool acceptSymbol(std::string_view s)
    {
        if (!atEnd() && peek().isSymbol(s)) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(std::string_view word)
    {
        if (!accept(word))
            fail();
    }
    void expectSymbol(std::string_view s)
    {
        if (!acceptSymbol(s))
            fail();
    }
    std::string name()
    {
        if (atEnd() || !peek().isName())
            fail();
        return t_[i_++].text;
    }
    std::string stringValue()
    {
        if (atEnd() || peek().kind != Token::Kind::String)
            fail();
        return t_[i_++].text;
    }
    // A name or a string (procedure arguments take either).
    std::string value()
    {
        // Number tokens are taken too, so arguments like FILE = 2 or PRINT 5 read as text.
        if (!atEnd() && (peek().kind == Token::Kind::String || peek().isName() || peek().kind == Token::Kind::Number))
            return t_[i_++].text;
        fail();
    }
    void finish()
    {
        if (!atEnd())
            fail();
    }
    [[noreturn]] void fail() const
    {
        // Names the token that broke the grammar, or at the end the last token read, as the syntax
        // error's "near" text.
        throw errors::syntax(atEnd() ? (i_ > 0 ? t_[i_ - 1].text : std::string()) : peek().text);
    }
    std::size_t position() const { return i_; }

private:
    const Tokens& t_;
    std::size_t i_;
    std::size_t end_;
};

bool isSystemDatabase(std::int64_t id)
{
    // Ids 1 to 4 are the system databases: they cannot be dropped, detached or taken offline.
    return id >= 1 && id <= 4;
}

} // namespace

// A batch read once, with the translations of its statements.
class Prepared {
public:
    // One statement's kept translation. It is reused only while key equals a freshly computed key
    // and busy is false.
    struct Compiled {
        // The key function's vector at translation time: connection serial, setting epochs,
        // database id and schema cookies.
        std::vector<std::int64_t> key; // what the translation depended on
        std::unique_ptr<Stmt> stmt;
        // Other databases the translation names; they are attached again before reuse, as the key
        // reads their ids and generations.
        std::set<std::string> attachments;
        std::vector<ResultColumn> columns;
        bool columnsKnown = false;
        // For each "?" number, the declared type of the column it is written to or compared with;
        // convertParameter converts client values to it.
        std::map<int, std::string> parameterTypes;
        // A statement reading the catalogue is read whole at once so that no cursor holds the
        // catalogue open.
        bool readsCatalog = false;
        // Set while a BatchImpl is reading the statement; another run of the same batch then
        // compiles its own copy instead of resetting this one.
        bool busy = false;
    };
    std::string sql;
    std::vector<Token> tokens;
    std::vector<Statement> statements;
    // Indexed by statement number in the batch; entries are made on first run and may stay null.
    std::vector<std::unique_ptr<Compiled>> compiled; // by statement, for the batch's own statements
    // The highest "?" number in the batch, 0 when it has none.
    int parameters = 0;
};

// One batch in progress.
class BatchImpl final : public Batch {
public:
    // The batch is only wrapped here; nothing runs until the first nextResult. parameters may be
    // null; when given, the caller's vector holds the "?" values and receives OUTPUT values.
    BatchImpl(Session::Impl& s, std::shared_ptr<Prepared> batch, std::vector<Cell>* parameters)
        : s_(s)
        , parameters_(parameters)
    {
        Frame frame;
        frame.batch = std::move(batch);
        frames_.push_back(std::move(frame));
    }

    // Releases a kept statement still being read, so the batch's next run can reuse it.
    ~BatchImpl() override { finishStatement(); }

    // Runs statements until one produces a result and returns true, or returns false when the
    // batch is done. Procedure bodies run as frames pushed on frames_, and a finished frame is
    // popped (copying OUTPUT values) before the caller goes on. Any error first abandons the rest
    // of the batch, then is reported as an SqlError.
    bool nextResult() override
    {
        // The previous result's statement is released first, even when the client did not read all
        // its rows.
        finishStatement();
        try {
            while (!frames_.empty()) {
                Frame& f = frames_.back();
                if (f.next >= f.batch->statements.size()) {
                    if (frames_.size() == 1)
                        return false;
                    leaveProcedure();
                    continue;
                }
                // A time-out or cancel is seen between statements as well as inside them through
                // the watcher.
                if (const Watch* w = s_.watcher.current)
                    if (const Watch::Stop why = w->due(); why != Watch::Stop::None)
                        throwStop(why);
                // next moves before the statement runs, so during it next - 1 is the running
                // statement's index, which sessionOption and enterProcedure read.
                const std::size_t index = f.next++;
                const Statement st = f.batch->statements[index];
                // Only the top-level batch's first statement may be a bare "sp_..." call without
                // EXEC.
                const bool first = index == 0 && frames_.size() == 1;
                // Only top-level statements pass their index, so only they keep translations;
                // procedure bodies and IF branches translate afresh each time.
                if (runStatement(st, first, frames_.size() == 1 ? int(index) : -1))
                    return true;
            }
        } catch (const SqlError&) {
            abandon();
            throw;
        } catch (const std::filesystem::filesystem_error& e) {
            abandon();
            // File system errors become SQL Server's error 5123 with the path cut to 260
            // characters.
            throw SqlError(5123,
                std::string("Operating system error: ") + e.code().message() + " (" + e.path1().string().substr(0, 260)
                    + ").",
                "HY000");
        } catch (const std::bad_alloc&) {
            abandon();
            // Other exceptions are reported as SQL errors, so callers only ever catch SqlError.
            throw SqlError(701, "There is insufficient system memory to run this query.", "HY001", 17);
        } catch (const std::exception& e) {
            abandon();
            throw SqlError(8624, std::string("Internal Query Processor Error: ") + e.what(), "HY000");
        }
        return false;
    }

    Kind kind() const override { return kind_; }
    const std::vector<Column>& columns() const override { return columns_; }
    std::int64_t rowCount() const override { return count_; }
    const std::string& message() const override { return message_; }

    bool fetch(std::vector<Cell>& row) override
    {
        if (kind_ != Kind::Rows)
            return false;
        // A live statement is read row by row; pendingRow_ marks a row already stepped to by
        // sqlStatement and not yet returned.
        if (stmt_) {
            if (!pendingRow_) {
                // The last step ends the result and releases the statement at once.
                if (!stmt_->step()) {
                    finishStatement();
                    return false;
                }
            }
            pendingRow_ = false;
            readRow(row);
            return true;
        }
        // Otherwise the rows were read whole (catalogue reads, sp_who2, RESTORE listings) and are
        // handed out from rows_.
        if (rowIndex_ >= rows_.size())
            return false;
        row = rows_[rowIndex_++];
        return true;
    }

    // Translates the batch's first statement when it is one the translator takes whole (a query,
    // INSERT, UPDATE, DELETE), keeping the translation for its runs; null otherwise.
    Prepared::Compiled* translateFirst(bool queriesOnly)
    {
        Frame& f = frames_.back();
        if (f.batch->statements.empty())
            return nullptr;
        const Statement st = f.batch->statements[0];
        const Token& first = tok()[st.begin];
        // A query is SELECT or WITH without a top-level INTO and not SELECT @x = ..., all of which
        // runStatement handles outside the translator.
        const bool query = (first.is("SELECT") || first.is("WITH")) && !topLevel(st, "INTO")
            && !(st.end - st.begin >= 3 && tok()[st.begin + 1].text.starts_with("@")
                && tok()[st.begin + 2].isSymbol("="));
        // INSERT ... EXEC runs as its own statement and is not translated here.
        const bool write = first.is("UPDATE") || first.is("DELETE") || (first.is("INSERT") && !topLevel(st, "EXEC"));
        // queriesOnly takes only queries (for describing columns); otherwise writes are prepared
        // too.
        if (!query && (queriesOnly || !write))
            return nullptr;
        s_.ensureAlive();
        // Index 0 keeps the translation with the batch, so the later run reuses it while the key
        // still matches.
        return compiled(st, 0);
    }

    // The columns the batch's first statement will return, from its translation alone.
    std::optional<std::vector<Column>> describeFirst()
    {
        Compiled* c = translateFirst(true);
        if (!c)
            return std::nullopt;
        std::vector<Column> out;
        const int n = sqlite3_column_count(c->stmt->get());
        // running is false: only the translation and declared types are used, as no row has been
        // read yet.
        for (int k = 0; k < n; ++k)
            out.push_back(describe(*c, k, false));
        // A statement returning no columns has nothing to describe.
        if (n == 0)
            return std::nullopt;
        return out;
    }

private:
    // What a statement's translation learned, kept with its SQLite statement.
    using Compiled = Prepared::Compiled;

    void finishStatement()
    {
        if (borrowed_) {
            // A kept statement is reset and handed back to the batch; an owned one dies with
            // owned_.
            sqlite3_reset(borrowed_->stmt->get());
            borrowed_->busy = false;
            borrowed_ = nullptr;
            stmt_ = nullptr;
        }
        owned_.reset();
        stmt_ = nullptr;
        pendingRow_ = false;
    }

    void setRows(std::vector<Column> columns, std::vector<std::vector<Cell>> rows)
    {
        kind_ = Kind::Rows;
        columns_ = std::move(columns);
        rows_ = std::move(rows);
        rowIndex_ = 0;
    }
    void setMessage(std::string m)
    {
        kind_ = Kind::Message;
        message_ = std::move(m);
    }

    // Whether the word appears outside parentheses: "SELECT a INTO t FROM s" has a top-level INTO,
    // one inside a subquery does not count.
    bool topLevel(const Statement& st, const char* word) const
    {
        int depth = 0;
        for (std::size_t k = st.begin; k < st.end; ++k) {
            if (tok()[k].isSymbol("("))
                ++depth;
            else if (tok()[k].isSymbol(")"))
                --depth;
            else if (depth == 0 && tok()[k].is(word))
                return true;
        }
        return false;
    }

    // Runs one statement; true when it produced a result to report. `index` is the statement's
    // place in the batch when the batch itself runs it (its translation is then kept).
    bool runStatement(const Statement& st, bool firstInBatch, int index)
    {
        // Every statement starts by checking the server, the session and its database, and reopens
        // the connection when needed.
        s_.ensureAlive();
        const Token& first = tok()[st.begin];
        Parser p(tok(), st);
        // Under SET PARSEONLY ON a batch is only read (its statements found,
        // which reports unclosed quotes and comments and unknown tokens); only
        // the statement that turns the option off runs.
        if (s_.parseOnly && !(first.is("SET") && tok()[st.begin + 1].is("PARSEONLY")))
            return false;
        // Records the statement's first word for sp_who2, at most once a second.
        s_.touch(upper(first.text));
        if (first.is("SELECT") || first.is("INSERT") || first.is("UPDATE") || first.is("DELETE") || first.is("WITH")) {
            // The common statements go straight to their translation, unless they need more.
            if (first.is("SELECT") && st.end - st.begin >= 3 && tok()[st.begin + 1].text.starts_with("@")
                && !tok()[st.begin + 1].text.starts_with("@@") && tok()[st.begin + 2].isSymbol("="))
                return selectAssign(st);
            if (first.is("INSERT")) {
                // INSERT [INTO] T EXEC sp_who2
                std::size_t k = st.begin + 1;
                if (tok()[k].is("INTO"))
                    ++k;
                std::size_t nameEnd = k;
                while (nameEnd < st.end
                    && (tok()[nameEnd].isSymbol(".")
                        || (tok()[nameEnd].isName() && !tok()[nameEnd].is("EXEC") && !tok()[nameEnd].is("EXECUTE"))))
                    ++nameEnd;
                if (nameEnd < st.end && (tok()[nameEnd].is("EXEC") || tok()[nameEnd].is("EXECUTE")))
                    return insertExec(st, k, nameEnd);
            }
            // SELECT ... INTO creates a table, which the dialect handles.
            if (first.is("SELECT") && topLevel(st, "INTO")) {
                DialectEnv env = dialectEnv();
                return reportOutcome(runDialect(env, tok(), st.begin, st.end), first);
            }
            return sqlStatement(st, index);
        }
        if (first.is("USE")) {
            p.accept("USE");
            const std::string name = p.name();
            p.finish();
            use(name);
            return false;
        }
        if (first.is("DECLARE"))
            return declare(st);
        if (first.is("SET") && st.end - st.begin >= 3 && tok()[st.begin + 1].text.starts_with("@"))
            return assign(st.begin + 1, st.end);
        if (first.is("RETURN")) {
            // RETURN moves the frame past its last statement: the batch ends, or in a procedure
            // nextResult leaves it on its next round.
            frames_.back().next = frames_.back().batch->statements.size();
            return false;
        }
        if (first.is("SET") && st.end - st.begin >= 2 && tok()[st.begin + 1].kind == Token::Kind::Identifier
            && !tok()[st.begin + 1].text.starts_with("@"))
            return sessionOption(p);
        // Database lifecycle statements change or remove files, so idle attachments of this
        // connection are let go first.
        if ((first.is("CREATE") || first.is("DROP") || first.is("ALTER")) && tok()[st.begin + 1].is("DATABASE"))
            s_.releaseAttachments();
        if (first.is("CREATE") && tok()[st.begin + 1].is("DATABASE"))
            return createDatabase(p);
        if (first.is("DROP") && tok()[st.begin + 1].is("DATABASE"))
            return dropDatabase(p);
        if (first.is("ALTER") && tok()[st.begin + 1].is("DATABASE"))
            return alterDatabase(p);
        if (first.is("BACKUP"))
            return backup(p);
        if (first.is("RESTORE")) {
            s_.releaseAttachments();
            return restore(p);
        }
        if (first.is("ENABLE") || first.is("DISABLE")) {
            // ENABLE TRIGGER ALL ON DATABASE: database-level triggers do not exist here.
            p.name();
            p.expect("TRIGGER");
            p.expect("ALL");
            p.expect("ON");
            p.expect("DATABASE");
            p.finish();
            return false;
        }
        if (first.is("EXEC") || first.is("EXECUTE")
            || (firstInBatch && first.text.size() > 3 && iequals(first.text.substr(0, 3), "sp_"))) {
            // EXEC and EXECUTE are optional; a bare sp_ call at the start of the batch has
            // neither.
            p.accept("EXEC") || p.accept("EXECUTE");
            // Detaching or attaching changes database files, so idle attachments go first.
            if (!p.atEnd() && (iequals(p.peek().text, "sp_detach_db") || iequals(p.peek().text, "sp_attach_db")))
                s_.releaseAttachments();
            return procedure(p);
        }
        if (first.is("IF"))
            return conditional(st);
        if (first.is("PRINT")) {
            p.expect("PRINT");
            // PRINT takes a single string, name or number, not an expression.
            setMessage(p.value());
            p.finish();
            return true;
        }
        // Views, procedures and triggers (CREATE, CREATE OR ALTER, ALTER) keep their T-SQL text,
        // so the batch's whole SQL text goes with them.
        if (first.is("CREATE") || (first.is("ALTER") && !tok()[st.begin + 1].is("TABLE"))) {
            std::size_t k = st.begin + 1;
            if (tok()[k].is("OR") && tok()[k + 1].is("ALTER"))
                k += 2;
            if (tok()[k].is("VIEW") || tok()[k].is("PROCEDURE") || tok()[k].is("PROC") || tok()[k].is("TRIGGER")) {
                DialectEnv env = dialectEnv();
                runModuleDefinition(env, tok(), st.begin, st.end, frames_.back().batch->sql);
                return false;
            }
        }
        DialectEnv env = dialectEnv();
        const DialectOutcome outcome = runDialect(env, tok(), st.begin, st.end);
        // The dialect either handled the statement itself or rewrote it as SQLite text; neither
        // means the translator takes it as written.
        if (outcome.handled || !outcome.sql.empty())
            return reportOutcome(outcome, first);
        return sqlStatement(st, index);
    }

    bool reportOutcome(const DialectOutcome& outcome, const Token& first)
    {
        // A handled statement reports a row count only when the dialect asked for one.
        if (outcome.handled) {
            if (!outcome.reportCount)
                return false;
            kind_ = Kind::Count;
            count_ = outcome.count;
            return true;
        }
        return runSql(outcome.sql, first);
    }

    // SET options. DATEFORMAT and IDENTITY_INSERT change how statements read, PARSEONLY
    // whether they run; the others
    // (ANSI_NULLS, NOCOUNT, ...) have no effect here.
    bool sessionOption(Parser& p)
    {
        p.expect("SET");
        if (p.accept("PARSEONLY")) {
            const bool on = p.accept("ON");
            if (!on)
                p.expect("OFF");
            p.finish();
            // Set after finish, so a malformed statement leaves the option as it was.
            s_.parseOnly = on;
            return false;
        }
        if (p.accept("DATEFORMAT")) {
            const std::string name = p.value();
            p.finish();
            const auto order = dateOrderNamed(name);
            if (!order)
                throw SqlError(2741, "SET DATEFORMAT date order '" + name + "' is invalid.", "42000");
            s_.settings.dateOrder = *order;
            // Translations depend on the date order, so kept ones become stale.
            ++s_.optionsEpoch;
            return false;
        }
        if (p.accept("IDENTITY_INSERT")) {
            const std::size_t nameAt = p.position();
            std::size_t i = nameAt;
            DialectEnv env = dialectEnv();
            // The table name is read up to the end of the running statement (next - 1, as
            // nextResult has already moved next).
            const TableRef ref
                = readTableName(tok(), i, frames_.back().batch->statements[frames_.back().next - 1].end, env);
            // Walks the parser over the same tokens readTableName consumed, names and dots, so ON
            // or OFF is read next.
            while (p.position() < i)
                p.name(), (void)(p.position() < i && (p.acceptSymbol("."), true));
            const bool on = p.accept("ON");
            if (!on)
                p.expect("OFF");
            p.finish();
            const auto info = s_.lookupTable(ref.schema, ref.name);
            if (!info || info->view)
                throw SqlError(1088,
                    "Cannot find the object \"" + ref.name
                        + "\" because it does not exist or you do not have permissions.");
            const bool hasIdentity = std::any_of(
                info->columns.begin(), info->columns.end(), [](const ColumnInfo& c) { return c.identity; });
            if (!hasIdentity)
                throw SqlError(8106,
                    "Table '" + info->name + "' does not have the identity property. Cannot perform SET operation.");
            // Stored lower-cased as schema and stored table name: "main" with "Orders" gives
            // "main.orders", so spellings of one table compare equal.
            std::string key = ref.schema + "." + info->name;
            for (char& c : key)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (on) {
                // Only one table per session may have IDENTITY_INSERT ON; the error names the
                // other table from the part after the dot.
                if (!s_.identityInsert.empty() && s_.identityInsert != key)
                    throw SqlError(8107,
                        "IDENTITY_INSERT is already ON for table '"
                            + s_.identityInsert.substr(s_.identityInsert.find('.') + 1)
                            + "'. Cannot perform SET operation for table '" + info->name + "'.");
                s_.identityInsert = key;
            } else if (s_.identityInsert == key) {
                s_.identityInsert.clear();
            }
            // The translator reads identityInsert, so kept translations are invalidated on ON and
            // OFF alike.
            ++s_.optionsEpoch;
            return false;
        }
        return false;
    }

    // Callbacks for the dialect; they capture this and are used only while the statement runs.
    DialectEnv dialectEnv()
    {
        DialectEnv env;
        env.db = s_.data.get();
        env.currentDatabase = s_.databaseName();
        env.spid = s_.spid;
        env.context = [this] { return context(); };
        env.attach = [this](const TranslateContext& ctx) { s_.attachAll(ctx.attachments); };
        // Bumping the epoch makes the table cache and kept translations be rebuilt after the
        // dialect changed a table.
        env.schemaChanged = [this] { ++s_.schemaEpoch; };
        return env;
    }

    // A translation context for the statement: the session's, with the variables of the frame.
    TranslateContext context()
    {
        TranslateContext ctx = s_.context();
        // Declared types of the running frame's variables; an undeclared one reads as an empty
        // type.
        ctx.variableType = [this](const std::string& name) {
            const auto& types = frames_.back().types;
            const auto it = types.find(name);
            return it == types.end() ? std::string() : it->second;
        };
        return ctx;
    }

    // Translates [begin, end) of any token vector, including one built on the spot, and attaches
    // the databases it named before the caller prepares the SQL.
    std::string translateRange(
        std::size_t begin, std::size_t end, const Tokens& tokens, TranslateContext* out = nullptr)
    {
        TranslateContext ctx = context();
        std::string sql = translate(tokens, begin, end, ctx);
        s_.attachAll(ctx.attachments);
        if (out)
            *out = std::move(ctx);
        return sql;
    }

    // IF condition statement [ELSE statement]
    bool conditional(const Statement& st)
    {
        std::size_t k = st.begin + 1;
        int depth = 0;
        std::size_t thenAt = 0;
        for (; k < st.end; ++k) {
            if (tok()[k].isSymbol("("))
                ++depth;
            else if (tok()[k].isSymbol(")"))
                --depth;
            else if (depth == 0 && k > st.begin + 1 && statementStart(tok()[k])) {
                thenAt = k;
                break;
            }
        }
        // A condition with no statement after it is a syntax error.
        if (thenAt == 0)
            throw errors::syntax(tok()[st.end - 1].text);
        std::size_t elseAt = st.end;
        depth = 0;
        // The first ELSE at depth 0 after the branch ends it; what follows ELSE is the other
        // branch.
        for (std::size_t e = thenAt; e < st.end; ++e) {
            if (tok()[e].isSymbol("("))
                ++depth;
            else if (tok()[e].isSymbol(")"))
                --depth;
            else if (depth == 0 && tok()[e].is("ELSE")) {
                elseAt = e;
                break;
            }
        }
        const std::string condition = translateRange(st.begin + 1, thenAt, tok());
        bool truth = false;
        {
            // A NULL condition takes the ELSE 0 branch, so it counts as false, as T-SQL treats an
            // unknown condition.
            Stmt q(s_.data.get(), "SELECT CASE WHEN " + condition + " THEN 1 ELSE 0 END");
            bindVariables(q.get(), nullptr);
            truth = q.step() && q.integer(0) == 1;
        }
        // Branches run with no index, so their translations are not kept with the batch.
        if (truth)
            return runStatement({thenAt, elseAt}, false, -1);
        if (elseAt < st.end)
            return runStatement({elseAt + 1, st.end}, false, -1);
        return false;
    }

    // Words that end an IF condition and start its branch.
    static bool statementStart(const Token& t)
    {
        static const char* const words[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "EXEC",
            "EXECUTE", "TRUNCATE", "PRINT", "BEGIN", "SET", "RETURN"};
        for (const char* w : words)
            if (t.is(w))
                return true;
        return false;
    }

    // ---- USE and database lifecycle -----------------------------------------

    void use(const std::string& name)
    {
        // The target must exist, be online, and not be single-user with another session in it.
        const auto db = s_.catalog.database(name);
        if (!db)
            throw errors::databaseMissing(name);
        if (db->state != "ONLINE")
            throw SqlError(942, "Database '" + db->name + "' cannot be opened because it is offline.", "42000", 14);
        if (db->userAccess == "SINGLE_USER" && s_.catalog.sessionsIn(db->id, s_.spid) > 0)
            throw SqlError(
                924, "Database '" + db->name + "' is already open and can only have one user at a time.", "42000", 14);
        // Opening right away reports a missing or unreadable file at USE rather than at the next
        // statement.
        s_.useDatabase(db->id);
        s_.ensureAlive();
    }

    struct FileSpec {
        std::string logical, path;
    };

    // A database file a statement names must be named in full: a relative name would mean a
    // different file from each client's folder.
    static std::string databaseFile(const std::string& given)
    {
        // Empty or relative names are refused with 5105; an absolute one is normalised, so
        // "/data/../db/a.mdf" becomes "/db/a.mdf".
        if (given.empty() || !fs::path(given).is_absolute())
            throw SqlError(5105,
                "A file activation error occurred. The physical file name '" + given
                    + "' may be incorrect. Diagnose and correct additional errors, and retry the operation.");
        return fs::path(given).lexically_normal().string();
    }

    // A backup file named without its folder is in the instance's backup folder, as SQL Server
    // puts it in its default backup directory.
    std::string backupFile(const std::string& given) const
    {
        // Absolute paths are returned as given.
        if (fs::path(given).is_absolute())
            return given;
        const fs::path folder = fs::path(s_.instance.dir()) / "Backup";
        std::error_code ec;
        // A folder that cannot be created is not reported here; the backup or restore then fails
        // on the file itself.
        fs::create_directories(folder, ec);
        return (folder / given).lexically_normal().string();
    }

    // (NAME=x, FILENAME='..', SIZE=.., MAXSIZE=.., FILEGROWTH=..)
    FileSpec fileSpec(Parser& p)
    {
        // NAME and FILENAME are kept; FILENAME must be an absolute string. Size options are read
        // and ignored, and any other key is a syntax error.
        FileSpec f;
        p.expectSymbol("(");
        do {
            const std::string key = upper(p.name());
            p.expectSymbol("=");
            if (key == "NAME") {
                f.logical = p.value();
            } else if (key == "FILENAME") {
                f.path = databaseFile(p.stringValue());
            } else if (key == "SIZE" || key == "MAXSIZE" || key == "FILEGROWTH") {
                // 100MB, 10%, UNLIMITED: accepted, SQLite files grow as needed.
                if (p.peek().kind == Token::Kind::Number)
                    p.value();
                // After an optional number comes an optional unit word or %, so SIZE = 100 MB,
                // FILEGROWTH = 10 % and MAXSIZE = UNLIMITED all read.
                if (!p.atEnd() && (p.peek().isName() || p.peek().isSymbol("%")))
                    p.acceptSymbol("%") || (p.value(), true);
            } else {
                p.fail();
            }
        } while (p.acceptSymbol(","));
        p.expectSymbol(")");
        return f;
    }

    bool createDatabase(Parser& p)
    {
        p.expect("CREATE");
        p.expect("DATABASE");
        const std::string name = p.name();
        // Without ON, both files go in the instance's data folder: "Sales" gives Sales.mdf and
        // Sales_log.ldf, with logical names Sales and Sales_log.
        FileSpec data{name, s_.instance.dataDir() + "/" + name + ".mdf"};
        FileSpec log{name + "_log", s_.instance.dataDir() + "/" + name + "_log.ldf"};
        if (p.accept("ON")) {
            p.accept("PRIMARY");
            data = fileSpec(p);
            // ON without LOG ON keeps the default log file.
            if (p.accept("LOG")) {
                p.expect("ON");
                log = fileSpec(p);
            }
        }
        p.finish();
        if (s_.catalog.database(name))
            throw errors::databaseExists(name);
        for (const FileSpec* f : {&data, &log}) {
            // A file spec lacking NAME or FILENAME leaves a part empty, reported as a syntax
            // error.
            if (f->path.empty() || f->logical.empty())
                throw errors::syntax(")");
            if (fs::exists(f->path))
                throw errors::fileExists(f->path);
            const fs::path dir = fs::path(f->path).parent_path();
            // The file's folder must already exist; files are never created in a new folder.
            if (!dir.empty() && !fs::is_directory(dir))
                throw SqlError(5133,
                    "Directory lookup for the file \"" + f->path
                        + "\" failed with the operating system error 2(The system cannot find the "
                          "file specified.).");
        }
        createDatabaseFiles(s_.instance, data.path, log.path, data.logical, log.logical, name);
        // The catalogue records file 1 as ROWS and 2 as LOG, each with the same physical and open
        // path.
        s_.catalog.addDatabase(
            name, {{1, "ROWS", data.logical, data.path, data.path}, {2, "LOG", log.logical, log.path, log.path}});
        return false;
    }

    // Reads a database that must exist, failing with the caller's error number and text otherwise.
    DatabaseInfo existing(const std::string& name, int number, const std::string& text)
    {
        const auto db = s_.catalog.database(name);
        if (!db)
            throw SqlError(number, text);
        return *db;
    }

    bool dropDatabase(Parser& p)
    {
        p.expect("DROP");
        p.expect("DATABASE");
        const std::string name = p.name();
        p.finish();
        const DatabaseInfo db = existing(name, 3701,
            "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.");
        if (isSystemDatabase(db.id))
            throw SqlError(3708, "Cannot drop the database '" + db.name + "' because it is a system database.");
        // Sessions are counted under the catalogue's write lock: none is recorded entering the
        // database between the count and its removal.
        Catalog::Change change(s_.catalog);
        // In use means this session is in it, another session is, or this connection has it
        // attached.
        if (s_.databaseId == db.id || s_.catalog.sessionsIn(db.id, s_.spid) > 0 || s_.attached.count(upper(db.name)))
            throw SqlError(3702, "Cannot drop database \"" + db.name + "\" because it is currently in use.");
        const auto files = s_.catalog.files(db.id);
        s_.catalog.removeDatabase(db.id);
        change.commit();
        // Files are removed only after the catalogue change is committed; removal errors are
        // ignored, and the rollback journal goes with the data file.
        if (db.state == "ONLINE") // an offline database's files stay where they are
            for (const FileInfo& f : files) {
                std::error_code ec;
                fs::remove(f.openPath, ec);
                fs::remove(f.openPath + "-journal", ec);
            }
        return false;
    }

    bool alterDatabase(Parser& p)
    {
        p.expect("ALTER");
        p.expect("DATABASE");
        const std::string name = p.name();
        const auto found = s_.catalog.database(name);
        if (!found)
            throw SqlError(5011,
                "User does not have permission to alter database '" + name
                    + "', the database does not exist, or the database is not in a state that allows "
                      "access checks.",
                "42000", 14);
        const DatabaseInfo db = *found;
        // SET option [WITH ROLLBACK IMMEDIATE | WITH NO_WAIT].
        if (p.accept("SET")) {
            const std::string option = upper(p.name());
            bool rollback = false;
            if (p.accept("WITH")) {
                if (p.accept("ROLLBACK")) {
                    p.expect("IMMEDIATE");
                    rollback = true;
                } else {
                    p.expect("NO_WAIT");
                }
            }
            p.finish();
            // Each option's catalogue steps are one transaction: one commit for the statement.
            Catalog::Change change(s_.catalog);
            if (option == "SINGLE_USER" || option == "OFFLINE") {
                const int others = s_.catalog.sessionsIn(db.id, s_.spid);
                // Without ROLLBACK IMMEDIATE, any other session in the database stops the change;
                // with it, those sessions are marked killed and their next statement fails.
                if (others > 0 && !rollback)
                    throw SqlError(5061,
                        "ALTER DATABASE failed because a lock could not be placed on database '" + db.name
                            + "'. Try again later.");
                if (rollback)
                    s_.catalog.killSessionsIn(db.id, s_.spid);
                if (option == "SINGLE_USER") {
                    s_.catalog.setUserAccess(db.id, "SINGLE_USER");
                } else {
                    if (isSystemDatabase(db.id))
                        throw SqlError(5058, "Option 'OFFLINE' cannot be set in database '" + db.name + "'.");
                    s_.catalog.setState(db.id, "OFFLINE");
                    // This session leaves an offline database for database 1; a connection still
                    // open on its file is closed.
                    if (s_.databaseId == db.id)
                        s_.useDatabase(1);
                    else if (s_.dataDatabaseId == db.id)
                        s_.closeData();
                }
                change.commit();
                // A result is reported only when other sessions were rolled back.
                if (others > 0 && rollback)
                    setMessage("Nonqualified transactions are being rolled back. Estimated rollback completion: "
                               "100%.");
                return others > 0 && rollback;
            }
            if (option == "MULTI_USER") {
                s_.catalog.setUserAccess(db.id, "MULTI_USER");
                change.commit();
                return false;
            }
            if (option == "ONLINE") {
                // The state read before the lock may be stale: read it again under it.
                const auto now = s_.catalog.database(db.id);
                if (!now)
                    throw errors::databaseMissing(db.name);
                if (now->state != "ONLINE") {
                    // Every file must exist under its physical name, which MODIFY FILE may have
                    // changed, before the database comes online.
                    for (const FileInfo& f : s_.catalog.files(db.id))
                        if (!fs::exists(f.physicalName))
                            throw errors::cannotOpenFile(f.physicalName);
                    s_.catalog.startFiles(db.id);
                    s_.catalog.setState(db.id, "ONLINE");
                }
                change.commit();
                return false;
            }
            throw errors::syntax(option);
        }
        p.expect("MODIFY");
        if (p.accept("NAME")) {
            p.expectSymbol("=");
            const std::string newName = p.name();
            p.finish();
            Catalog::Change change(s_.catalog);
            // Another database with the new name stops the rename; a change of case alone ("Sales"
            // to "SALES") is allowed.
            if (s_.catalog.database(newName) && !iequals(newName, db.name))
                throw errors::databaseExists(newName);
            if (s_.catalog.sessionsIn(db.id, s_.spid) > 0)
                throw SqlError(5030, "The database could not be exclusively locked to perform the operation.");
            s_.catalog.rename(db.id, newName);
            change.commit();
            setMessage("The database name '" + newName + "' has been set.");
            return true;
        }
        p.expect("FILE");
        const FileSpec f = fileSpec(p);
        p.finish();
        if (f.path.empty())
            throw errors::syntax(")");
        // Only the catalogue's physical name changes; no file is moved.
        s_.catalog.setPhysicalName(db.id, f.logical, f.path);
        setMessage("The file \"" + f.logical
            + "\" has been modified in the system catalog. The new path will be used the next time the "
              "database is started.");
        return true;
    }

    // ---- procedures -----------------------------------------------------------

    std::vector<std::string> arguments(Parser& p)
    {
        std::vector<std::string> args;
        if (p.atEnd())
            return args;
        do {
            if (!p.atEnd() && p.peek().kind == Token::Kind::Identifier && p.peek().text.starts_with("@")
                && p.peek(1).isSymbol("=")) {
                p.name();
                p.expectSymbol("=");
            }
            args.push_back(p.value());
        } while (p.acceptSymbol(","));
        p.finish();
        return args;
    }

    bool procedure(Parser& p)
    {
        const std::string spelled = p.name();
        const std::string name = upper(spelled);
        static const char* const system[] = {
            "SP_WHO2", "SP_WHO", "SP_DETACH_DB", "SP_ATTACH_DB", "SP_GRANTDBACCESS", "SP_ADDROLEMEMBER", "SP_ADDUSER"};
        // A name outside the system list is a procedure of the database, run by enterProcedure
        // from the token after its name.
        if (std::none_of(std::begin(system), std::end(system), [&](const char* n) { return name == n; }))
            return enterProcedure(p.position(), spelled);
        std::vector<std::string> args = arguments(p);
        // Too few arguments give error 201.
        const auto need = [&](std::size_t n) {
            if (args.size() < n)
                throw SqlError(201, "Procedure or function '" + name + "' expects parameter which was not supplied.");
        };
        if (name == "SP_WHO2" || name == "SP_WHO") {
            auto [columns, rows] = who2();
            setRows(std::move(columns), std::move(rows));
            return true;
        }
        if (name == "SP_DETACH_DB") {
            need(1);
            detach(args[0]);
            return false;
        }
        if (name == "SP_ATTACH_DB") {
            need(3);
            // Both file names must be absolute.
            attach(args[0], databaseFile(args[1]), databaseFile(args[2]));
            return false;
        }
        if (name == "SP_GRANTDBACCESS" || name == "SP_ADDROLEMEMBER" || name == "SP_ADDUSER") {
            need(1);
            // Only recorded in the catalogue: the last argument and, when there are two or more,
            // the first.
            s_.catalog.record(s_.databaseName(), name, args.back(), args.size() > 1 ? args[0] : std::string());
            if (name == "SP_GRANTDBACCESS")
                setMessage("Granted database access to '" + args[0] + "'.");
            return name == "SP_GRANTDBACCESS";
        }
        throw SqlError(2812, "Could not find stored procedure '" + spelled + "'.");
    }

    // ---- procedures of the database and their variables ----------------------------

    Cell evaluate(const std::string& expression)
    {
        // Evaluates an already translated expression with the frame's variables bound; no row
        // gives NULL, else the first column's value.
        Stmt q(s_.data.get(), "SELECT " + expression);
        bindVariables(q.get(), nullptr);
        if (!q.step())
            return Cell::null();
        return readCell(q.get(), 0);
    }

    std::string translateVariables(std::size_t begin, std::size_t end) { return translateRange(begin, end, tok()); }

    // A value for a "?" marker, converted as SQL Server converts it for the column it is written
    // to or compared with (declared type `type`).
    Cell convertParameter(const Cell& v, const std::string& type)
    {
        if (v.kind == Cell::Kind::Null)
            return v;
        if (isDateTimeType(type)) {
            if (v.kind != Cell::Kind::Text)
                return v;
            // Read in the session's DATEFORMAT order; a text that is not a valid date fails the
            // statement.
            const DateTimeValue d = parseDateTime(v.text, s_.settings.dateOrder);
            if (d.status != DateTimeValue::Status::Ok)
                throwDateTimeError(d);
            return Cell::of(d.text);
        }
        if (const auto kind = numberKindOf(type)) {
            if (v.kind != Cell::Kind::Text)
                return v;
            const bool integer = *kind != NumberKind::Decimal && *kind != NumberKind::Float;
            std::string t = v.text;
            // A bit accepts "true" and "false" in any case as 1 and 0.
            if (*kind == NumberKind::Bit && (iequals(t, "true") || iequals(t, "false")))
                return Cell::of(std::int64_t(iequals(t, "true")));
            double d = 0;
            bool integral = true;
            // Integer kinds fail with 245, decimal and float with 8114.
            if (!readNumber(t, *kind == NumberKind::Float, !integer, d, integral)) {
                if (integer)
                    throw SqlError(245,
                        "Conversion failed when converting the varchar value '" + t.substr(0, 100)
                            + "' to data type int.",
                        "22018");
                throw SqlError(8114, "Error converting data type varchar to numeric.", "22018");
            }
            // Integral values below 9e15 are exact in a double (under 2^53) and become integers:
            // "42" gives 42, "1.5" stays a real 1.5.
            if (integral && std::fabs(d) < 9e15)
                return Cell::of(std::int64_t(d));
            Cell c;
            c.kind = Cell::Kind::Real;
            c.real = d;
            return c;
        }
        if (v.kind == Cell::Kind::Text) {
            const std::size_t n = declaredLength(type);
            const std::string b = type.substr(0, type.find('('));
            // Only nvarchar and nchar lengths are checked, counted in UTF-16 code units: "abcdef"
            // into nvarchar(5) fails with 8152.
            if (n > 0 && (iequals(b, "nvarchar") || iequals(b, "nchar")) && utf16Length(v.text) > n)
                throw SqlError(8152, "String or binary data would be truncated.", "22001");
        }
        return v;
    }

    // Binds every "?N" and "@name" marker of the statement. "?N" takes the client's N-th value,
    // converted to the column type when the translation recorded one; "@name" takes the current
    // frame's variable. Anonymous markers have no name and are skipped.
    void bindVariables(sqlite3_stmt* stmt, const std::map<int, std::string>* parameterTypes)
    {
        const int n = sqlite3_bind_parameter_count(stmt);
        for (int i = 1; i <= n; ++i) {
            const char* name = sqlite3_bind_parameter_name(stmt, i);
            if (!name || (name[0] != '@' && name[0] != '?'))
                continue;
            const Cell* value = nullptr;
            Cell converted;
            if (name[0] == '?') {
                const int number = std::atoi(name + 1);
                // A number outside the client's values, or no values at all, is ODBC's COUNT field
                // error.
                if (!parameters_ || number < 1 || std::size_t(number) > parameters_->size())
                    throw SqlError(0, "COUNT field incorrect or syntax error", "07002");
                value = &(*parameters_)[std::size_t(number) - 1];
                if (parameterTypes) {
                    const auto it = parameterTypes->find(number);
                    if (it != parameterTypes->end()) {
                        converted = convertParameter(*value, it->second);
                        value = &converted;
                    }
                }
            } else {
                const auto& vars = frames_.back().variables;
                const auto it = vars.find(upper(name));
                // Variables are stored upper-cased, so "@x" and "@X" are one variable.
                if (it == vars.end())
                    throw SqlError(137, std::string("Must declare the scalar variable \"") + name + "\".");
                value = &it->second;
            }
            const Cell& c = *value;
            switch (c.kind) {
            case Cell::Kind::Null:
                sqlite3_bind_null(stmt, i);
                break;
            case Cell::Kind::Integer:
                sqlite3_bind_int64(stmt, i, c.integer);
                break;
            case Cell::Kind::Real:
                sqlite3_bind_double(stmt, i, c.real);
                break;
            case Cell::Kind::Blob:
                // Text and blob values are copied (SQLITE_TRANSIENT), as a converted cell dies at
                // the end of this loop turn.
                sqlite3_bind_blob(stmt, i, c.text.data(), int(c.text.size()), SQLITE_TRANSIENT);
                break;
            default:
                sqlite3_bind_text(stmt, i, c.text.data(), int(c.text.size()), SQLITE_TRANSIENT);
                break;
            }
        }
    }

    // The declared type written from `i` (a name, [dbo].[name], with (n) or (p, s)).
    std::string declaredTypeAt(std::size_t& i, std::size_t end)
    {
        if (i >= end || !tok()[i].isName())
            throw errors::syntax(i < end ? tok()[i].text : "DECLARE");
        std::string type = tok()[i++].text;
        if (i + 1 < end && tok()[i].isSymbol(".") && tok()[i + 1].isName()) {
            type = tok()[i + 1].text;
            i += 2;
        }
        for (char& c : type)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (i < end && tok()[i].isSymbol("(")) {
            std::string args;
            ++i;
            while (i < end && !tok()[i].isSymbol(")")) {
                args += tok()[i].isSymbol(",") ? std::string(", ") : tok()[i].text;
                ++i;
            }
            ++i;
            type += "(" + args + ")";
        }
        return type;
    }

    // DECLARE @a type [= expr] [, @b type ...]
    bool declare(const Statement& st)
    {
        std::size_t i = st.begin + 1;
        for (;;) {
            if (i >= st.end || !tok()[i].text.starts_with("@"))
                throw errors::syntax(i < st.end ? tok()[i].text : "DECLARE");
            const std::string name = upper(tok()[i].text);
            ++i;
            if (i < st.end && tok()[i].is("AS"))
                ++i;
            const std::string type = declaredTypeAt(i, st.end);
            frames_.back().types[name] = type;
            Cell value;
            if (i < st.end && tok()[i].isSymbol("=")) {
                // The initialiser runs to the next comma outside parentheses, so "= f(1, 2)" stays
                // one expression.
                std::size_t e = ++i;
                int depth = 0;
                for (; e < st.end; ++e) {
                    if (tok()[e].isSymbol("("))
                        ++depth;
                    else if (tok()[e].isSymbol(")"))
                        --depth;
                    else if (depth == 0 && tok()[e].isSymbol(","))
                        break;
                }
                value = evaluate(translateVariables(i, e));
                i = e;
            }
            frames_.back().variables[name] = value;
            if (i < st.end && tok()[i].isSymbol(",")) {
                ++i;
                continue;
            }
            // Anything left after the last declaration is a syntax error at that token.
            if (i != st.end)
                throw errors::syntax(tok()[i].text);
            return false;
        }
    }

    // SET @x = expr
    bool assign(std::size_t begin, std::size_t end)
    {
        const std::string name = upper(tok()[begin].text);
        if (begin + 1 >= end || !tok()[begin + 1].isSymbol("="))
            throw errors::syntax(tok()[begin].text);
        auto& vars = frames_.back().variables;
        // Assigning to an undeclared variable is error 137.
        if (!vars.count(name))
            throw SqlError(137, "Must declare the scalar variable \"" + tok()[begin].text + "\".");
        vars[name] = evaluate(translateVariables(begin + 2, end));
        return false;
    }

    // SELECT @a = expr [, @b = expr] [FROM ...]: the last row's values. The expressions are read
    // as the select list of the query they stand in, so that they see its tables.
    bool selectAssign(const Statement& st)
    {
        std::vector<std::string> names;
        Tokens query;
        query.push_back(tok()[st.begin]);
        std::size_t i = st.begin + 1;
        for (;;) {
            // Every select-list item must be an assignment; a plain expression among them is a
            // syntax error.
            if (i + 1 >= st.end || !tok()[i].text.starts_with("@") || !tok()[i + 1].isSymbol("="))
                throw errors::syntax(i < st.end ? tok()[i].text : "SELECT");
            names.push_back(upper(tok()[i].text));
            std::size_t e = i + 2;
            int depth = 0;
            for (; e < st.end; ++e) {
                if (tok()[e].isSymbol("("))
                    ++depth;
                else if (tok()[e].isSymbol(")"))
                    --depth;
                else if (depth == 0 && (tok()[e].isSymbol(",") || tok()[e].is("FROM") || tok()[e].is("WHERE")))
                    break;
            }
            if (names.size() > 1) {
                Token comma;
                comma.kind = Token::Kind::Symbol;
                comma.text = ",";
                query.push_back(comma);
            }
            query.insert(query.end(), tok().begin() + std::ptrdiff_t(i + 2), tok().begin() + std::ptrdiff_t(e));
            i = e;
            if (i < st.end && tok()[i].isSymbol(",")) {
                ++i;
                continue;
            }
            break;
        }
        query.insert(query.end(), tok().begin() + std::ptrdiff_t(i), tok().begin() + std::ptrdiff_t(st.end));
        // A default token ends the built list; the range passed to translate excludes it.
        query.push_back(Token{});
        const std::string sql = translateRange(0, query.size() - 1, query);
        Stmt q(s_.data.get(), sql);
        bindVariables(q.get(), nullptr);
        auto& vars = frames_.back().variables;
        // Checked after translation, so a missing variable is reported even when the query returns
        // no rows.
        for (const std::string& n : names)
            if (!vars.count(n))
                throw SqlError(137, "Must declare the scalar variable \"" + n + "\".");
        while (q.step())
            for (std::size_t c = 0; c < names.size(); ++c)
                vars[names[c]] = readCell(q.get(), int(c));
        return false;
    }

    // EXEC name [@p =] value [OUTPUT], ...: runs a procedure of the database.
    bool enterProcedure(std::size_t argsBegin, const std::string& name)
    {
        SchemaStore store(s_.data.get(), "main");
        const auto text = store.moduleText(name, "P");
        if (!text)
            throw SqlError(2812, "Could not find stored procedure '" + name + "'.");
        Frame frame;
        auto body = std::make_shared<Prepared>();
        body->sql = *text;
        body->tokens = tokenize(body->sql);
        const Tokens& t = body->tokens;
        // CREATE PROC[EDURE] name [(] @p type[(n)] [= default] [OUTPUT], ... [)] AS body
        std::size_t i = 1;
        // Skips "OR ALTER" after CREATE, then the PROC or PROCEDURE word, then the procedure's
        // name.
        if (t[i].is("OR"))
            i += 2;
        i += 1; // PROC / PROCEDURE
        while (i < t.size() && (t[i].isName() || t[i].isSymbol(".")) && !t[i].text.starts_with("@") && !t[i].is("AS"))
            ++i;
        struct Param {
            std::string name;
            std::string type;
            std::string defaultSql;
            bool hasDefault = false;
            bool output = false;
        };
        std::vector<Param> params;
        int depth = 0;
        while (i < t.size() && t[i].kind != Token::Kind::End) {
            if (t[i].isSymbol("(")) {
                ++depth;
                ++i;
                continue;
            }
            if (t[i].isSymbol(")")) {
                --depth;
                ++i;
                continue;
            }
            if (depth == 0 && t[i].is("AS"))
                break;
            if (t[i].text.starts_with("@")) {
                Param prm;
                prm.name = upper(t[i].text);
                ++i;
                if (i < t.size() && t[i].is("AS"))
                    ++i;
                // Only the type's first word is kept: "@n nvarchar(50)" gives "nvarchar".
                if (i < t.size() && t[i].isName() && !t[i].is("AS")) {
                    prm.type = t[i].text;
                    for (char& c : prm.type)
                        c = char(std::tolower(static_cast<unsigned char>(c)));
                }
                int d = 0;
                while (i < t.size() && t[i].kind != Token::Kind::End) {
                    if (t[i].isSymbol("("))
                        ++d;
                    else if (t[i].isSymbol(")")) {
                        if (d == 0)
                            break;
                        --d;
                    } else if (d == 0 && (t[i].isSymbol(",") || t[i].is("AS")))
                        break;
                    else if (d == 0 && t[i].isSymbol("=")) {
                        prm.hasDefault = true;
                        TranslateContext ctx = context();
                        // The default is taken from the single token after "=", such as 10, NULL
                        // or 'x'.
                        prm.defaultSql = translate(t, i + 1, i + 2, ctx);
                        ++i;
                    } else if (d == 0 && (t[i].is("OUTPUT") || t[i].is("OUT")))
                        prm.output = true;
                    ++i;
                }
                params.push_back(prm);
                continue;
            }
            ++i;
        }
        if (i >= t.size() || !t[i].is("AS"))
            throw errors::syntax(name);
        // The body excludes the end token; a body wrapped in BEGIN ... END runs without them.
        std::size_t bodyBegin = i + 1, bodyEnd = t.size() - 1;
        if (t[bodyBegin].is("BEGIN") && bodyEnd > bodyBegin && t[bodyEnd - 1].is("END")) {
            ++bodyBegin;
            --bodyEnd;
        }
        // Arguments, evaluated in the caller.
        const Tokens& c = tok();
        std::size_t a = argsBegin;
        std::size_t argIndex = 0;
        std::size_t callEnd = a;
        while (callEnd < c.size() && c[callEnd].kind != Token::Kind::End && !c[callEnd].isSymbol(";"))
            ++callEnd;
        // Arguments stop at a semicolon or at the end of the calling statement, whichever comes
        // first.
        callEnd = std::min(callEnd, frames_.back().batch->statements[frames_.back().next - 1].end);
        std::vector<bool> given(params.size(), false);
        while (a < callEnd) {
            std::size_t target = argIndex;
            // "@p = value" binds by name: an unknown name is error 8145. Otherwise arguments bind
            // by position, and one past the last parameter is error 8144.
            if (c[a].text.starts_with("@") && a + 1 < callEnd && c[a + 1].isSymbol("=")) {
                const std::string pname = upper(c[a].text);
                target = params.size();
                for (std::size_t k = 0; k < params.size(); ++k)
                    if (params[k].name == pname)
                        target = k;
                if (target == params.size())
                    throw SqlError(8145, c[a].text + " is not a parameter for procedure " + name + ".");
                a += 2;
            }
            if (target >= params.size())
                throw SqlError(8144, "Procedure or function " + name + " has too many arguments specified.");
            std::size_t e = a;
            int d = 0;
            for (; e < callEnd; ++e) {
                if (c[e].isSymbol("("))
                    ++d;
                else if (c[e].isSymbol(")"))
                    --d;
                else if (d == 0 && (c[e].isSymbol(",") || c[e].is("OUTPUT") || c[e].is("OUT")))
                    break;
            }
            // Only a lone variable or a client "?" can receive an OUTPUT value.
            const bool isVariable = e == a + 1 && (c[a].text.starts_with("@") || c[a].parameter > 0);
            // Evaluated while the caller's frame is still on top, so the argument sees the
            // caller's variables.
            frame.variables[params[target].name] = evaluate(translateVariables(a, e));
            given[target] = true;
            if (e < callEnd && (c[e].is("OUTPUT") || c[e].is("OUT"))) {
                // Output is copied back only when both the call and the parameter say OUTPUT.
                if (isVariable && params[target].output)
                    frame.outputs.emplace_back(params[target].name,
                        c[a].parameter > 0 ? "?" + std::to_string(c[a].parameter) : upper(c[a].text));
                ++e;
            }
            a = e;
            if (a < callEnd && c[a].isSymbol(","))
                ++a;
            ++argIndex;
        }
        for (std::size_t k = 0; k < params.size(); ++k) {
            frame.types[params[k].name] = params[k].type;
            if (given[k])
                continue;
            // A parameter neither given nor defaulted is an error unless it is OUTPUT, which then
            // starts as NULL.
            if (!params[k].hasDefault && !params[k].output)
                throw SqlError(201,
                    "Procedure or function '" + name + "' expects parameter '" + params[k].name
                        + "', which was not supplied.");
            frame.variables[params[k].name] = params[k].hasDefault ? evaluate(params[k].defaultSql) : Cell::null();
        }
        // The body's statements, as a batch of their own.
        Tokens statements(t.begin() + std::ptrdiff_t(bodyBegin), t.begin() + std::ptrdiff_t(bodyEnd));
        statements.push_back(Token{});
        body->tokens = std::move(statements);
        body->statements = splitStatements(body->tokens);
        frame.batch = std::move(body);
        // At most 32 frames, the batch included, as SQL Server limits nesting to 32.
        if (frames_.size() >= 32)
            throw SqlError(
                217, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
        frames_.push_back(std::move(frame));
        return false;
    }

    // Pops the finished frame and copies each OUTPUT parameter into the caller's variable or the
    // client's "?" slot; slots outside the client's values are skipped.
    void leaveProcedure()
    {
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        for (const auto& [param, variable] : done.outputs) {
            if (variable.starts_with("?")) {
                const std::size_t number = std::size_t(std::atoll(variable.c_str() + 1));
                if (parameters_ && number >= 1 && number <= parameters_->size())
                    (*parameters_)[number - 1] = done.variables[param];
            } else {
                frames_.back().variables[variable] = done.variables[param];
            }
        }
    }

    // Removes the database from the catalogue only; its files stay where they are.
    void detach(const std::string& name)
    {
        const auto found = s_.catalog.database(name);
        if (!found)
            throw SqlError(15010, "The database '" + name + "' does not exist. Supply a valid database name.", "42000");
        if (isSystemDatabase(found->id))
            throw SqlError(7940, "System databases master, model, msdb, and tempdb cannot be detached.");
        // Sessions are counted under the catalogue's write lock: none is recorded entering the
        // database between the count and its removal.
        Catalog::Change change(s_.catalog);
        if (s_.databaseId == found->id || s_.catalog.sessionsIn(found->id, s_.spid) > 0
            || s_.attached.count(upper(found->name)))
            throw SqlError(3703, "Cannot detach the database '" + found->name + "' because it is currently in use.");
        s_.catalog.removeDatabase(found->id);
        change.commit();
        // A connection still open on its file is closed, so nothing keeps using a database that is
        // no longer listed.
        if (s_.dataDatabaseId == found->id)
            s_.closeData();
    }

    void attach(const std::string& name, const std::string& mdf, const std::string& ldf)
    {
        // Under the catalogue's write lock, no other session records the name or the files between
        // the looks and the record.
        Catalog::Change change(s_.catalog);
        if (s_.catalog.database(name))
            throw errors::databaseExists(name);
        // Each file must exist and belong to no database already listed.
        for (const std::string& f : {mdf, ldf}) {
            if (!fs::exists(f))
                throw errors::cannotOpenFile(f);
            if (const auto user = s_.catalog.databaseUsingFile(f))
                throw SqlError(5120,
                    "Unable to open the physical file \"" + f
                        + "\". Operating system error 32: \"32(The process cannot access the file "
                          "because it is being used by another process.)\".");
        }
        // The logical file names come from logicalNames, given the data file and the database
        // name.
        auto [dataLogical, logLogical] = logicalNames(mdf, name);
        s_.catalog.addDatabase(name, {{1, "ROWS", dataLogical, mdf, mdf}, {2, "LOG", logLogical, ldf, ldf}});
        change.commit();
    }

    // sp_who2's thirteen columns with SPID twice, four fixed background rows, then one row per
    // session not killed.
    std::pair<std::vector<Column>, std::vector<std::vector<Cell>>> who2()
    {
        const auto col = [](const char* n, const char* type) { return describeDeclared(n, type); };
        std::vector<Column> cols = {col("SPID", "char(5)"), col("Status", "nvarchar(30)"),
            col("Login", "nvarchar(128)"), col("HostName", "nvarchar(128)"), col("BlkBy", "char(5)"),
            col("DBName", "nvarchar(128)"), col("Command", "nvarchar(16)"), col("CPUTime", "int"), col("DiskIO", "int"),
            col("LastBatch", "varchar(14)"), col("ProgramName", "nvarchar(128)"), col("SPID", "char(5)"),
            col("REQUESTID", "int")};
        std::vector<std::vector<Cell>> rows;
        const auto spidText = [](std::int64_t spid) {
            std::string s = std::to_string(spid);
            // Padded on the right to five characters: 7 gives "7" and four spaces.
            s.resize(std::max<std::size_t>(s.size(), 5), ' ');
            return s;
        };
        const auto lastBatch = [](const std::string& t) {
            // "YYYY-MM-DD HH:MM:SS.mmm" -> "MM/DD HH:MM:SS"
            return t.size() >= 19 ? t.substr(5, 2) + "/" + t.substr(8, 2) + " " + t.substr(11, 8) : t;
        };
        const std::string started = lastBatch(nowText());
        const char* const system[][2] = {{"BACKGROUND", "LOG WRITER"}, {"BACKGROUND", "RECOVERY WRITER"},
            {"sleeping", "LAZY WRITER"}, {"BACKGROUND", "SIGNAL HANDLER"}};
        // The four fixed rows take spids 1 to 4 and show the current time as their last batch.
        for (int i = 0; i < 4; ++i)
            rows.push_back({Cell::of(spidText(i + 1)), Cell::of(std::string(system[i][0])), Cell::of(std::string("sa")),
                Cell::of(std::string(kBlankHost)), Cell::of(std::string("  .")), Cell::null(),
                Cell::of(std::string(system[i][1])), Cell::of(0), Cell::of(0), Cell::of(started),
                Cell::of(std::string()), Cell::of(spidText(i + 1)), Cell::of(0)});
        for (const SessionInfo& s : s_.catalog.sessions()) {
            if (s.killed)
                continue;
            const auto db = s_.catalog.database(s.databaseId);
            const bool self = s.spid == s_.spid;
            // Only this session shows RUNNABLE; a session whose database is gone shows NULL as
            // DBName.
            rows.push_back({Cell::of(spidText(s.spid)), Cell::of(std::string(self ? "RUNNABLE" : "sleeping")),
                Cell::of(s.login), Cell::of(s.host.empty() ? std::string(kBlankHost) : s.host),
                Cell::of(std::string("  .")), db ? Cell::of(db->name) : Cell::null(),
                Cell::of(std::string(self ? "SELECT INTO" : "AWAITING COMMAND")), Cell::of(0), Cell::of(0),
                Cell::of(lastBatch(s.lastBatch)), Cell::of(s.program), Cell::of(spidText(s.spid)), Cell::of(0)});
        }
        return {std::move(cols), std::move(rows)};
    }

    // INSERT INTO T EXEC sp_who2: sp_who2's rows go into T through one INSERT per row with a
    // placeholder for each of the thirteen columns.
    bool insertExec(const Statement& st, std::size_t nameBegin, std::size_t nameEnd)
    {
        Parser p(tok(), {nameEnd, st.end});
        p.accept("EXEC") || p.accept("EXECUTE");
        const std::string proc = upper(p.name());
        p.finish();
        if (proc != "SP_WHO2" && proc != "SP_WHO")
            throw SqlError(2812, "Could not find stored procedure '" + proc + "'.");
        auto [columns, rows] = who2();
        std::size_t i = nameBegin;
        DialectEnv env = dialectEnv();
        const TableRef ref = readTableName(tok(), i, nameEnd, env);
        // The table name must end exactly where EXEC starts.
        if (i != nameEnd)
            throw errors::syntax(tok()[i].text);
        std::string sql = "INSERT INTO " + ref.sql() + " VALUES(";
        for (std::size_t c = 0; c < columns.size(); ++c)
            sql += c ? ",?" : "?";
        sql += ")";
        // The savepoint is released only once every row is in.
        Savepoint step(s_.data.get(), "tsqlite_insert_exec");
        Stmt ins(s_.data.get(), sql);
        for (const auto& row : rows) {
            sqlite3_reset(ins.get());
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (row[c].kind == Cell::Kind::Null)
                    ins.bindNull(int(c) + 1);
                else if (row[c].kind == Cell::Kind::Integer)
                    ins.bind(int(c) + 1, row[c].integer);
                else
                    ins.bind(int(c) + 1, row[c].text);
            }
            ins.run();
        }
        step.release();
        kind_ = Kind::Count;
        count_ = std::int64_t(rows.size());
        return true;
    }

    // ---- backup and restore ------------------------------------------------------

    bool backup(Parser& p)
    {
        p.expect("BACKUP");
        p.expect("DATABASE");
        const std::string name = p.name();
        p.expect("TO");
        p.expect("DISK");
        p.expectSymbol("=");
        const std::string file = backupFile(p.stringValue());
        // WITH options are read and ignored.
        if (p.accept("WITH")) {
            do {
                const std::string option = upper(p.name());
                if (p.acceptSymbol("="))
                    p.value();
                (void)option;
            } while (p.acceptSymbol(","));
        }
        p.finish();
        const auto db = s_.catalog.database(name);
        if (!db)
            throw errors::databaseMissing(name);
        if (db->state != "ONLINE")
            throw SqlError(942, "Database '" + db->name + "' cannot be opened because it is offline.", "42000", 14);
        // backupDatabase returns the message that reports the backup.
        setMessage(backupDatabase(s_.instance, s_.catalog, *db, file));
        return true;
    }

    bool restore(Parser& p)
    {
        p.expect("RESTORE");
        RestoreRequest r;
        if (p.accept("HEADERONLY"))
            r.mode = RestoreRequest::Mode::HeaderOnly;
        else if (p.accept("VERIFYONLY"))
            r.mode = RestoreRequest::Mode::VerifyOnly;
        else if (p.accept("FILELISTONLY"))
            r.mode = RestoreRequest::Mode::FileListOnly;
        else {
            p.expect("DATABASE");
            r.database = p.name();
        }
        p.expect("FROM");
        p.expect("DISK");
        p.expectSymbol("=");
        r.file = backupFile(p.stringValue());
        if (p.accept("WITH")) {
            do {
                const std::string option = upper(p.name());
                if (option == "FILE") {
                    p.expectSymbol("=");
                    // FILE = n picks which backup in the file to use.
                    r.position = std::atoi(p.value().c_str());
                } else if (option == "MOVE") {
                    const std::string logical = p.stringValue();
                    p.expect("TO");
                    // MOVE 'logical' TO 'path' puts a file elsewhere; the path must be absolute.
                    r.moves.emplace_back(logical, databaseFile(p.stringValue()));
                } else if (option == "REPLACE") {
                    r.replace = true;
                } else if (p.acceptSymbol("=")) {
                    p.value();
                }
            } while (p.acceptSymbol(","));
        }
        p.finish();
        if (r.mode == RestoreRequest::Mode::Database) {
            const auto db = s_.catalog.database(r.database);
            // A database restored over must have no session in it, this one included.
            if (db && (s_.databaseId == db->id || s_.catalog.sessionsIn(db->id, s_.spid) > 0))
                throw SqlError(3101, "Exclusive access could not be obtained because the database is in use.");
        }
        RestoreResult result = restoreDatabase(s_.instance, s_.catalog, r);
        // HEADERONLY and FILELISTONLY return rows; a restore returns a message.
        if (result.rows.columns.empty()) {
            setMessage(result.message);
        } else {
            setRows(std::move(result.rows.columns), std::move(result.rows.rows));
        }
        return true;
    }

    // ---- everything else: translated to SQLite ---------------------------------

    // The statement's translation and SQLite statement: the one kept with the batch while it is
    // still good (same connection, settings and table definitions), else a new one.
    Compiled* compiled(const Statement& st, int index)
    {
        // Returns the batch's kept translation while its key still matches, else translates again.
        // The new one replaces the kept one unless another run is reading it; statements with no
        // index, or a busy slot, get a private one in owned_.
        Prepared& batch = *frames_.back().batch;
        Compiled* kept = index >= 0 && std::size_t(index) < batch.compiled.size()
            ? batch.compiled[std::size_t(index)].get()
            : nullptr;
        if (kept && !kept->busy && kept->stmt) {
            // Attaching first lets the key read the attached databases' current ids, generations
            // and schema cookies.
            s_.attachAll(kept->attachments);
            if (kept->key == key(kept->attachments))
                return kept;
        }
        auto c = std::make_unique<Compiled>();
        TranslateContext ctx = context();
        const std::string sql = translate(tok(), st.begin, st.end, ctx);
        s_.attachAll(ctx.attachments);
        c->stmt = std::make_unique<Stmt>(s_.data.get(), sql);
        c->attachments = ctx.attachments;
        c->columns = std::move(ctx.columns);
        c->columnsKnown = ctx.columnsKnown;
        c->parameterTypes = std::move(ctx.parameterTypes);
        c->readsCatalog = ctx.readsCatalog;
        c->key = key(c->attachments);
        // A busy kept statement belongs to another run of the same batch and stays; the new
        // translation is then private.
        if (index >= 0 && (!kept || !kept->busy)) {
            if (batch.compiled.size() <= std::size_t(index))
                batch.compiled.resize(std::size_t(index) + 1);
            batch.compiled[std::size_t(index)] = std::move(c);
            return batch.compiled[std::size_t(index)].get();
        }
        owned_ = std::move(c);
        return owned_.get();
    }

    // What a translation depends on: the connection, the session's settings, and the table
    // definitions of every database it names.
    std::vector<std::int64_t> key(const std::set<std::string>& attachments)
    {
        std::vector<std::int64_t> k{std::int64_t(s_.dataSerial), std::int64_t(s_.optionsEpoch),
            std::int64_t(s_.schemaEpoch), s_.databaseId, s_.schemaVersion("main"), s_.schemaVersion("temp")};
        for (const std::string& a : attachments) {
            const auto it = s_.attached.find(upper(a));
            k.push_back(it == s_.attached.end() ? -1 : it->second.id);
            k.push_back(it == s_.attached.end() ? -1 : it->second.generation);
            k.push_back(s_.schemaVersion(a));
        }
        return k;
    }

    bool sqlStatement(const Statement& st, int index)
    {
        Compiled* c = compiled(st, index);
        // Anything not in owned_ belongs to the batch: it is marked busy until finishStatement
        // resets it.
        const bool kept = c != owned_.get();
        if (kept) {
            c->busy = true;
            borrowed_ = c;
        }
        stmt_ = c->stmt.get();
        // A kept statement may still hold its last run's state; reset clears it before binding new
        // values.
        sqlite3_reset(stmt_->get());
        bindVariables(stmt_->get(), &c->parameterTypes);
        const Token& first = tok()[st.begin];
        const int n = sqlite3_column_count(stmt_->get());
        if (n == 0) {
            stmt_->run();
            kind_ = Kind::Count;
            // sqlite3_changes counts rows of the last INSERT, UPDATE or DELETE on the connection.
            count_ = sqlite3_changes(s_.data.get());
            // Only data changes report a count; CREATE TABLE and similar statements produce no
            // result.
            const bool dml = first.is("INSERT") || first.is("UPDATE") || first.is("DELETE") || first.is("WITH");
            finishStatement();
            return dml;
        }
        // Run to the first row now, so that errors surface here and column
        // types can be read from the values when the declaration gives none.
        pendingRow_ = stmt_->step();
        kind_ = Kind::Rows;
        columns_.clear();
        for (int k = 0; k < n; ++k)
            columns_.push_back(describe(*c, k, true));
        if (c->readsCatalog) {
            // The catalogue is read whole: a cursor left open on it must not hold it locked.
            std::vector<std::vector<Cell>> rows;
            // Reads from the row already stepped to, then the rest, before the statement is
            // released.
            for (bool more = pendingRow_; more; more = stmt_->step()) {
                rows.emplace_back();
                readRow(rows.back());
            }
            auto columns = columns_;
            finishStatement();
            setRows(std::move(columns), std::move(rows));
        }
        return true;
    }

    // SQLite text the dialect built (run as it is).
    bool runSql(const std::string& sql, const Token& first)
    {
        owned_ = std::make_unique<Compiled>();
        owned_->stmt = std::make_unique<Stmt>(s_.data.get(), sql);
        stmt_ = owned_->stmt.get();
        bindVariables(stmt_->get(), nullptr);
        const int n = sqlite3_column_count(stmt_->get());
        if (n == 0) {
            stmt_->run();
            kind_ = Kind::Count;
            count_ = sqlite3_changes(s_.data.get());
            const bool dml = first.is("INSERT") || first.is("UPDATE") || first.is("DELETE") || first.is("WITH");
            finishStatement();
            return dml;
        }
        pendingRow_ = stmt_->step();
        kind_ = Kind::Rows;
        columns_.clear();
        for (int c = 0; c < n; ++c)
            columns_.push_back(describe(*owned_, c, true));
        return true;
    }

    // A result column as SQL Server describes it: from the translation (names, declared types,
    // the table column it reads), SQLite's declared type, or the first row's value.
    Column describe(const Compiled& compiled, int c, bool running) const
    {
        sqlite3_stmt* stmt = compiled.stmt->get();
        const ResultColumn* known = compiled.columnsKnown && std::size_t(c) < compiled.columns.size()
            ? &compiled.columns[std::size_t(c)]
            : nullptr;
        const char* decl = sqlite3_column_decltype(stmt, c);
        std::string declared = decl ? decl : "";
        if (known && !known->type.empty() && (declared.empty() || iequals(declared, "integer")))
            declared = known->type;
        std::string name = sqlite3_column_name(stmt, c);
        if (known)
            name = known->name;
        else if (name.find_first_of("()' @") != std::string::npos)
            name.clear(); // SQL Server gives an unnamed expression no name
        Column col = describeDeclared(name, declared);
        if (declared.empty() && running && pendingRow_) {
            // Text and NULL values both fall to nvarchar.
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                col.type = ColumnType::Int;
                break;
            case SQLITE_FLOAT:
                col.type = ColumnType::Float;
                break;
            case SQLITE_BLOB:
                col.type = ColumnType::Binary;
                break;
            default:
                col.type = ColumnType::NVarChar;
                break;
            }
        }
        // An int column whose first value falls outside 32 bits is described as bigint.
        if (col.type == ColumnType::Int && running && pendingRow_ && sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
            const auto v = sqlite3_column_int64(stmt, c);
            if (v > INT32_MAX || v < INT32_MIN)
                col.type = ColumnType::BigInt;
        }
        if (known) {
            col.nullable = known->nullable;
            col.identity = known->identity;
            col.baseTable = known->baseTable;
            col.baseColumn = known->baseColumn;
        }
        return col;
    }

    // Copies the value out of SQLite, whose pointers stay valid only until the next step; the
    // explicit length keeps embedded zero bytes.
    static Cell readCell(sqlite3_stmt* stmt, int c)
    {
        Cell cell;
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            cell.kind = Cell::Kind::Integer;
            cell.integer = sqlite3_column_int64(stmt, c);
            break;
        case SQLITE_FLOAT:
            cell.kind = Cell::Kind::Real;
            cell.real = sqlite3_column_double(stmt, c);
            break;
        case SQLITE_BLOB: {
            cell.kind = Cell::Kind::Blob;
            const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
            // A zero-length blob can come back as a null pointer, read here as empty.
            cell.text.assign(p ? p : "", std::size_t(sqlite3_column_bytes(stmt, c)));
            break;
        }
        default: {
            cell.kind = Cell::Kind::Text;
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            cell.text.assign(p ? p : "", std::size_t(sqlite3_column_bytes(stmt, c)));
            break;
        }
        }
        return cell;
    }

    // Decimals come back exactly, with their declared scale; dates and times
    // in the one text form, whatever form was stored.
    void shape(Cell& cell, const Column& col) const
    {
        if (col.type == ColumnType::Decimal && (cell.kind == Cell::Kind::Integer || cell.kind == Cell::Kind::Real)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", col.scale,
                cell.kind == Cell::Kind::Integer ? double(cell.integer) : cell.real);
            if (cell.kind == Cell::Kind::Integer && col.scale == 0)
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(cell.integer));
            cell.kind = Cell::Kind::Text;
            cell.text = buf;
        } else if (col.type == ColumnType::DateTime && cell.kind == Cell::Kind::Text) {
            // Datetime text is brought to the single canonical form whatever form was stored.
            cell.text = canonicalDateTime(cell.text);
        }
    }

    void readRow(std::vector<Cell>& row) const
    {
        const int n = sqlite3_column_count(stmt_->get());
        row.resize(std::size_t(n));
        for (int c = 0; c < n; ++c) {
            Cell& cell = row[std::size_t(c)];
            cell = readCell(stmt_->get(), c);
            // Columns not yet described (a row read before describe ran) are left unshaped.
            if (std::size_t(c) < columns_.size())
                shape(cell, columns_[std::size_t(c)]);
        }
    }

    // One batch, or the body of a procedure it runs, with its variables.
    struct Frame {
        std::shared_ptr<Prepared> batch;
        std::size_t next = 0;
        std::map<std::string, Cell> variables; // by upper-cased name, "@X"
        std::map<std::string, std::string> types; // their declared types
        // Pairs of this frame's parameter name and the caller's variable or "?N" slot, copied back
        // by leaveProcedure.
        std::vector<std::pair<std::string, std::string>> outputs; // parameter -> caller's variable
    };

    // The tokens of the top frame; statement ranges are always into the running frame's tokens.
    const Tokens& tok() const { return frames_.back().batch->tokens; }

    // After an error, procedure frames are dropped and the batch is marked done, so nextResult
    // returns false from then on.
    void abandon()
    {
        finishStatement();
        while (frames_.size() > 1)
            frames_.pop_back();
        frames_.back().next = frames_.back().batch->statements.size(); // an error ends the batch
    }

    Session::Impl& s_;
    // Not owned; null when the client gave no parameters.
    std::vector<Cell>* parameters_; // the client's "?" values, in and out
    std::vector<Frame> frames_;

    // What the current result is; Message is the starting kind before any statement reported.
    Kind kind_ = Kind::Message;
    std::vector<Column> columns_;
    // Rows read whole, handed out from rowIndex_ by fetch when no live statement is set.
    std::vector<std::vector<Cell>> rows_;
    std::size_t rowIndex_ = 0;
    std::int64_t count_ = 0;
    std::string message_;
    Stmt* stmt_ = nullptr; // the statement being read: kept with the batch, or owned_
    // The batch's kept translation being read, marked busy until finishStatement hands it back.
    Compiled* borrowed_ = nullptr;
    // A private translation, or the dialect's SQL, alive only for the current statement.
    std::unique_ptr<Compiled> owned_;
    // True when a row has been stepped to but not yet handed to fetch.
    bool pendingRow_ = false;
};

// ---- Session ------------------------------------------------------------------

Session::Session(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

// Closes the data connection, drops this session's global temporary tables from tempdb, and
// removes the session's catalogue row; any failure is swallowed, as a destructor must not throw.
Session::~Session()
{
    try {
        d->data.close();
        Db tempdb(d->instance.dataDir() + "/tempdb.mdf");
        SchemaStore(tempdb.get(), "main").ensure();
        dropGlobalTemporaryTables(tempdb.get(), d->spid);
        d->catalog.removeSession(d->spid);
    } catch (...) {
        // The catalogue may be gone with the server; the row is purged later.
    }
}

// Checks the server and the login, checks the initial database, then records the session before
// opening its connection: ensureAlive looks the session up by spid, so the record must come first.
std::unique_ptr<Session> Session::open(const std::string& instanceDir, const OpenOptions& options)
{
    auto impl = std::make_unique<Impl>(instanceDir);
    if (!impl->instance.running())
        throw errors::serverUnreachable();
    if (options.trusted) {
        // A trusted login is the machine name and the USER environment variable, or "user" when
        // that is unset or empty.
        const char* user = std::getenv("USER");
        impl->login = impl->instance.machineName() + "\\" + (user && *user ? user : "user");
    } else {
        impl->login = options.login;
        if (!impl->catalog.checkLogin(options.login, options.password))
            throw errors::loginFailed(options.login);
    }
    impl->host = options.host ? *options.host : Instance::hostName();
    impl->program = options.program;
    std::int64_t dbId = 1;
    if (!options.database.empty()) {
        const auto db = impl->catalog.database(options.database);
        if (!db || db->state != "ONLINE")
            throw errors::cannotOpenDatabase(options.database, impl->login);
        // With no spid yet, -1 counts every session in the database, so a single-user database
        // with anyone in it is refused.
        if (db->userAccess == "SINGLE_USER" && impl->catalog.sessionsIn(db->id, -1) > 0)
            throw SqlError(
                924, "Database '" + db->name + "' is already open and can only have one user at a time.", "42000", 14);
        dbId = db->id;
    }
    SessionInfo info;
    info.pid = getpid();
    info.login = impl->login;
    info.host = impl->host;
    info.program = impl->program;
    info.databaseId = dbId;
    info.loginTime = info.lastBatch = nowText();
    impl->spid = impl->catalog.addSession(info);
    impl->databaseId = dbId;
    std::unique_ptr<Session> session(new Session(std::move(impl)));
    session->d->ensureAlive();
    return session;
}

std::unique_ptr<Batch> Session::execute(std::string_view sql, std::vector<Cell>* parameters)
{
    // The batch is only prepared here; its statements run as the caller calls nextResult.
    return execute(prepare(sql), parameters);
}

std::shared_ptr<Prepared> Session::prepare(std::string_view sql)
{
    auto batch = std::make_shared<Prepared>();
    batch->sql = std::string(sql);
    batch->tokens = tokenize(batch->sql);
    batch->statements = splitStatements(batch->tokens);
    // Tokens that are not "?" markers carry 0, so the maximum is the highest marker number.
    for (const Token& t : batch->tokens)
        batch->parameters = std::max(batch->parameters, t.parameter);
    return batch;
}

std::unique_ptr<Batch> Session::execute(const std::shared_ptr<Prepared>& batch, std::vector<Cell>* parameters)
{
    // The shared Prepared lets repeated runs of one batch reuse its kept translations.
    return std::make_unique<BatchImpl>(*d, batch, parameters);
}

void Session::translate(const std::shared_ptr<Prepared>& batch)
{
    BatchImpl b(*d, batch, nullptr);
    // Translating ahead reports a bad statement now and keeps the translation for the first run.
    b.translateFirst(false);
}

std::optional<std::vector<Column>> Session::describe(const std::shared_ptr<Prepared>& batch)
{
    BatchImpl b(*d, batch, nullptr);
    return b.describeFirst();
}

int Session::parameterCount(const Prepared& batch)
{
    return batch.parameters;
}

// Runs a batch to the end and gathers every result whole; an SQL error is stored with the results
// that came before it, and Outcome::table throws it when read.
Outcome Session::run(std::string_view sql)
{
    Outcome out;
    try {
        auto batch = execute(sql);
        while (batch->nextResult()) {
            Outcome::Item item{batch->kind(), {}, batch->rowCount(), batch->message()};
            if (batch->kind() == Batch::Kind::Rows) {
                item.rows.columns = batch->columns();
                std::vector<Cell> row;
                while (batch->fetch(row))
                    item.rows.rows.push_back(row);
            }
            out.items.push_back(std::move(item));
        }
    } catch (const SqlError& e) {
        out.error = e;
    }
    return out;
}

// ---- ODBC's view of columns and the catalogue functions ---------------------------

int odbcType(const Column& c)
{
    // The codes of sql.h / sqlext.h; the engine does not include the ODBC headers.
    switch (c.type) {
    case ColumnType::Int:
        return 4; // SQL_INTEGER
    case ColumnType::BigInt:
        return -5; // SQL_BIGINT
    case ColumnType::SmallInt:
        return 5; // SQL_SMALLINT
    case ColumnType::TinyInt:
        return -6; // SQL_TINYINT
    case ColumnType::Bit:
        return -7; // SQL_BIT
    case ColumnType::Decimal:
        return 3; // SQL_DECIMAL
    case ColumnType::Float:
        return 8; // SQL_DOUBLE
    case ColumnType::Char:
        return 1; // SQL_CHAR
    case ColumnType::VarChar:
        return 12; // SQL_VARCHAR
    case ColumnType::NVarChar:
        return -9; // SQL_WVARCHAR
    case ColumnType::DateTime:
        return 93; // SQL_TYPE_TIMESTAMP
    case ColumnType::Binary:
        return -3; // SQL_VARBINARY
    }
    // A type outside the switch reports SQL_VARCHAR's code.
    return 12;
}

long odbcColumnSize(const Column& c)
{
    switch (c.type) {
    case ColumnType::Int:
        return 10;
    case ColumnType::BigInt:
        return 19;
    case ColumnType::SmallInt:
        return 5;
    case ColumnType::TinyInt:
        return 3;
    case ColumnType::Bit:
        return 1;
    case ColumnType::Decimal:
        // A decimal with no precision set reports 18.
        return c.precision > 0 ? c.precision : 18;
    case ColumnType::Float:
        return 15;
    case ColumnType::DateTime:
        return 23;
    default:
        // Text and binary report their declared length, 0 when none was given, as with
        // nvarchar(max).
        return c.size > 0 ? c.size : 0;
    }
}

int odbcDecimalDigits(const Column& c)
{
    // Decimals report their scale, datetimes 3 for milliseconds, others 0.
    return c.type == ColumnType::Decimal ? c.scale : c.type == ColumnType::DateTime ? 3 : 0;
}

namespace {

// ODBC's search patterns: % and _ as LIKE, "\" escapes; names compare without case.
bool patternMatches(const std::string& pattern, const std::string& text)
{
    // An empty pattern matches any name, as ODBC treats a missing pattern.
    if (pattern.empty())
        return true;
    // A backtracking match: star holds the last % in the pattern and mark the text position it
    // covers up to. On a mismatch the % is made to cover one more character and matching starts
    // again after it. "ord%" against "Orders" matches o, r, d without case, then % covers the
    // rest.
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    while (t < text.size()) {
        // "\_" matches a literal underscore; an escaped character that differs falls to the %
        // backtracking below.
        if (p < pattern.size() && pattern[p] == '\\' && p + 1 < pattern.size()) {
            if (lower(pattern[p + 1]) == lower(text[t])) {
                p += 2;
                ++t;
                continue;
            }
        } else if (p < pattern.size() && (pattern[p] == '_' || lower(pattern[p]) == lower(text[t]))) {
            // A % in the text equal to a % in the pattern must not match as a literal: it goes on
            // to the wildcard handling.
            if (pattern[p] != '%') {
                ++p;
                ++t;
                continue;
            }
        }
        if (p < pattern.size() && pattern[p] == '%') {
            star = p++;
            mark = t;
            continue;
        }
        if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
            continue;
        }
        return false;
    }
    // Trailing % signs match the empty rest of the text.
    while (p < pattern.size() && pattern[p] == '%')
        ++p;
    return p == pattern.size();
}

// A catalogue result column described from its declared type, as query columns are.
Column catalogColumn(const char* name, const char* type)
{
    return describeDeclared(name, type);
}

Cell textCell(const std::string& s)
{
    return Cell::of(s);
}

Cell numberCell(std::int64_t v)
{
    return Cell::of(v);
}

} // namespace

// The tables (and views) of one database of the request: the current one or the catalog named.
struct CatalogTables {
    // The name reported as TABLE_CAT.
    std::string catalog; // the database's name
    // main for the session's own database, else the attached database's name.
    std::string schema; // where it is attached on the session's connection
    std::vector<std::pair<std::string, bool>> tables; // name, is a view
};

// Finds the tables and views a catalogue request names. The session's own database is read as
// main; another catalog is attached and read under its name. An unknown catalog gives no tables.
static CatalogTables catalogTables(Session::Impl& s, const CatalogRequest& r)
{
    s.ensureAlive();
    CatalogTables out;
    out.catalog = s.databaseName();
    out.schema = "main";
    if (!r.catalog.empty() && !iequals(r.catalog, s.databaseName())) {
        const auto db = s.catalog.database(r.catalog);
        if (!db)
            return out;
        s.attach(db->name);
        out.catalog = db->name;
        out.schema = db->name;
    }
    // dbo is the only schema tables are listed in, so a schema pattern not matching it lists
    // nothing.
    if (!patternMatches(r.schema, "dbo"))
        return out;
    // SQLite's and the engine's own tables are hidden; ordering by type puts tables before views,
    // each group by name.
    Stmt q(s.data.get(),
        "SELECT name, type FROM " + quoteName(out.schema)
            + ".sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT "
              "LIKE 'tsqlite\\_%' ESCAPE '\\' ORDER BY type, name");
    while (q.step())
        if (patternMatches(r.table, q.text(0)))
            out.tables.emplace_back(q.text(0), q.text(1) == "view");
    return out;
}

ResultSet Session::tables(const CatalogRequest& r)
{
    ResultSet rs;
    rs.columns = {catalogColumn("TABLE_CAT", "nvarchar(128)"), catalogColumn("TABLE_SCHEM", "nvarchar(128)"),
        catalogColumn("TABLE_NAME", "nvarchar(128)"), catalogColumn("TABLE_TYPE", "varchar(32)"),
        catalogColumn("REMARKS", "varchar(254)")};
    const auto row = [&](Cell cat, Cell schem, Cell table, Cell type) {
        rs.rows.push_back({std::move(cat), std::move(schem), std::move(table), std::move(type), Cell::null()});
    };
    // The special requests: every catalog, every schema, every table type.
    if (r.catalog == "%" && r.schema.empty() && r.table.empty()) {
        for (const DatabaseInfo& db : d->catalog.databases())
            row(textCell(db.name), Cell::null(), Cell::null(), Cell::null());
        return rs;
    }
    if (r.schema == "%" && r.catalog.empty() && r.table.empty()) {
        for (const char* schema : {"dbo", "INFORMATION_SCHEMA", "sys"})
            row(Cell::null(), textCell(schema), Cell::null(), Cell::null());
        return rs;
    }
    if (r.types == "%" && r.catalog.empty() && r.schema.empty() && r.table.empty()) {
        for (const char* type : {"SYSTEM TABLE", "TABLE", "VIEW"})
            row(Cell::null(), Cell::null(), Cell::null(), textCell(type));
        return rs;
    }
    // The types asked for: 'TABLE','VIEW' or TABLE, VIEW (none: all).
    std::set<std::string> types;
    std::string word;
    // The appended comma closes the last word. Quotes and spaces around each word are trimmed and
    // it is upper-cased: "'TABLE','VIEW'" gives TABLE and VIEW.
    for (char c : r.types + ",") {
        if (c == ',') {
            const auto a = word.find_first_not_of(" '"), b = word.find_last_not_of(" '");
            if (a != std::string::npos)
                types.insert(upper(word.substr(a, b - a + 1)));
            word.clear();
        } else {
            word += c;
        }
    }
    const CatalogTables found = catalogTables(*d, r);
    for (const auto& [name, view] : found.tables) {
        const char* type = view ? "VIEW" : "TABLE";
        // An empty type list takes every table and view.
        if (!types.empty() && !types.count(type))
            continue;
        row(textCell(found.catalog), textCell("dbo"), textCell(name), textCell(type));
    }
    return rs;
}

ResultSet Session::columns(const CatalogRequest& r)
{
    ResultSet rs;
    rs.columns = {catalogColumn("TABLE_CAT", "nvarchar(128)"), catalogColumn("TABLE_SCHEM", "nvarchar(128)"),
        catalogColumn("TABLE_NAME", "nvarchar(128)"), catalogColumn("COLUMN_NAME", "nvarchar(128)"),
        catalogColumn("DATA_TYPE", "smallint"), catalogColumn("TYPE_NAME", "nvarchar(128)"),
        catalogColumn("COLUMN_SIZE", "int"), catalogColumn("BUFFER_LENGTH", "int"),
        catalogColumn("DECIMAL_DIGITS", "smallint"), catalogColumn("NUM_PREC_RADIX", "smallint"),
        catalogColumn("NULLABLE", "smallint"), catalogColumn("REMARKS", "varchar(254)"),
        catalogColumn("COLUMN_DEF", "nvarchar(4000)"), catalogColumn("SQL_DATA_TYPE", "smallint"),
        catalogColumn("SQL_DATETIME_SUB", "smallint"), catalogColumn("CHAR_OCTET_LENGTH", "int"),
        catalogColumn("ORDINAL_POSITION", "int"), catalogColumn("IS_NULLABLE", "varchar(254)")};
    const CatalogTables found = catalogTables(*d, r);
    for (const auto& [name, view] : found.tables) {
        const auto info = d->lookupTable(found.schema, name);
        if (!info)
            continue;
        // Defaults come from the stored definition, keyed by upper-cased column name; views have
        // none.
        std::map<std::string, std::string> defaults;
        if (!view)
            if (const auto def = SchemaStore(d->data.get(), found.schema).load(name))
                for (const ColumnDef& c : def->columns)
                    defaults[upper(c.name)] = c.defaultSql;
        std::int64_t ordinal = 0;
        for (const ColumnInfo& c : info->columns) {
            // Counts every column, matching or not, so ORDINAL_POSITION stays the column's place
            // in the table.
            ++ordinal;
            if (!patternMatches(r.column, c.name))
                continue;
            const Column col = describeDeclared(c.name, c.type);
            const int type = odbcType(col);
            const long size = odbcColumnSize(col);
            const bool unicode = col.type == ColumnType::NVarChar;
            const bool text
                = col.type == ColumnType::NVarChar || col.type == ColumnType::VarChar || col.type == ColumnType::Char;
            std::string typeName = c.type.substr(0, c.type.find('('));
            if (c.identity)
                typeName += " identity";
            // Bytes a client needs for a value: nvarchar counts two per character (nvarchar(50)
            // gives 100), decimal adds 2 to its precision (numeric(18, 2) gives 20).
            const long buffer = text                                              ? (unicode ? size * 2 : size)
                : col.type == ColumnType::DateTime                                ? 16
                : col.type == ColumnType::Decimal                                 ? size + 2
                : col.type == ColumnType::BigInt || col.type == ColumnType::Float ? 8
                : col.type == ColumnType::Int                                     ? 4
                : col.type == ColumnType::SmallInt                                ? 2
                                                                                  : (size > 0 ? size : 1);
            const auto dflt = defaults.find(upper(c.name));
            // A default is shown in parentheses, "0" as "(0)"; text columns have no decimal digits
            // or radix, and datetimes report 9 and 3 in the two datetime columns.
            rs.rows.push_back({textCell(found.catalog), textCell("dbo"), textCell(info->name), textCell(c.name),
                numberCell(type), textCell(typeName), numberCell(size), numberCell(buffer),
                text ? Cell::null() : numberCell(odbcDecimalDigits(col)),
                text || col.type == ColumnType::DateTime ? Cell::null()
                                                         : numberCell(col.type == ColumnType::Float ? 2 : 10),
                numberCell(c.nullable ? 1 : 0), Cell::null(),
                dflt != defaults.end() && !dflt->second.empty() ? textCell("(" + dflt->second + ")") : Cell::null(),
                numberCell(type == 93 ? 9 : type), type == 93 ? numberCell(3) : Cell::null(),
                text ? numberCell(buffer) : Cell::null(), numberCell(ordinal), textCell(c.nullable ? "YES" : "NO")});
        }
    }
    return rs;
}

ResultSet Session::primaryKeys(const CatalogRequest& r)
{
    ResultSet rs;
    rs.columns = {catalogColumn("TABLE_CAT", "nvarchar(128)"), catalogColumn("TABLE_SCHEM", "nvarchar(128)"),
        catalogColumn("TABLE_NAME", "nvarchar(128)"), catalogColumn("COLUMN_NAME", "nvarchar(128)"),
        catalogColumn("KEY_SEQ", "smallint"), catalogColumn("PK_NAME", "nvarchar(128)")};
    // The table name is first used as a pattern by catalogTables, then compared exactly but
    // without case.
    CatalogRequest exact = r;
    const CatalogTables found = catalogTables(*d, exact);
    for (const auto& [name, view] : found.tables) {
        if (view || !iequals(name, r.table))
            continue;
        const auto def = SchemaStore(d->data.get(), found.schema).load(name);
        if (!def)
            continue;
        for (const ConstraintDef& k : def->constraints) {
            if (k.kind != ConstraintDef::Kind::PrimaryKey)
                continue;
            std::int64_t seq = 0;
            // KEY_SEQ counts from 1 in the constraint's column order.
            for (const std::string& c : k.columns)
                rs.rows.push_back({textCell(found.catalog), textCell("dbo"), textCell(def->name), textCell(c),
                    numberCell(++seq), textCell(k.name)});
        }
    }
    return rs;
}

ResultSet Session::statistics(const CatalogRequest& r)
{
    ResultSet rs;
    rs.columns = {catalogColumn("TABLE_CAT", "nvarchar(128)"), catalogColumn("TABLE_SCHEM", "nvarchar(128)"),
        catalogColumn("TABLE_NAME", "nvarchar(128)"), catalogColumn("NON_UNIQUE", "smallint"),
        catalogColumn("INDEX_QUALIFIER", "nvarchar(128)"), catalogColumn("INDEX_NAME", "nvarchar(128)"),
        catalogColumn("TYPE", "smallint"), catalogColumn("ORDINAL_POSITION", "smallint"),
        catalogColumn("COLUMN_NAME", "nvarchar(128)"), catalogColumn("ASC_OR_DESC", "char(1)"),
        catalogColumn("CARDINALITY", "int"), catalogColumn("PAGES", "int"),
        catalogColumn("FILTER_CONDITION", "varchar(128)")};
    const CatalogTables found = catalogTables(*d, r);
    for (const auto& [name, view] : found.tables) {
        if (view || !iequals(name, r.table))
            continue;
        const std::string s = quoteName(found.schema);
        std::int64_t rows = 0;
        {
            // The first row describes the table itself (TYPE 0) with its row count.
            Stmt q(d->data.get(), "SELECT count(*) FROM " + s + "." + quoteName(name));
            if (q.step())
                rows = q.integer(0);
        }
        rs.rows.push_back(
            {textCell(found.catalog), textCell("dbo"), textCell(name), Cell::null(), Cell::null(), Cell::null(),
                numberCell(0), Cell::null(), Cell::null(), Cell::null(), numberCell(rows), Cell::null(), Cell::null()});
        const auto def = SchemaStore(d->data.get(), found.schema).load(name);
        // Finds the declared name of a primary key or unique constraint with the same columns in
        // the same order, so SQLite's automatic indexes are shown under the names T-SQL gave them.
        const auto keyName = [&](const std::vector<std::string>& cols, bool primary) -> std::string {
            if (!def)
                return {};
            for (const ConstraintDef& k : def->constraints) {
                if ((k.kind == ConstraintDef::Kind::PrimaryKey) != primary
                    || (!primary && k.kind != ConstraintDef::Kind::Unique) || k.columns.size() != cols.size())
                    continue;
                bool same = true;
                for (std::size_t c = 0; c < cols.size(); ++c)
                    same = same && iequals(cols[c], k.columns[c]);
                if (same)
                    return k.name;
            }
            return {};
        };
        const auto indexRow = [&](bool unique, const std::string& index, std::int64_t type, std::int64_t position,
                                  const std::string& column, bool descending) {
            // A request for unique indexes only skips non-unique ones.
            if (r.unique && !unique)
                return;
            rs.rows.push_back({textCell(found.catalog), textCell("dbo"), textCell(name), numberCell(unique ? 0 : 1),
                textCell(name), textCell(index), numberCell(type), numberCell(position), textCell(column),
                textCell(descending ? "D" : "A"), Cell::null(), Cell::null(), Cell::null()});
        };
        // A primary key on the identity column is the table's rowid: SQLite keeps no index for it.
        if (def && def->identity())
            for (const ConstraintDef& k : def->constraints)
                if (k.kind == ConstraintDef::Kind::PrimaryKey && k.columns.size() == 1
                    && iequals(k.columns[0], def->identity()->name))
                    indexRow(true, k.name, 1, 1, def->identity()->name, false);
        std::vector<std::tuple<std::string, bool, std::string>> indexes;
        {
            // origin is "pk" for the primary key's automatic index, "u" for a UNIQUE constraint's
            // and "c" for CREATE INDEX.
            Stmt q(d->data.get(), "SELECT name, \"unique\", origin FROM pragma_index_list(?, ?)");
            q.bind(1, name).bind(2, found.schema);
            while (q.step())
                indexes.emplace_back(q.text(0), q.integer(1) != 0, q.text(2));
        }
        for (const auto& [index, unique, origin] : indexes) {
            std::vector<std::pair<std::string, bool>> cols;
            {
                // key = 1 keeps the index's own columns and drops the rowid SQLite adds to each
                // entry.
                Stmt q(
                    d->data.get(), "SELECT name, \"desc\" FROM pragma_index_xinfo(?, ?) WHERE key = 1 ORDER BY seqno");
                q.bind(1, index).bind(2, found.schema);
                while (q.step())
                    cols.emplace_back(q.text(0), q.integer(1) != 0);
            }
            std::vector<std::string> names;
            for (const auto& c : cols)
                names.push_back(c.first);
            std::string shown = index;
            // An index named "Orders.ix_date" on table Orders is shown as "ix_date".
            if (origin == "c" && shown.size() > name.size() && iequals(shown.substr(0, name.size() + 1), name + "."))
                shown = shown.substr(name.size() + 1); // our indexes are stored as "table.index"
            else if (origin != "c" && !keyName(names, origin == "pk").empty())
                shown = keyName(names, origin == "pk");
            std::int64_t position = 0;
            for (const auto& [column, descending] : cols)
                indexRow(unique, shown, origin == "pk" ? 1 : 3, ++position, column, descending);
        }
    }
    return rs;
}

ResultSet Session::specialColumns(const CatalogRequest& r)
{
    ResultSet rs;
    rs.columns = {catalogColumn("SCOPE", "smallint"), catalogColumn("COLUMN_NAME", "nvarchar(128)"),
        catalogColumn("DATA_TYPE", "smallint"), catalogColumn("TYPE_NAME", "nvarchar(128)"),
        catalogColumn("COLUMN_SIZE", "int"), catalogColumn("BUFFER_LENGTH", "int"),
        catalogColumn("DECIMAL_DIGITS", "smallint"), catalogColumn("PSEUDO_COLUMN", "smallint")};
    const CatalogTables found = catalogTables(*d, r);
    for (const auto& [name, view] : found.tables) {
        if (view || !iequals(name, r.table))
            continue;
        const auto def = SchemaStore(d->data.get(), found.schema).load(name);
        if (!def)
            continue;
        // The best row identifier: the primary key, else the first unique key.
        const ConstraintDef* key = nullptr;
        // Takes the primary key; failing that, the second loop takes the first unique constraint,
        // since it only sets key while none is found.
        for (const ConstraintDef& k : def->constraints)
            if (k.kind == ConstraintDef::Kind::PrimaryKey)
                key = &k;
        for (const ConstraintDef& k : def->constraints)
            if (!key && k.kind == ConstraintDef::Kind::Unique)
                key = &k;
        if (!key)
            continue;
        for (const std::string& c : key->columns) {
            const ColumnDef* cd = def->column(c);
            // Constraint columns missing from the definition are skipped.
            if (!cd)
                continue;
            const Column col = describeDeclared(cd->name, cd->type);
            const long size = odbcColumnSize(col);
            rs.rows.push_back({numberCell(2), textCell(cd->name), numberCell(odbcType(col)),
                textCell(cd->type.substr(0, cd->type.find('('))), numberCell(size),
                numberCell(col.type == ColumnType::NVarChar ? size * 2 : size), numberCell(odbcDecimalDigits(col)),
                numberCell(1)});
        }
    }
    return rs;
}

void Session::watch(Watch* w)
{
    // Checked by nextResult between statements; the caller keeps the Watch alive while it is set
    // and clears it with null.
    d->watcher.current = w;
}

std::int64_t Session::spid() const
{
    return d->spid;
}

std::string Session::currentDatabase()
{
    return d->databaseName();
}

const Instance& Session::instance() const
{
    return d->instance;
}

} // namespace tsqlite
