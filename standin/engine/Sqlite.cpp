#include "Sqlite.h"

#include "Error.h"

#include <cstring>

namespace tsqlite {

namespace {

std::string afterPrefix(const std::string& msg, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return msg.compare(0, n, prefix) == 0 ? msg.substr(n) : std::string();
}

} // namespace

void throwSqlite(sqlite3* db, int rc)
{
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    if (auto t = afterPrefix(msg, "no such table: "); !t.empty())
        throw errors::invalidObject(t.substr(t.find('.') == std::string::npos ? 0 : t.find('.') + 1));
    if (auto t = afterPrefix(msg, "no such view: "); !t.empty())
        throw errors::invalidObject(t);
    if (auto c = afterPrefix(msg, "no such column: "); !c.empty())
        throw SqlError(207, "Invalid column name '" + c + "'.", "42S22");
    if (auto f = afterPrefix(msg, "no such function: "); !f.empty())
        throw SqlError(195, "'" + f + "' is not a recognized built-in function name.");
    if (auto t = afterPrefix(msg, "table "); !t.empty() && msg.find("already exists") != std::string::npos)
        throw SqlError(
            2714, "There is already an object named '" + t.substr(0, t.find(' ')) + "' in the database.", "42S01");
    if (msg.find("syntax error") != std::string::npos) {
        const auto a = msg.find('"'), b = msg.rfind('"');
        throw errors::syntax(a != std::string::npos && b > a ? msg.substr(a + 1, b - a - 1) : std::string());
    }
    if (msg.find("incomplete input") != std::string::npos)
        throw SqlError(102, "Incorrect syntax near the end of the statement.");
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
        throw SqlError(
            2627, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key. (" + msg + ")", "23000", 14);
    if (rc == SQLITE_CONSTRAINT_NOTNULL)
        throw SqlError(
            515, "Cannot insert the value NULL into a column; column does not allow nulls. (" + msg + ")", "23000");
    if (rc == SQLITE_CONSTRAINT_CHECK) {
        if (msg.find(kLengthCheckPrefix) != std::string::npos)
            throw SqlError(8152, "String or binary data would be truncated.", "22001", 16);
        throw SqlError(547, "The statement conflicted with a CHECK constraint. (" + msg + ")", "23000");
    }
    if (rc == SQLITE_CONSTRAINT_FOREIGNKEY)
        throw SqlError(547, "The statement conflicted with a FOREIGN KEY constraint.", "23000");
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw SqlError(1222, "Lock request time out period exceeded.", "HYT00");
    if (primary == SQLITE_CANTOPEN)
        throw SqlError(5120, "Unable to open the physical file. Operating system error: " + msg, "42000");
    if (primary == SQLITE_FULL)
        throw SqlError(1101, "Could not allocate space: the disk is full.", "HY000", 17);
    if (primary == SQLITE_INTERRUPT)
        throw SqlError(0, "Operation cancelled by user.", "HY008");
    throw SqlError(50000, msg, "HY000");
}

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
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);
}

Db::~Db()
{
    close();
}

Db& Db::operator=(Db&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

void Db::close()
{
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Db::exec(const std::string& sql)
{
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db_, sqlite3_extended_errcode(db_));
}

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
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw SqlError(102, "Incorrect syntax near ';'.");
    }
}

Stmt::~Stmt()
{
    sqlite3_finalize(stmt_);
}

Stmt& Stmt::bind(int index, std::int64_t v)
{
    sqlite3_bind_int64(stmt_, index, v);
    return *this;
}

Stmt& Stmt::bind(int index, const std::string& v)
{
    sqlite3_bind_text(stmt_, index, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::bindNull(int index)
{
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Stmt::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwSqlite(db_, sqlite3_extended_errcode(db_));
}

std::string Stmt::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, column))) : std::string();
}

Transaction::Transaction(Db& db, bool immediate)
    : db_(db)
{
    db_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    if (open_)
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    db_.exec("COMMIT");
    open_ = false;
}

Savepoint::Savepoint(sqlite3* db, std::string name)
    : db_(db)
    , name_(std::move(name))
{
    Stmt(db_, "SAVEPOINT " + name_).run();
}

Savepoint::~Savepoint()
{
    if (open_) {
        const std::string undo = "ROLLBACK TO " + name_ + "; RELEASE " + name_;
        sqlite3_exec(db_, undo.c_str(), nullptr, nullptr, nullptr);
    }
}

void Savepoint::release()
{
    Stmt(db_, "RELEASE " + name_).run();
    open_ = false;
}

} // namespace tsqlite
