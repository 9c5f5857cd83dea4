/*
 * Wraps the SQLite C API for the engine: Db owns a connection, Stmt one prepared statement,
 * Savepoint a transaction scope, and throwSqlite turns a SQLite failure into the SqlError SQL
 * Server would raise. A Watcher attached to a connection polls its current Watch from SQLite's
 * progress and busy callbacks. When the watch is due, the callback records why in a per-thread
 * slot and makes SQLite abort the statement. throwSqlite then takes that reason and reports a
 * time-out or cancel instead of the raw interrupt or lock error.
 */
#include "Sqlite.h"

#include "Error.h"
#include "Functions.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tsqlite {

namespace {

// Returns what follows prefix when msg begins with it, else an empty string. Callers treat empty
// as no match, so a message that is exactly the prefix also counts as none.
std::string afterPrefix(const std::string& msg, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return msg.compare(0, n, prefix) == 0 ? msg.substr(n) : std::string();
}

// Why the last watched statement on this thread was stopped. The SQLite callbacks run on the
// thread stepping the statement, so that thread's throwSqlite finds the reason here.
thread_local Watch::Stop lastStop = Watch::Stop::None;

// Monotonic nanoseconds, so deadlines do not move when the wall clock is changed.
std::int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Arms the watch for a new statement, clearing any cancel and stale stop reason. Zero seconds
// means no deadline (deadline 0). Seconds are clamped to one year so the product stays in range:
// 30 gives now + 30,000,000,000 ns, and a year is about 3.2e16 ns, far below the int64 limit.
void Watch::start(unsigned long seconds)
{
    cancelled = false;
    deadline = seconds ? steadyNow() + std::int64_t(std::min<unsigned long>(seconds, 86400UL * 365)) * 1000000000
                       : 0;
    lastStop = Stop::None;
}

// A cancel wins over a time-out when both hold.
Watch::Stop Watch::due() const
{
    if (cancelled)
        return Stop::Cancelled;
    const std::int64_t d = deadline;
    return d && steadyNow() >= d ? Stop::TimedOut : Stop::None;
}

// Installs both callbacks with this Watcher as context, so it must outlive the connection's use.
// Setting a busy handler replaces the 10 s busy timeout Db set at open; onBusy keeps its own 10 s
// limit instead.
void Watcher::attach(sqlite3* db)
{
    // Checked every thousand virtual machine steps: often enough to stop within milliseconds.
    sqlite3_progress_handler(db, 1000, &Watcher::onProgress, this);
    sqlite3_busy_handler(db, &Watcher::onBusy, this);
}

// A nonzero return makes SQLite abort the running statement with SQLITE_INTERRUPT; the reason is
// recorded first for throwSqlite. With no current watch the statement continues.
int Watcher::onProgress(void* self)
{
    const Watch* w = static_cast<Watcher*>(self)->current;
    if (!w)
        return 0;
    const Watch::Stop why = w->due();
    if (why == Watch::Stop::None)
        return 0;
    lastStop = why;
    return 1;
}

// count is SQLite's number of earlier calls for this lock wait, so 0 starts the wait clock.
// Returning 0 gives up and the statement fails with SQLITE_BUSY; a due watch gives up at once with
// its reason recorded. Otherwise it sleeps 2 ms for the first ten retries, then 20 ms, and returns
// 1 to retry.
int Watcher::onBusy(void* self, int count)
{
    auto* me = static_cast<Watcher*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        me->busySince_ = now;
    if (me->current) {
        const Watch::Stop why = me->current->due();
        if (why != Watch::Stop::None) {
            lastStop = why;
            return 0;
        }
    }
    // A lock another session holds is waited for up to 10 s, as SQL Server's lock time-out here.
    if (now - me->busySince_ >= std::chrono::seconds(10))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 2 : 20));
    return 1;
}

// Reads and clears the recorded reason, so a stop is reported at most once and cannot attach
// itself to a later, unrelated failure on this thread.
Watch::Stop takeStop()
{
    const Watch::Stop why = lastStop;
    lastStop = Watch::Stop::None;
    return why;
}

// Only TimedOut maps to HYT00; every other value, None included, is thrown as the HY008 cancel.
void throwStop(Watch::Stop why)
{
    if (why == Watch::Stop::TimedOut)
        throw SqlError(0, "Query timeout expired", "HYT00", 0);
    throw SqlError(0, "Operation canceled", "HY008", 0);
}

