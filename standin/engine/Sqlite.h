#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tsqlite {

// Names the constraint that keeps a text column within its declared length; a value too long
// for its column fails it, and that failure is reported as the server reports a truncation.
inline constexpr const char* kLengthCheckPrefix = "tsqlite_len_";
// Names the constraint that keeps a datetime column in its one stored form; a value in any other
// form fails it as a conversion to datetime fails.
inline constexpr const char* kDateTimeCheckPrefix = "tsqlite_dt_";

// Owning handles over the SQLite C API. Errors become SqlError: SQLite's own
// messages are mapped to the SQL Server errors they correspond to.
class Db {
public:
    Db() = default;
    explicit Db(const std::string& path, bool create = false);
    ~Db();
    Db(Db&& other) noexcept
        : db_(other.db_)
    {
        other.db_ = nullptr;
    }
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void exec(const std::string& sql);
    void close();

private:
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, std::int64_t v);
    Stmt& bind(int index, const std::string& v);
    Stmt& bindNull(int index);
    bool step(); // true while a row is there
    void run()
    {
        while (step()) { }
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const;
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A savepoint: the steps between it and release() take effect together or not at all, inside
// an open transaction or outside one. Outside one it is a (deferred) transaction of its own, so
// the steps cost one commit (one set of flushes to disk) rather than one each.
class Savepoint {
public:
    Savepoint(sqlite3* db, std::string name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();

private:
    sqlite3* db_;
    std::string name_;
    bool outermost_ = false; // it began the connection's transaction
    bool open_ = true;
};

// Limits a caller puts on the statements it runs: a deadline (a query time-out) and a cancel that
// another thread may set while a statement runs.
struct Watch {
    enum class Stop { None, Cancelled, TimedOut };
    std::atomic<bool> cancelled{false};
    std::atomic<std::int64_t> deadline{0}; // steady-clock nanoseconds; 0 for none

    // Starts a call: no cancel pending, and a deadline `seconds` from now (none for 0).
    void start(unsigned long seconds);
    Stop due() const;
};

// Watches one connection's statements: its progress handler stops a statement when the current
// watch is due, and its busy handler stops waiting for a lock then (or after 10 s).
class Watcher {
public:
    void attach(sqlite3* db);
    Watch* current = nullptr;

private:
    static int onProgress(void* self);
    static int onBusy(void* self, int count);
    std::chrono::steady_clock::time_point busySince_;
};

// Why the last statement a watcher stopped on this thread stopped (None once read).
Watch::Stop takeStop();
// The error a stopped statement gives: HYT00 for a time-out, HY008 for a cancel.
[[noreturn]] void throwStop(Watch::Stop why);

// Maps the connection's last SQLite error to the SQL Server error it stands for.
[[noreturn]] void throwSqlite(sqlite3* db, int rc);

} // namespace tsqlite