// rc is expected as an extended code: exact constraint kinds compare rc itself, general cases
// compare primary, its low byte (SQLITE_CONSTRAINT_UNIQUE masks to SQLITE_CONSTRAINT). Checks run
// in order and the first match throws, so specific ones precede the general fallbacks. The stop
// reason is taken even when rc is not an interrupt or lock error, which clears it.
void throwSqlite(sqlite3* db, int rc)
{
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    // A statement its watcher stopped (or a lock wait it gave up) fails as the time-out or cancel.
    if (const Watch::Stop why = takeStop();
        why != Watch::Stop::None && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_LOCKED))
        throwStop(why);
    // An error a T-SQL function raised carries SQL Server's number.
    if (const auto f = decodeFunctionError(msg))
        throw SqlError(f->number, f->message, f->sqlstate);
    // quoted returns the text between the first and last double quote: near "FROM": syntax error
    // gives FROM; without a quoted pair it gives empty.
    const auto contains = [&](const char* s) { return msg.find(s) != std::string::npos; };
    const auto quoted = [&]() {
        const auto a = msg.find('"'), b = msg.rfind('"');
        return a != std::string::npos && b > a ? msg.substr(a + 1, b - a - 1) : std::string();
    };
    // SQLite may name a table with its schema, as in main.orders; only the part after the first
    // dot is reported, giving orders.
    if (auto t = afterPrefix(msg, "no such table: "); !t.empty())
        throw errors::invalidObject(t.substr(t.find('.') == std::string::npos ? 0 : t.find('.') + 1));
    if (auto t = afterPrefix(msg, "no such view: "); !t.empty())
        throw errors::invalidObject(t);
    // A qualified column such as o.id is reported by its last part, id.
    if (auto c = afterPrefix(msg, "no such column: "); !c.empty())
        throw SqlError(207,
            "Invalid column name '" + c.substr(c.rfind('.') == std::string::npos ? 0 : c.rfind('.') + 1) + "'.",
            "42S22");
    if (auto c = afterPrefix(msg, "ambiguous column name: "); !c.empty())
        throw SqlError(209, "Ambiguous column name '" + c + "'.", "42000");
    if (auto f = afterPrefix(msg, "no such function: "); !f.empty())
        throw SqlError(195, "'" + f + "' is not a recognized built-in function name.");
    // The function is written with parentheses, so the name ends at the first one: count() gives
    // count.
    if (auto f = afterPrefix(msg, "wrong number of arguments to function "); !f.empty())
        throw SqlError(174, "The " + f.substr(0, f.find('(')) + " function requires a different number of arguments.");
    // Matches "table t already exists"; the name is the first word after the prefix.
    if (auto t = afterPrefix(msg, "table "); !t.empty() && contains("already exists"))
        throw SqlError(
            2714, "There is already an object named '" + t.substr(0, t.find(' ')) + "' in the database.", "42S01");
    // A syntax error with no quoted token is taken to be at the end of the text; otherwise the
    // quoted token is reported.
    if (contains("syntax error")) {
        const std::string near = quoted();
        throw near.empty() ? SqlError(102, "Incorrect syntax near the end of the statement.") : errors::syntax(near);
    }
    if (auto t = afterPrefix(msg, "unrecognized token: "); !t.empty())
        throw errors::syntax(quoted().empty() ? t : quoted());
    if (contains("incomplete input"))
        throw SqlError(102, "Incorrect syntax near the end of the statement.");
    if (contains("parser stack overflow") || contains("Expression tree is too large"))
        throw SqlError(191,
            "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller "
            "queries.",
            "42000", 15);
    if (contains("too many columns in result set") || contains("too many columns in "))
        throw SqlError(
            1056, "The number of elements in the select list exceeds the maximum allowed number of elements.", "42000");
    if (auto t = afterPrefix(msg, "too many columns on "); !t.empty())
        throw SqlError(
            1702, "CREATE TABLE failed because table '" + t + "' exceeds the maximum number of columns.", "42000");
    if (contains("too many terms in compound SELECT") || contains("too many FROM clause terms")
        || contains("at most 64 tables in a join"))
        throw SqlError(8623,
            "The query processor ran out of internal resources and could not produce a query plan. This is a rare "
            "event and only expected for extremely complex queries or queries that reference a very large number "
            "of tables or partitions.",
            "42000");
    if (contains("too many SQL variables"))
        throw SqlError(8003,
            "The incoming request has too many parameters. The server supports a maximum of 2100 parameters.", "07002");
    if (contains("too many levels of trigger recursion"))
        throw SqlError(
            217, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).", "42000");
    if (contains("values were supplied") || contains(" values for "))
        throw SqlError(213, "Column name or number of supplied values does not match table definition.", "21S01");
    if (contains("ORDER BY term out of range"))
        throw SqlError(108, "The ORDER BY position number is out of range of the number of items in the select list.");
    if (contains("sub-select returns"))
        throw SqlError(116,
            "Only one expression can be specified in the select list when the subquery is not introduced with "
            "EXISTS.");
    if (contains("misuse of aggregate") || contains("aggregate functions are not allowed"))
        throw SqlError(147,
            "An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING "
            "clause or a select list, and the column being aggregated is an outer reference.");
    if (contains("integer overflow"))
        throw SqlError(8115, "Arithmetic overflow error converting expression to data type bigint.", "22003");
    if (auto v = afterPrefix(msg, "cannot modify "); !v.empty() && contains("because it is a view"))
        throw SqlError(4406,
            "Update or insert of view or function '" + v.substr(0, v.find(' '))
                + "' failed because it contains a derived or constant field.");
    if (contains("is already in use") || contains("within transaction"))
        throw SqlError(5030, "The database could not be exclusively locked to perform the operation.", "42000");
    // These compare the whole extended code, so they match only because Db turns extended result
    // codes on; other constraint kinds fall through to the general 547 below.
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
        throw SqlError(
            2627, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key. (" + msg + ")", "23000", 14);
    if (rc == SQLITE_CONSTRAINT_NOTNULL)
        throw SqlError(
            515, "Cannot insert the value NULL into a column; column does not allow nulls. (" + msg + ")", "23000");
    // A failed CHECK whose message carries kLengthCheckPrefix reports truncation, one with
    // kDateTimeCheckPrefix a date conversion error, any other a plain CHECK conflict.
    if (rc == SQLITE_CONSTRAINT_CHECK) {
        if (msg.find(kLengthCheckPrefix) != std::string::npos)
            throw SqlError(8152, "String or binary data would be truncated.", "22001", 16);
        if (msg.find(kDateTimeCheckPrefix) != std::string::npos)
            throw SqlError(241, "Conversion failed when converting date and/or time from character string.", "22007");
        throw SqlError(547, "The statement conflicted with a CHECK constraint. (" + msg + ")", "23000");
    }
    if (rc == SQLITE_CONSTRAINT_FOREIGNKEY)
        throw SqlError(547, "The statement conflicted with a FOREIGN KEY constraint.", "23000");
    if (primary == SQLITE_CONSTRAINT)
        throw SqlError(547, "The statement conflicted with a constraint. (" + msg + ")", "23000");
    if (primary == SQLITE_MISMATCH)
        throw SqlError(245, "Conversion failed when converting a value to data type int.", "22018");
    // A lock wait that ended without a recorded watch stop is reported as SQL Server's lock
    // time-out.
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw SqlError(1222, "Lock request time out period exceeded.", "HYT00");
    if (primary == SQLITE_CANTOPEN)
        throw SqlError(5120, "Unable to open the physical file. Operating system error: " + msg, "42000");
    if (primary == SQLITE_FULL)
        throw SqlError(1101, "Could not allocate space: the disk is full.", "HY000", 17);
    if (primary == SQLITE_INTERRUPT)
        throw SqlError(0, "Operation cancelled by user.", "HY008");
    if (primary == SQLITE_NOMEM)
        throw SqlError(701, "There is insufficient system memory to run this query.", "HY001", 17);
    if (primary == SQLITE_TOOBIG)
        throw SqlError(7119, "Attempting to grow LOB beyond maximum allowed size of 2147483647 bytes.", "22001");
    if (primary == SQLITE_READONLY)
        throw SqlError(3906, "Failed to update database because the database is read-only.", "25000");
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        throw SqlError(
            5172, "The header of the database file is not a valid database file header. (" + msg + ")", "HY000", 21);
    if (primary == SQLITE_IOERR)
        throw SqlError(823,
            "The operating system returned an error during a read or write of a database file. (" + msg + ")", "HY000",
            24);
    // Anything else SQLite reports is a statement the stand-in cannot plan.
    throw SqlError(8624,
        "Internal Query Processor Error: The query processor could not produce a query plan. (" + msg + ")", "42000");
}

// NOMUTEX turns off SQLite's own serialization of the connection, so one Db must not be used by
// two threads at once. sqlite3_open_v2 can return a handle even on failure, hence the close before
// throwing.
Db::Db(const std::string& path, bool create)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqlError(5120,
            "Unable to open the physical file \"" + path + "\". Operating system error 2: \"" + sqlite3_errstr(rc)
                + "\".");
    }
    // Extended codes let throwSqlite tell unique, not-null, check and foreign-key violations
    // apart.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);
}

Db::~Db()
{
    close();
}

// Closes the current connection first, then takes other's handle and empties other so its
// destructor closes nothing.
Db& Db::operator=(Db&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

// sqlite3_close_v2 defers the real close while statements remain unfinalized, so a Db may close
// before its Stmts are destroyed. A second call does nothing.
void Db::close()
{
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// Runs each statement in sql in turn, discarding rows; the first failure stops the rest and is
// thrown.
void Db::exec(const std::string& sql)
{
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db_, sqlite3_extended_errcode(db_));
}

// The length is passed, so sql need not end in a NUL. Trailing whitespace and semicolons are
// allowed: "SELECT 1;" prepares, "SELECT 1; SELECT 2" throws 102.
Stmt::Stmt(sqlite3* db, std::string_view sql)
    : db_(db)
{
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK)
        throwSqlite(db, sqlite3_extended_errcode(db));
    // One statement only: text after it would otherwise be dropped unseen.
    const std::string_view rest = sql.substr(std::size_t(tail - sql.data()));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        // A throwing constructor gets no destructor call, so the statement is finalized here.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw SqlError(102, "Incorrect syntax near ';'.");
    }
}

Stmt::~Stmt()
{
    sqlite3_finalize(stmt_);
}

// SQLite counts parameters from 1. Each bind returns the statement so calls chain.
Stmt& Stmt::bind(int index, std::int64_t v)
{
    sqlite3_bind_int64(stmt_, index, v);
    return *this;
}

Stmt& Stmt::bind(int index, const std::string& v)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be destroyed before the statement
    // steps.
    sqlite3_bind_text(stmt_, index, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::bindNull(int index)
{
    sqlite3_bind_null(stmt_, index);
    return *this;
}

// True while a row is ready, false once done; any other code is thrown, a watch stop included.
bool Stmt::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwSqlite(db_, sqlite3_extended_errcode(db_));
}

// NULL and empty text both give an empty string. The length comes from sqlite3_column_bytes, so
// embedded NUL bytes are kept.
std::string Stmt::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, column))) : std::string();
}

// outermost_ is read before the SAVEPOINT runs: with no transaction open the SAVEPOINT begins one,
// and this savepoint then owns the whole transaction.
Savepoint::Savepoint(sqlite3* db, std::string name)
    : db_(db)
    , name_(std::move(name))
    , outermost_(sqlite3_get_autocommit(db) != 0)
{
    Stmt(db_, "SAVEPOINT " + name_).run();
}

// An unreleased savepoint undoes its work when destroyed, so a scope left by an exception rolls
// back; errors here are ignored since a destructor cannot throw them.
Savepoint::~Savepoint()
{
    if (!open_)
        return;
    // The transaction it began is rolled back whole (also when a failed step left the savepoint
    // unusable); one that was open before keeps what came before the savepoint. A transaction
    // SQLite already rolled back (an interrupted write, a full disk) makes these a no-op.
    const std::string undo = outermost_ ? "ROLLBACK" : "ROLLBACK TO " + name_ + "; RELEASE " + name_;
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, undo.c_str(), nullptr, nullptr, nullptr);
}

// A nested RELEASE keeps the changes pending in the outer transaction. open_ is cleared only after
// the statement succeeds.
void Savepoint::release()
{
    // A transaction SQLite ended on its own (rolled back) has nothing left to commit: that is no
    // success. A failed COMMIT leaves the transaction open for the destructor to roll back.
    if (sqlite3_get_autocommit(db_))
        throw SqlError(3902, "The transaction ended before its changes were committed.", "25000");
    Stmt(db_, outermost_ ? "COMMIT" : "RELEASE " + name_).run();
    open_ = false;
}

} // namespace tsqlite
